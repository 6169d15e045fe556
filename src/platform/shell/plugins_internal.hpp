#pragma once

// Plugin pieces the shell's core and the tests call directly.

#include <glib.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.hpp"
#include "base/result/result.hpp"
#include "platform/shell/args.hpp"
#include "platform/shell/context.hpp"
#include "platform/shell/file_write.hpp"
#include "platform/shell/shell.hpp"

namespace zarn::shell::plugins {

// File contents from the pages: a byte array, a base64 byte box, or text.
std::optional<std::string> bytes_arg(const json::Value* v);
// Bytes for the pages: the byte box the bridge turns back into a Uint8Array.
json::Value bytes_value(std::string_view bytes);

// Files the pages opened with "plugin:fs|open", by resource id, until "plugin:resources|close".
// A handle opened to write (not append) writes a new file beside the target that replaces it on
// close, so a page that dies mid-write leaves the old file intact. One set per application,
// shared by the file plugin and "plugin:resources|close".
class FileHandles {
 public:
  FileHandles() = default;
  FileHandles(const FileHandles&) = delete;
  FileHandles& operator=(const FileHandles&) = delete;
  ~FileHandles();

  // `target` is already admitted by the file scope; `opts` are the page's open options.
  Result<json::Value> open(const std::filesystem::path& target, const Args& opts);
  Result<json::Value> write(std::int64_t rid, std::string_view bytes);
  Result<void> close(std::int64_t rid);
  std::size_t open_count() const;

 private:
  struct Handle {
    std::filesystem::path target;
    files::PendingFile replacement;  // whole-file writes
    int fd = -1;                     // reads and appends
    bool writes = false;
  };
  static Result<void> finish(Handle& h);

  mutable std::mutex mutex_;
  std::map<std::int64_t, Handle> open_;
  std::int64_t next_rid_ = 1;
};

// One "plugin:fs|…" call with its arguments, inside the context's file scope.
Result<json::Value> fs_command(std::string_view command, const Args& args, const AppContext& context,
                               FileHandles& handles);
// The base folder the pages name by number, as their path library numbers them.
Result<std::filesystem::path> base_directory(std::int64_t directory);
// One "plugin:path|…" call; an empty error text means the command is unknown.
Result<json::Value> path_command(std::string_view command, const Args& args);

// The dialog's answer for the chosen files (GLib file names): one path, the list with
// `multiple`, or an error for a name that has no UTF-8 form the page could use.
Result<json::Value> chosen_files(GSList* filenames, bool multiple);

// The browser-side error reporter that the error-report plugin adds to every page.
std::string error_reporter_script(std::string_view version);

}  // namespace zarn::shell::plugins
