// "plugin:fs|…", scoped file access, and "plugin:resources|close" for the handles it opened.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/crypto/base64.hpp"
#include "base/fs/fs.hpp"
#include "base/json/write.hpp"
#include "base/paths/paths.hpp"
#include "base/result/result.hpp"
#include "platform/shell/plugins.hpp"
#include "platform/shell/plugins_internal.hpp"

namespace zarn::shell::plugins {

namespace stdfs = std::filesystem;

// Answers the pages' file commands and keeps the files they hold open. A path is joined to its
// base folder, then admitted by the capability's scope for reading or for change, and the disk is
// touched through the admitted path. The command "write" skips those steps, as it names a handle
// that open made from an admitted path. Fs and Resources work on one FileHandles, so an id that
// open returns can be closed through the other plugin. Bytes come in as a string, a base64 box or
// an array of numbers, and go out as the box.
std::optional<std::string> bytes_arg(const json::Value* v) {
  if (!v) return std::nullopt;
  if (v->is_string()) return v->as_string();
  if (const json::Value* box = v->find("__zarnBytesB64"); box && box->is_string()) {
    auto decoded = crypto::decode_base64(box->as_string());
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
  }
  if (v->is_array()) {
    std::string out;
    out.reserve(v->as_array().size());
    for (const auto& b : v->as_array()) {
      // One bad element refuses the whole array: a negative number, a fraction or 256 would
      // otherwise be cut to some other byte by the cast below.
      if (!b.is_number() || b.number_kind() != json::Value::NumberKind::Unsigned || b.as_u64() > 255)
        return std::nullopt;
      out += static_cast<char>(b.as_u64());
    }
    return out;
  }
  return std::nullopt;
}

// Boxes the bytes in the form bytes_arg unpacks, since a JSON string cannot carry arbitrary bytes.
// The two bytes "hi" become an object whose one key holds "aGk=".
json::Value bytes_value(std::string_view bytes) {
  json::Value box = json::Value::object();
  box.push("__zarnBytesB64", crypto::encode_base64(bytes));
  return box;
}

namespace {

std::string os_error(int err) { return std::strerror(err); }

// The base folder counts only for a relative path: "a/b.txt" with baseDir 15 lands under the app
// data folder, while "/a/b.txt" stays as it is and its baseDir is not even looked up. The result
// is not yet checked; fs_command must pass it to the scope before use.
Result<stdfs::path> requested_path(const Args& args) {
  auto p = args.string("path");
  if (!p) return std::unexpected("missing path");
  stdfs::path path = *p;
  if (auto base = args.object("options").integer("baseDir"); base && path.is_relative())
    path = TRY(base_directory(*base)) / path;
  return path;
}

// Looks the folders up again on each call, so a command is judged by where they are at that
// moment.
FsScope current_fs_scope(const AppContext& context) {
  auto data = paths::app_data_dir();
  auto temp = paths::temp_dir();
  // A folder that cannot be resolved admits nothing rather than something else.
  return context.capability.fs_scope(data ? *data : stdfs::path("/nonexistent-app-data"),
                                     temp ? *temp : stdfs::path("/nonexistent-temp"));
}

// Reads a regular file whole; the last part must not be a link either.
Result<std::string> read_whole(const stdfs::path& path, const std::string& shown) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected("failed to open file at path: " + shown + ": " + os_error(errno));
  struct stat st{};
  // Asks the open descriptor, not the path, so the file tested is the file read even if the name
  // is given to another file in between.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected("failed to open file at path: " + shown + ": not a file");
  }
  std::string out;
  // The size only saves reallocations. The loop below reads until read returns 0, so a file that
  // grew or shrank since fstat is still read to its end.
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close, which may overwrite errno.
      const int err = errno;
      ::close(fd);
      return std::unexpected("failed to read file at path: " + shown + ": " + os_error(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Repeats because write may take only part of the bytes: if 6 of 10 are taken, the view moves on
// and the next turn offers the last 4. A return of 0 counts as failure, so the loop cannot spin.
// After an error the bytes already written stay in the file.
Result<void> write_all(int fd, std::string_view bytes, const stdfs::path& target) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected("failed to write file: " + target.string());
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Appends, creating the file when asked; never through a link.
Result<void> append_to(const stdfs::path& target, std::string_view bytes, bool create) {
  // With O_APPEND the system puts each write at the current end of the file, even when others
  // append too. The mode 0600 matters only when this call creates the file.
  const int fd =
      ::open(target.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
  if (fd < 0)
    return std::unexpected("failed to open file at path: " + target.string() + ": " + os_error(errno));
  auto written = write_all(fd, bytes, target);
  ::close(fd);
  return written;
}

json::Value stat_value(const struct stat& st) {
  // Whole milliseconds, the rest cut off: 2 s and 500,999,999 ns give 2500.
  auto ms = [](const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
  };
  json::Value v = json::Value::object();
  v.push("isFile", static_cast<bool>(S_ISREG(st.st_mode)));
  v.push("isDirectory", static_cast<bool>(S_ISDIR(st.st_mode)));
  v.push("isSymlink", static_cast<bool>(S_ISLNK(st.st_mode)));
  v.push("size", static_cast<std::int64_t>(st.st_size));
  v.push("mtime", ms(st.st_mtim));
  v.push("atime", ms(st.st_atim));
  v.push("birthtime", nullptr);
  // Looks at the owner's write bit alone, not at whether this process could write the file.
  v.push("readonly", (st.st_mode & S_IWUSR) == 0);
  // Keeps the permission bits and drops the file type: 0100644 goes out as 0644, which is 420 in
  // JSON.
  v.push("mode", static_cast<unsigned>(st.st_mode & 07777));
  return v;
}

}  // namespace

// Handles that were not closed are finished here, which commits their pending replacements. The
// results are dropped because a destructor has no caller to tell.
FileHandles::~FileHandles() {
  std::lock_guard lock(mutex_);
  for (auto& [rid, h] : open_) (void)finish(h);
}

// Opens in one of two ways. Reading and appending hold a descriptor on the target itself; plain
// writing fills a pending file beside it, which finish commits. Which of the two a handle uses is
// later told by fd alone, where -1 means the pending file.
Result<json::Value> FileHandles::open(const stdfs::path& target, const Args& opts) {
  const bool append = opts.flag("append");
  const bool write = opts.flag("write") || append;
  const bool create_new = opts.flag("createNew");
  const bool create = opts.flag("create") || create_new;
  const std::string shown = target.string();
  struct stat st{};
  const bool exists = ::lstat(target.c_str(), &st) == 0;
  if (create_new && exists) return std::unexpected("failed to open file at path: " + shown + ": File exists");
  // A missing file passes only when the page asks both to write and to create, so create with
  // plain reading still fails here. Since append sets write, append with create passes.
  if (!exists && !(write && create))
    return std::unexpected("failed to open file at path: " + shown + ": No such file or directory");
  if (exists && S_ISDIR(st.st_mode))
    return std::unexpected("failed to open file at path: " + shown + ": Is a directory");
  Handle h{.target = target, .replacement = {}, .fd = -1, .writes = write};
  if (write && !append) {
    h.replacement = TRY(files::PendingFile::beside(target, 0600));
  } else {
    const int flags = append ? O_WRONLY | O_APPEND | O_CREAT : O_RDONLY;
    h.fd = ::open(target.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (h.fd < 0) return std::unexpected("failed to open file at path: " + shown + ": " + os_error(errno));
  }
  // Taken only after the file is open, so a slow open does not hold up other handles. It guards
  // the map and the counter; ids count upward, so a closed id is not handed out again for another
  // file.
  std::lock_guard lock(mutex_);
  const std::int64_t rid = next_rid_++;
  open_.emplace(rid, std::move(h));
  return json::Value(rid);
}

// Holds the lock for the whole write, so a close from another thread cannot take the handle away
// midway. The answer is the number of bytes given, as a partial write ends in an error instead.
Result<json::Value> FileHandles::write(std::int64_t rid, std::string_view bytes) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(rid);
  if (it == open_.end()) return std::unexpected("resource id " + std::to_string(rid) + " is invalid");
  Handle& h = it->second;
  if (!h.writes) return std::unexpected("file was not opened for writing: " + h.target.string());
  if (h.fd >= 0)
    TRY(write_all(h.fd, bytes, h.target));
  else
    TRY(h.replacement.write(bytes));
  return json::Value(bytes.size());
}

Result<void> FileHandles::close(std::int64_t rid) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(rid);
  if (it == open_.end()) return std::unexpected("resource id " + std::to_string(rid) + " is invalid");
  // The entry goes even when finishing fails, so the error is reported once and a second close
  // finds the id invalid.
  auto done = finish(it->second);
  open_.erase(it);
  return done;
}

std::size_t FileHandles::open_count() const {
  std::lock_guard lock(mutex_);
  return open_.size();
}

// The caller must hold the lock. A failing close is reported only for a handle that writes,
// because the system may deliver a delayed write error there; for a reader nothing is lost.
Result<void> FileHandles::finish(Handle& h) {
  if (h.fd >= 0) {
    const int rc = ::close(std::exchange(h.fd, -1));
    if (rc != 0 && h.writes) return std::unexpected("failed to write file: " + h.target.string());
    return {};
  }
  if (!h.writes) return {};
  return h.replacement.commit();
}

Result<json::Value> fs_command(std::string_view command, const Args& args, const AppContext& context,
                               FileHandles& handles) {
  if (command == "write") {
    auto rid = args.integer("rid");
    if (!rid) return std::unexpected("missing rid");
    auto data = bytes_arg(args.get("data"));
    if (!data) return std::unexpected("invalid file contents");
    return handles.write(*rid, *data);
  }
  const Args opts = args.object("options");
  // Any sign of writing asks for the stricter use, even create without write, so the scope decides
  // before open looks at how the flags combine.
  const bool changes = command == "remove" || command == "write_file" ||
                       (command == "open" && (opts.flag("write") || opts.flag("append") ||
                                              opts.flag("create") || opts.flag("createNew")));
  auto requested = TRY(requested_path(args));
  // Messages carry the path as the page asked for it, while the work below uses the one the scope
  // returned.
  const std::string shown = requested.string();
  auto path = TRY(current_fs_scope(context).admit(shown, changes ? ScopeUse::Change : ScopeUse::Read));
  if (command == "open") return handles.open(path, opts);
  if (command == "exists") {
    struct stat st{};
    // lstat does not follow a final link, so a link whose target is gone still counts as existing.
    return json::Value(::lstat(path.c_str(), &st) == 0);
  }
  if (command == "read_file") return bytes_value(TRY(read_whole(path, shown)));
  if (command == "stat") {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0)
      return std::unexpected("failed to get metadata of path: " + shown + ": " + os_error(errno));
    return stat_value(st);
  }
  if (command == "remove") {
    struct stat st{};
    // Needed because the library's remove treats a missing path as no error, which would let this
    // command succeed without removing anything.
    if (::lstat(path.c_str(), &st) != 0)
      return std::unexpected("failed to remove path: " + shown + ": No such file or directory");
    std::error_code ec;
    // The scope refused links on the way; remove_all takes links inside as links, not targets.
    if (opts.flag("recursive"))
      stdfs::remove_all(path, ec);
    else
      stdfs::remove(path, ec);
    if (ec) return std::unexpected("failed to remove path: " + shown + ": " + ec.message());
    return json::Value();
  }
  if (command == "write_file") {
    auto data = bytes_arg(args.get("data"));
    if (!data) return std::unexpected("invalid file contents");
    // Unlike in open, a page that leaves create out gets true.
    const bool create = opts.flag("create", true);
    struct stat st{};
    const bool exists = ::lstat(path.c_str(), &st) == 0;
    if (!create && !exists) return std::unexpected("failed to open file at path: " + shown);
    // As lstat describes the link itself, a link at the path is refused here along with folders
    // and devices.
    if (exists && !S_ISREG(st.st_mode))
      return std::unexpected("failed to open file at path: " + shown + ": not a file");
    if (opts.flag("append")) {
      TRY(append_to(path, *data, create));
    } else if (auto written = zarn::fs::replace_file(path, *data, 0600); !written) {
      return std::unexpected("failed to write file " + shown + ": " + written.error());
    }
    return json::Value();
  }
  return std::unexpected("");
}

namespace {

class Resources final : public Plugin {
 public:
  explicit Resources(std::shared_ptr<FileHandles> handles) : handles_(std::move(handles)) {}
  std::string_view name() const override { return "resources"; }

