// Scoped file access, paths, the URL opener and file dialogs.

#include <gtk/gtk.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/paths/paths.hpp"
#include "platform/opener/opener.hpp"
#include "platform/shell/plugins.hpp"
#include "platform/shell/plugins_internal.hpp"
#include "platform/shell/shell_internal.hpp"

namespace zarn::shell::plugins {

namespace stdfs = std::filesystem;

// Serves the pages' file, path, URL and dialog commands. A file command passes through args_of,
// then requested_path, which applies the base folder, then admit_in_scope, which holds the result
// against the capability's scope, and only then reaches the disk. The write and close commands
// carry no path but the rid that open gave out; those handles live in the one FileHandles set that
// Fs and Resources share. Whole-file writes go to a temporary sibling that is renamed over the
// target. The file chooser answers its call later, from a GTK signal.
std::string base64_encode(std::string_view bytes) {
  // Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock
  // appends: 4 bytes need 4 * 2 + 1 = 9. The returned count leaves the NUL out, so the resize to 8
  // drops it.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Takes padded base64 and gives nullopt when the length is not a multiple of four or
// EVP_DecodeBlock refuses the text.
std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3 + 1, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // For "QQ==" n is 3, and the two padding bytes come off below to leave 1.
  std::size_t size = static_cast<std::size_t>(n);
  // EVP_DecodeBlock counts padding as zero bytes.
  if (text.ends_with("=="))
    size -= 2;
  else if (text.ends_with("="))
    size -= 1;
  out.resize(size);
  return out;
}

// Reads file contents in one of three shapes: a string taken byte for byte, the base64 object that
// bytes_value writes, or an array of integers from 0 to 255. One bad element refuses the whole
// array. An empty string or array is valid and means empty contents, so callers must test for
// nullopt and not for emptiness.
std::optional<std::string> bytes_arg(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_object() && v.contains("__zarnBytesB64") && v["__zarnBytesB64"].is_string())
    return base64_decode(v["__zarnBytesB64"].get<std::string>());
  if (v.is_array()) {
    std::string out;
    out.reserve(v.size());
    for (const auto& b : v) {
      if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255)
        return std::nullopt;
      out += static_cast<char>(b.get<std::int64_t>());
    }
    return out;
  }
  return std::nullopt;
}

// The object form that bytes_arg reads back; the inner braces are a key and its value, which makes
// this an object with one key.
nlohmann::json bytes_value(std::string_view bytes) { return {{"__zarnBytesB64", base64_encode(bytes)}}; }

// The result is an object in every case, so callers can use find, contains and value straight
// away. With exceptions turned off, malformed text parses to a discarded value, which is no object
// and so becomes an empty one.
nlohmann::json args_of(const Invoke& call) {
  if (call.payload.kind != InvokePayload::Kind::Json) return nlohmann::json::object();
  auto j = nlohmann::json::parse(call.payload.data, nullptr, false);
  return j.is_object() ? j : nlohmann::json::object();
}

// Maps the pages' numeric directory codes to folders. Several codes share a folder, and a code
// that is not listed is an error, with no default to fall back on.
std::expected<stdfs::path, std::string> base_directory(int directory) {
  auto wrap = [](paths::PathResult r) -> std::expected<stdfs::path, std::string> {
    if (!r) return std::unexpected(r.error());
    return *r;
  };
  switch (directory) {
    case 2:
    case 16: {  // cache, app cache
      auto home = paths::home_dir();
      if (!home) return std::unexpected(home.error());
      const char* xdg = std::getenv("XDG_CACHE_HOME");
      // The variable counts only when it holds an absolute path. With it unset and a home of
      // /home/u, code 2 gives /home/u/.cache and code 16 the bundle identifier's folder below
      // that.
      stdfs::path base = xdg && *xdg == '/' ? stdfs::path(xdg) : *home / ".cache";
      return directory == 2 ? base : base / paths::kBundleIdentifier;
    }
    case 3:
    case 13:
      return wrap(paths::config_dir());
    case 4:
    case 5:
    case 14:
    case 15:
      return wrap(paths::app_data_dir());
    case 7:
      return wrap(paths::downloads_dir());
    case 12:
      return wrap(paths::temp_dir());
    case 17:
      return wrap(paths::log_dir());
    case 21:
      return wrap(paths::home_dir());
    default:
      return std::unexpected("unknown path");
  }
}

