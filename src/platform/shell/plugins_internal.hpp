#pragma once

// Plugin pieces the shell's core and the tests call directly.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell/context.hpp"
#include "platform/shell/shell.hpp"

namespace zarn::shell::plugins {

std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);
// File contents from the pages: a byte array, a base64 byte box, or text.
std::optional<std::string> bytes_arg(const nlohmann::json& v);

// One "plugin:fs|…" call with its JSON arguments, inside the context's file scope.
std::expected<nlohmann::json, std::string> fs_command(std::string_view command, const nlohmann::json& args,
                                                      const AppContext& context);
// One "plugin:path|…" call; an empty error text means the command is unknown.
std::expected<nlohmann::json, std::string> path_command(std::string_view command, const nlohmann::json& args);

// Files the pages opened with "plugin:fs|open", by resource id, until "plugin:resources|close".
// A handle opened to write (not append) writes a sibling file that replaces the target on close.
class FileHandles {
 public:
  static FileHandles& instance();
  ~FileHandles();

  // `target` is already admitted by the file scope; `opts` are the page's open options.
  std::expected<nlohmann::json, std::string> open(const std::filesystem::path& target,
                                                  const nlohmann::json& opts);
  std::expected<nlohmann::json, std::string> write(std::int64_t rid, std::string_view bytes);
  std::expected<void, std::string> close(std::int64_t rid);
  std::size_t open_count() const;

 private:
  struct Handle {
    std::filesystem::path target;
    std::filesystem::path temp;
    std::ofstream out;
    bool append = false;
    bool writes = false;
  };
  static std::expected<void, std::string> finish(Handle& h);

  mutable std::mutex mutex_;
  std::map<std::int64_t, Handle> open_;
  std::int64_t next_rid_ = 1;
};

// "plugin:resources|close" for the handles above.
std::unique_ptr<Plugin> resources();

// The browser-side error reporter that the error-report plugin adds to every page.
std::string error_reporter_script(std::string_view version);

}  // namespace zarn::shell::plugins