  bool handle(std::string_view command, Invoke& call, AppHandle&) override {
    // False means the command is not this plugin's. After that the comma form answers the page and
    // returns true, so a rejected call still counts as handled.
    if (command != "close") return false;
    auto rid = Args::of(call).integer("rid");
    if (!rid) return call.responder->reject("missing rid"), true;
    if (auto r = handles_->close(*rid); !r) return call.responder->reject(r.error()), true;
    return call.responder->resolve("null"), true;
  }

 private:
  std::shared_ptr<FileHandles> handles_;
};

class Fs final : public Plugin {
 public:
  explicit Fs(std::shared_ptr<FileHandles> handles) : handles_(std::move(handles)) {}
  std::string_view name() const override { return "fs"; }

  bool handle(std::string_view command, Invoke& call, AppHandle& app) override {
    // Names are checked first, so an unknown command returns false instead of being rejected for a
    // missing path. A command added to fs_command must be added here too.
    if (command != "exists" && command != "open" && command != "read_file" && command != "remove" &&
        command != "stat" && command != "write" && command != "write_file")
      return false;
    auto r = fs_command(command, Args::of(call), app.context(), *handles_);
    if (!r)
      call.responder->reject(r.error());
    else
      call.responder->resolve(json::dump(*r));
    return true;
  }

 private:
  std::shared_ptr<FileHandles> handles_;
};

}  // namespace

// Pass the same pointer to fs and resources, or ids opened through one will be invalid in the
// other.
std::shared_ptr<FileHandles> file_handles() { return std::make_shared<FileHandles>(); }
std::unique_ptr<Plugin> fs(std::shared_ptr<FileHandles> handles) {
  return std::make_unique<Fs>(std::move(handles));
}
std::unique_ptr<Plugin> resources(std::shared_ptr<FileHandles> handles) {
  return std::make_unique<Resources>(std::move(handles));
}

}  // namespace zarn::shell::plugins