// Applies baseDir to a relative path only; an absolute one comes back as given. The result has not
// been held against any scope, so it must go through admit_in_scope before it is used on disk.
std::expected<stdfs::path, std::string> requested_path(const nlohmann::json& args) {
  auto p = args.find("path");
  if (p == args.end() || !p->is_string()) return std::unexpected("missing path");
  stdfs::path path = p->get<std::string>();
  auto opts = args.find("options");
  if (opts != args.end() && opts->is_object() && opts->contains("baseDir") &&
      (*opts)["baseDir"].is_number_integer() && path.is_relative()) {
    auto base = base_directory((*opts)["baseDir"].get<int>());
    if (!base) return std::unexpected(base.error());
    path = *base / path;
  }
  return path;
}

FsScope current_fs_scope(const AppContext& context) {
  auto data = paths::app_data_dir();
  auto temp = paths::temp_dir();
  // A folder that cannot be resolved admits nothing rather than something else.
  return context.capability.fs_scope(data ? *data : stdfs::path("/nonexistent-app-data"),
                                     temp ? *temp : stdfs::path("/nonexistent-temp"));
}

// The scope resolves links that exist; a dangling link is left as a name, and opening through it
// would create its target wherever it points. No part of an admitted path may be a link.
std::expected<stdfs::path, std::string> admit_in_scope(const AppContext& context,
                                                       const std::string& requested) {
  auto path = current_fs_scope(context).admit(requested);
  if (!path) return path;
  // Tests each growing prefix: for /a/b/c that is /, /a, /a/b and /a/b/c. symlink_status looks at
  // the entry itself and not at its target, which is how a dangling link is noticed. A part that
  // does not exist is no link, so a new file can still be admitted.
  stdfs::path prefix;
  for (const auto& part : *path) {
    prefix /= part;
    std::error_code ec;
    if (stdfs::is_symlink(stdfs::symlink_status(prefix, ec)))
      return std::unexpected("forbidden path: " + requested);
  }
  return path;
}

// Beside the target and renamed over it, so a failed write never leaves half a file.
std::expected<void, std::string> write_atomically(const stdfs::path& target, std::string_view bytes) {
  // Appending to the target's name keeps the temporary file in the same folder, as rename cannot
  // move a file from one file system to another. The process id keeps two processes from sharing a
  // name.
  stdfs::path tmp = target;
  tmp += ".zarn-write-" + std::to_string(getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected("failed to open file for writing: " + target.string());
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Without the flush, bytes still in the stream's buffer would escape the check that follows.
    out.flush();
    if (!out) {
      out.close();
      std::error_code ec;
      stdfs::remove(tmp, ec);
      return std::unexpected("failed to write file: " + target.string());
    }
  }
  std::error_code ec;
  // The inner scope has closed the stream by now, so the file is complete when it takes the
  // target's name. If the rename fails, the temporary file is removed and the old target stays.
  stdfs::rename(tmp, target, ec);
  if (ec) {
    stdfs::remove(tmp, ec);
    return std::unexpected("failed to write file: " + target.string());
  }
  return {};
}

// One set for the process: Fs opens and writes through it and Resources closes through it, so a
// rid means the same file to both.
FileHandles& FileHandles::instance() {
  static FileHandles handles;
  return handles;
}

FileHandles::~FileHandles() {
  std::lock_guard lock(mutex_);
  for (auto& [rid, h] : open_) (void)finish(h);
}

