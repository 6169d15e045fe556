// "plugin:path|…": the base folders the pages name by number, and path arithmetic on their names.

#include <filesystem>

#include "base/json/write.hpp"
#include "base/paths/paths.hpp"
#include "base/result/result.hpp"
#include "platform/shell/core_plugins.hpp"
#include "platform/shell/plugins_internal.hpp"

namespace zarn::shell {

namespace plugins {

namespace stdfs = std::filesystem;

// Turns the pages' folder numbers into real folders and computes on path names. The fs commands
// use the same numbers for baseDir, so a change here moves both. path_command gives an empty error
// for a command it does not know, which path_plugin turns into false; other errors reach the page
// as rejections.
Result<stdfs::path> base_directory(std::int64_t directory) {
  switch (directory) {
    case 2:
    case 16: {  // cache, app cache
      return directory == 2 ? paths::cache_home() : paths::cache_dir();
    }
    case 3:
    case 13:
      return paths::config_dir();
    case 4:
    case 5:
    case 14:
    case 15:
      return paths::app_data_dir();
    case 7:
      return paths::downloads_dir();
    case 12:
      return paths::temp_dir();
    case 17:
      return paths::log_dir();
    case 21:
      return paths::home_dir();
    default:
      return std::unexpected("unknown path");
  }
}

Result<json::Value> path_command(std::string_view command, const Args& args) {
  if (command == "resolve_directory") {
    auto dir = args.integer("directory");
    if (!dir) return std::unexpected("unknown path");
    auto base = TRY(base_directory(*dir));
    auto sub = args.string("path");
    // An empty path returns the folder alone, because joining an empty name would add a trailing
    // slash.
    return json::Value((sub && !sub->empty() ? base / *sub : base).string());
  }
  if (command == "join" || command == "resolve") {
    auto parts = args.strings("paths");
    if (!parts) return std::unexpected("invalid paths");
    stdfs::path p;
    // An absolute part starts over: "a", "/b", "c" give "/b/c".
    for (const auto& s : *parts) p /= s;
    // Only resolve removes dots: "/a" and "../b" give "/b", where join keeps "/a/../b". This works
    // on the text, without following links.
    if (command == "resolve") p = (p.is_absolute() ? p : stdfs::current_path() / p).lexically_normal();
    return json::Value(p.string());
  }
  auto path = args.string("path");
  if (!path) return std::unexpected("missing path");
  stdfs::path p = *path;
  if (command == "normalize") return json::Value(p.lexically_normal().string());
  if (command == "is_absolute") return json::Value(p.is_absolute());
  if (command == "dirname") {
    if (!p.has_parent_path()) return std::unexpected("path has no parent: " + *path);
    return json::Value(p.parent_path().string());
  }
  if (command == "extname") {
    if (!p.has_extension()) return std::unexpected("path has no extension: " + *path);
    // The extension includes its dot, which is dropped: "a.tar.gz" gives "gz". A name like
    // ".profile" has no extension and was refused above.
    return json::Value(p.extension().string().substr(1));
  }
  if (command == "basename") {
    std::string name = p.filename().string();
    // "report.txt" with ext ".txt" gives "report"; an ending that does not match leaves the name
    // whole.
    if (auto ext = args.string("ext"); ext && name.ends_with(*ext)) name.resize(name.size() - ext->size());
    return json::Value(name);
  }
  return std::unexpected("");
}

}  // namespace plugins

namespace detail {

bool path_plugin(AppImpl&, std::string_view command, Invoke& call) {
  auto r = plugins::path_command(command, Args::of(call));
  if (!r && r.error().empty()) return false;
  if (!r) return call.responder->reject(r.error()), true;
  return call.responder->resolve(json::dump(*r)), true;
}

}  // namespace detail

}  // namespace zarn::shell