// Opens a target for reading, appending or whole-file writing and files it under a new rid. The
// path must be admitted beforehand, as nothing here looks at the scope.
std::expected<nlohmann::json, std::string> FileHandles::open(const stdfs::path& target,
                                                             const nlohmann::json& opts) {
  if (!opts.is_object()) return std::unexpected("invalid open options");
  const bool append = opts.value("append", false);
  // Append implies write, and createNew implies create. A missing file is accepted only with both
  // write and create, and createNew also refuses a file that is already there.
  const bool write = opts.value("write", false) || append;
  const bool create = opts.value("create", false) || opts.value("createNew", false);
  std::error_code ec;
  const bool exists = stdfs::exists(target, ec);
  if (opts.value("createNew", false) && exists)
    return std::unexpected("failed to open file at path: " + target.string() + ": File exists");
  if (!exists && !(write && create))
    return std::unexpected("failed to open file at path: " + target.string() + ": No such file or directory");
  if (exists && stdfs::is_directory(target, ec))
    return std::unexpected("failed to open file at path: " + target.string() + ": Is a directory");
  // A handle for reading keeps its stream closed: write turns it away by the writes flag, and
  // finish finds nothing to do.
  Handle h{.target = target, .temp = {}, .out = {}, .append = append, .writes = write};
  if (write && !append) {
    // Whole-file writes go to a sibling and replace the target only when the page closes
    // the handle, so a page that dies mid-write leaves the old file intact.
    h.temp = target;
    h.temp += ".zarn-write-" + std::to_string(getpid()) + "-" + std::to_string(next_rid_);
    // The temporary file starts empty and takes nothing over from the target, so what is written
    // through this handle becomes the whole file.
    h.out.open(h.temp, std::ios::binary | std::ios::trunc);
    if (!h.out) return std::unexpected("failed to open file for writing: " + target.string());
  } else if (append) {
    // Appending goes straight into the target and leaves temp empty, which is how finish tells the
    // two kinds of writing apart.
    h.out.open(target, std::ios::binary | std::ios::app);
    if (!h.out) return std::unexpected("failed to open file for writing: " + target.string());
  }
  std::lock_guard lock(mutex_);
  const std::int64_t rid = next_rid_++;
  open_.emplace(rid, std::move(h));
  return nlohmann::json(rid);
}

std::expected<nlohmann::json, std::string> FileHandles::write(std::int64_t rid, std::string_view bytes) {
  // Held through the disk write as well, so that a close on another thread cannot erase the handle
  // while it is in use.
  std::lock_guard lock(mutex_);
  auto it = open_.find(rid);
  if (it == open_.end()) return std::unexpected("resource id " + std::to_string(rid) + " is invalid");
  Handle& h = it->second;
  if (!h.writes) return std::unexpected("file was not opened for writing: " + h.target.string());
  h.out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing each time lets a full disk fail the write that met it. The stream stays in its failed
  // state afterwards, so finish will discard the temporary file and not rename it.
  h.out.flush();
  if (!h.out) return std::unexpected("failed to write file: " + h.target.string());
  return nlohmann::json(bytes.size());
}

std::expected<void, std::string> FileHandles::close(std::int64_t rid) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(rid);
  if (it == open_.end()) return std::unexpected("resource id " + std::to_string(rid) + " is invalid");
  // The entry is erased even when finishing fails. A rid therefore ends with its first close, and
  // a second one is told that it is invalid.
  auto done = finish(it->second);
  open_.erase(it);
  return done;
}

std::size_t FileHandles::open_count() const {
  std::lock_guard lock(mutex_);
  return open_.size();
}

// Ends a handle, and for a whole-file write this is the moment the target changes. Both callers
// hold mutex_ already, so it must not be locked again here.
std::expected<void, std::string> FileHandles::finish(Handle& h) {
  if (!h.out.is_open()) return {};
  h.out.close();
  // Append handles: the bytes went into the target as they were written, so there is nothing to
  // rename and a failure can only be reported.
  if (h.temp.empty()) {
    if (h.out.fail()) return std::unexpected("failed to write file: " + h.target.string());
    return {};
  }
  std::error_code ec;
  // Covers this close and any earlier failed write. The target has not been touched yet, so
  // dropping the temporary file leaves the old contents in place.
  if (h.out.fail()) {
    stdfs::remove(h.temp, ec);
    return std::unexpected("failed to write file: " + h.target.string());
  }
  stdfs::rename(h.temp, h.target, ec);
  if (ec) {
    stdfs::remove(h.temp, ec);
    return std::unexpected("failed to write file: " + h.target.string());
  }
  return {};
}

namespace {

class Resources final : public Plugin {
 public:
  std::string_view name() const override { return "resources"; }

  bool handle(std::string_view command, Invoke& call, AppHandle&) override {
    if (command != "close") return false;
    auto args = args_of(call);
    auto rid = args.find("rid");
    if (rid == args.end() || !rid->is_number_integer()) return call.responder->reject("missing rid"), true;
    // Closing puts a whole-file write in place, so a rename that fails shows up in this answer and
    // not in the writes before it.
    if (auto r = FileHandles::instance().close(rid->get<std::int64_t>()); !r)
      return call.responder->reject(r.error()), true;
    return call.responder->resolve("null"), true;
  }
};

class Fs final : public Plugin {
 public:
  std::string_view name() const override { return "fs"; }

  bool handle(std::string_view command, Invoke& call, AppHandle& app) override {
    // Keep this list in step with run, whose last branch treats whatever is left as write_file. A
    // new command needs its own branch there as well as its name here.
    if (command != "exists" && command != "open" && command != "read_file" && command != "remove" &&
        command != "stat" && command != "write" && command != "write_file")
      return false;
    auto r = run(command, args_of(call), app.context());
    if (!r)
      call.responder->reject(r.error());
    else
      call.responder->resolve(r->dump());
    return true;
  }

  // Needs no Invoke, which lets fs_command run the same commands without the plugin. That way
  // skips the list in handle, so the caller must pass one of its names.
  static std::expected<nlohmann::json, std::string> run(std::string_view command, const nlohmann::json& args,
                                                        const AppContext& context) {
    // Comes before the path steps because it carries a rid; the scope was applied when open
    // admitted the file.
    if (command == "write") {
      auto rid = args.find("rid");
      auto data = args.contains("data") ? bytes_arg(args["data"]) : std::nullopt;
      if (rid == args.end() || !rid->is_number_integer()) return std::unexpected("missing rid");
      if (!data) return std::unexpected("invalid file contents");
      return FileHandles::instance().write(rid->get<std::int64_t>(), *data);
    }
    auto requested = requested_path(args);
    if (!requested) return std::unexpected(requested.error());
    // From here on the disk is reached through the admitted path, and requested serves the error
    // messages.
    auto path = admit_in_scope(context, requested->string());
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    if (command == "open")
      return FileHandles::instance().open(*path, args.value("options", nlohmann::json::object()));
    // A path outside the scope was refused above, so it gives the page an error here and not
    // false.
    if (command == "exists") return nlohmann::json(stdfs::exists(*path, ec));
    if (command == "read_file") {
      std::ifstream in(*path, std::ios::binary);
      if (!in) return std::unexpected("failed to open file at path: " + requested->string());
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      return bytes_value(bytes);
    }
    if (command == "remove") {
      bool recursive = args.contains("options") && args["options"].is_object() &&
                       args["options"].value("recursive", false);
      // Asked separately because stdfs::remove does not count a missing path as an error: it
      // returns false and leaves ec clear. symlink_status examines the entry without following it.
      if (!stdfs::exists(stdfs::symlink_status(*path, ec)))
        return std::unexpected("failed to remove path: " + requested->string() +
                               ": No such file or directory");
      // Without the recursive option a folder that still has entries fails through ec; with it the
      // whole tree goes.
      if (recursive)
        stdfs::remove_all(*path, ec);
      else
        stdfs::remove(*path, ec);
      if (ec) return std::unexpected("failed to remove path: " + requested->string() + ": " + ec.message());
      return nlohmann::json(nullptr);
    }
    if (command == "stat") {
      struct stat st{};
      if (::stat(path->c_str(), &st) != 0)
        return std::unexpected("failed to get metadata of path: " + requested->string());
      // Whole milliseconds, the rest cut off: 12 s and 345,678,901 ns give 12000 + 345 = 12345.
      auto ms = [](const timespec& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
      };
      // Links are refused by admit_in_scope, so isSymlink is fixed, and struct stat has no
      // creation time to report. The mask drops the file type from the mode: 0100644 becomes 0644,
      // which the page sees as 420. Read-only looks at the owner's write bit alone.
      return nlohmann::json{{"isFile", S_ISREG(st.st_mode)},
                            {"isDirectory", S_ISDIR(st.st_mode)},
                            {"isSymlink", false},
                            {"size", st.st_size},
                            {"mtime", ms(st.st_mtim)},
                            {"atime", ms(st.st_atim)},
                            {"birthtime", nullptr},
                            {"readonly", (st.st_mode & S_IWUSR) == 0},
                            {"mode", st.st_mode & 07777}};
    }
    // write_file
    auto data = args.contains("data") ? bytes_arg(args["data"]) : std::nullopt;
    if (!data) return std::unexpected("invalid file contents");
    // One arm of the conditional is a temporary, so the result is a new object in both cases;
    // binding it to a const reference keeps it alive to the end of the function.
    const auto& opts =
        args.contains("options") && args["options"].is_object() ? args["options"] : nlohmann::json::object();
    // Here create counts as true when it is left out, while open takes it as false.
    if (!opts.value("create", true) && !stdfs::exists(*path, ec))
      return std::unexpected("failed to open file at path: " + requested->string());
    // Appending has to keep the old contents, so it writes in place and does not go through
    // write_atomically. The stream creates the file if it is missing.
    if (opts.value("append", false)) {
      std::ofstream out(*path, std::ios::binary | std::ios::app);
      out.write(data->data(), static_cast<std::streamsize>(data->size()));
      if (!out) return std::unexpected("failed to write file: " + requested->string());
      return nlohmann::json(nullptr);
    }
    if (auto w = write_atomically(*path, *data); !w) return std::unexpected(w.error());
    return nlohmann::json(nullptr);
  }
};

class Opener final : public Plugin {
 public:
  std::string_view name() const override { return "opener"; }

  bool handle(std::string_view command, Invoke& call, AppHandle& app) override {
    auto args = args_of(call);
    if (command == "open_url") {
      auto url = args.find("url");
      if (url == args.end() || !url->is_string()) return call.responder->reject("missing url"), true;
      const std::string u = url->get<std::string>();
      // Has to come before opener::open, so that only addresses the capability allows get that
      // far.
      if (!app.context().capability.url_allowed(u))
        return call.responder->reject("Not allowed to open url " + u), true;
      auto r = opener::open(u);
      if (!r) return call.responder->reject(r.error()), true;
      return call.responder->resolve("null"), true;
    }
    if (command == "reveal_item_in_dir") {
      std::vector<std::string> items;
      // The single path and the list are merged, and list elements that are not strings are passed
      // over. The call is refused only if nothing is left.
      if (args.contains("path") && args["path"].is_string()) items.push_back(args["path"].get<std::string>());
      if (args.contains("paths") && args["paths"].is_array())
        for (const auto& p : args["paths"])
          if (p.is_string()) items.push_back(p.get<std::string>());
      if (items.empty()) return call.responder->reject("missing path"), true;
      // Checks and reveals one item at a time: if the second of three is missing, the first has
      // been revealed already and the third is not tried.
      for (const auto& item : items) {
        std::error_code ec;
        // A relative name would depend on the process's working directory, so it is refused with
        // the same message as a missing file.
        if (!stdfs::path(item).is_absolute() || !stdfs::exists(item, ec))
          return call.responder->reject("path does not exist: " + item), true;
        if (auto r = opener::reveal(item); !r) return call.responder->reject(r.error()), true;
      }
      return call.responder->resolve("null"), true;
    }
    return false;
  }
};

class Dialog final : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }

  // Returns once the chooser is on screen and does not wait for the user; the response handler
  // answers the call, with Pending carrying what it needs until then.
  bool handle(std::string_view command, Invoke& call, AppHandle& app) override {
    if (command != "open") return false;
    auto args = args_of(call);
    const nlohmann::json opts =
        args.contains("options") && args["options"].is_object() ? args["options"] : nlohmann::json::object();
    const bool directory = opts.value("directory", false), multiple = opts.value("multiple", false);
    // Stays null when the calling window cannot be found or has no view, and the chooser then
    // opens without a parent.
    GtkWindow* parent = nullptr;
    if (auto w = std::dynamic_pointer_cast<detail::WindowImpl>(app.get_window(call.window_label));
        w && w->view())
      parent = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(w->view())));
    std::string title = opts.value("title", std::string(directory ? "Choose a folder" : "Choose a file"));
    // The reference returned here belongs to this code and is given up in the response handler.
    // Releasing it any earlier would take the chooser away while it is showing.
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), parent,
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(fc, multiple);
    if (opts.contains("defaultPath") && opts["defaultPath"].is_string()) {
      std::string p = opts["defaultPath"].get<std::string>();
      // A folder is opened as the starting place; any other path is handed over as a file name.
      if (stdfs::is_directory(p))
        gtk_file_chooser_set_current_folder(fc, p.c_str());
      else
        gtk_file_chooser_set_filename(fc, p.c_str());
    }
    if (opts.contains("filters") && opts["filters"].is_array()) {
      for (const auto& f : opts["filters"]) {
        if (!f.is_object()) continue;
        // The filter starts with a floating reference, which the chooser takes over in add_filter,
        // so it is not released here. An extension of png becomes the pattern *.png.
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.value("name", std::string()).c_str());
        if (f.contains("extensions") && f["extensions"].is_array())
          for (const auto& e : f["extensions"])
            if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
        gtk_file_chooser_add_filter(fc, filter);
      }
    }
    struct Pending {
      std::shared_ptr<InvokeResponder> responder;
      bool multiple;
    };
    // Pending is deleted by the closure's destroy notify and not by the handler. That runs when
    // the connection ends, which the unref in the handler brings about by letting the chooser go.
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          // Stays null when the user cancels. An accepted choice gives an array if several files
          // were allowed, even for one file, and otherwise the first name as a string.
          nlohmann::json result = nullptr;
          if (response == GTK_RESPONSE_ACCEPT) {
            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
            nlohmann::json list = nlohmann::json::array();
            for (GSList* f = files; f; f = f->next) {
              // push_back copies the text, so the name can be freed at once; g_slist_free
              // afterwards releases only the list's own nodes.
              list.push_back(static_cast<char*>(f->data));
              g_free(f->data);
            }
            g_slist_free(files);
            if (p->multiple)
              result = list;
            else if (!list.empty())
              result = list[0];
          }
          p->responder->resolve(result.dump());
          g_object_unref(dialog);
        }),
        new Pending{call.responder, multiple},
        [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags(0));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    return true;
  }
};

}  // namespace

std::expected<nlohmann::json, std::string> fs_command(std::string_view command, const nlohmann::json& args,
                                                      const AppContext& context) {
  return Fs::run(command, args, context);
}

// Answers path questions from the names: no branch asks whether the file exists. Anything past
// join and resolve needs a "path" string.
std::expected<nlohmann::json, std::string> path_command(std::string_view command,
                                                        const nlohmann::json& args) {
  auto str = [&](const char* name) -> std::optional<std::string> {
    auto it = args.find(name);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  // One element that is not a string voids the whole list, as a path joined without it would name
  // something else.
  auto list = [&](const char* name) -> std::optional<std::vector<std::string>> {
    auto it = args.find(name);
    if (it == args.end() || !it->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& v : *it) {
      if (!v.is_string()) return std::nullopt;
      out.push_back(v.get<std::string>());
    }
    return out;
  };
  if (command == "resolve_directory") {
    auto dir = args.find("directory");
    if (dir == args.end() || !dir->is_number_integer()) return std::unexpected("unknown path");
    auto base = base_directory(dir->get<int>());
    if (!base) return std::unexpected(base.error());
    auto sub = str("path");
    // An empty sub-path is left out because base / "" would add a trailing slash.
    return nlohmann::json((sub && !sub->empty() ? *base / *sub : *base).string());
  }
  if (command == "join" || command == "resolve") {
    auto parts = list("paths");
    if (!parts) return std::unexpected("invalid paths");
    stdfs::path p;
    for (const auto& s : *parts) p /= s;
    // For a, b and ../c, join keeps a/b/../c as it stands. With /w as the working directory,
    // resolve makes it /w/a/b/../c and then /w/a/c, by text alone and without following links.
    if (command == "resolve") p = (p.is_absolute() ? p : stdfs::current_path() / p).lexically_normal();
    return nlohmann::json(p.string());
  }
  auto path = str("path");
  if (!path) return std::unexpected("missing path");
  stdfs::path p = *path;
  if (command == "normalize") return nlohmann::json(p.lexically_normal().string());
  if (command == "is_absolute") return nlohmann::json(p.is_absolute());
  if (command == "dirname") {
    // A bare name such as "b" has no parent and is an error; "/a/b" gives "/a", and the root gives
    // itself.
    if (!p.has_parent_path()) return std::unexpected("path has no parent: " + *path);
    return nlohmann::json(p.parent_path().string());
  }
  if (command == "extname") {
    // Only the last extension counts, without its dot: "a.tar.gz" gives "gz". A name like
    // ".profile" has none by the library's rules and is an error.
    if (!p.has_extension()) return std::unexpected("path has no extension: " + *path);
    return nlohmann::json(p.extension().string().substr(1));
  }
  if (command == "basename") {
    std::string name = p.filename().string();
    // The suffix is compared as plain text, dot included: "a.txt" without ".txt" is "a", but
    // without "txt" it is "a.". A suffix that does not match leaves the name whole.
    if (auto ext = str("ext"); ext && name.ends_with(*ext)) name.resize(name.size() - ext->size());
    return nlohmann::json(name);
  }
  return std::unexpected("");
}

std::unique_ptr<Plugin> opener() { return std::make_unique<Opener>(); }
// Fs and Resources have no state of their own, so the order in which they are created does not
// matter; they meet in FileHandles::instance().
std::unique_ptr<Plugin> fs() { return std::make_unique<Fs>(); }
std::unique_ptr<Plugin> resources() { return std::make_unique<Resources>(); }
std::unique_ptr<Plugin> dialog() { return std::make_unique<Dialog>(); }

}  // namespace zarn::shell::plugins
