/*
 * Replaces an installed AppDir with the one in a package. The archive is unpacked entry by entry
 * into a private staging folder, with names, links, types and sizes checked on the way; the tree
 * is then tested for its start files, flushed to disk and exchanged with the installed bundle in a
 * single rename. Until that rename the installed bundle is not changed, and afterwards the old
 * tree sits in the staging folder and is removed with it. Each installation first clears what an
 * interrupted one left behind.
 */
#include "updater/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/fs/fs.hpp"

namespace zarn::updater {

namespace fsys = std::filesystem;

namespace {

struct ReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};

// Removes a folder tree when it goes out of scope, unless released.
class TreeGuard {
 public:
  explicit TreeGuard(fsys::path path) : path_(std::move(path)) {}
  ~TreeGuard() {
    if (path_.empty()) return;
    // Errors are dropped, since a destructor must not throw; a tree left over is picked up by the
    // next recovery through its name prefix.
    std::error_code ec;
    fsys::remove_all(path_, ec);
  }
  TreeGuard(const TreeGuard&) = delete;
  TreeGuard& operator=(const TreeGuard&) = delete;

 private:
  fsys::path path_;
};

// Empty and "." parts vanish, so "./a//b/" gives a and b. ".." is kept for the callers to refuse.
std::vector<std::string> components(std::string_view name) {
  std::vector<std::string> out;
  while (!name.empty()) {
    auto slash = name.find('/');
    std::string_view part = name.substr(0, slash);
    if (!part.empty() && part != ".") out.emplace_back(part);
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return out;
}

// The entry's path below the top folder, or the reason it is refused. `top` is set by the first
// entry.
Result<std::vector<std::string>> contained_path(std::string_view name, std::optional<std::string>& top) {
  if (name.starts_with('/'))
    return std::unexpected(fmt::format("the package holds an absolute path `{}`", name));
  auto parts = components(name);
  for (const auto& p : parts) {
    if (p == "..")
      return std::unexpected(fmt::format("the package holds a path that leaves its folder `{}`", name));
  }
  if (parts.empty()) return std::unexpected(std::string("the package holds an entry without a name"));
  if (!top) {
    // Seven is the length of ".AppDir" itself, so a folder with nothing before the suffix is
    // refused.
    if (!parts[0].ends_with(".AppDir") || parts[0].size() == 7) {
      return std::unexpected(fmt::format("the package's top folder `{}` is not an AppDir", parts[0]));
    }
    top = parts[0];
  } else if (parts[0] != *top) {
    return std::unexpected(fmt::format("the package holds `{}` outside its AppDir", name));
  }
  // The top name is dropped, so Zarn.AppDir/usr/bin/zarn becomes usr, bin, zarn and the package's
  // folder name has no effect on the installed one. The top folder itself leaves an empty list.
  parts.erase(parts.begin());
  return parts;
}

// A link target that names a place below the link's own folder. ".." is refused outright: a
// chain of links inside the AppDir can make a lexically contained ".." land outside it.
bool link_stays_inside(std::string_view target) {
  if (target.empty() || target.starts_with('/')) return false;
  for (const auto& p : components(target)) {
    if (p == "..") return false;
  }
  return true;
}

// libarchive returns null when no error text is set, and a std::string must not be built from
// null.
std::string archive_text(archive* a) {
  const char* s = archive_error_string(a);
  return s != nullptr ? s : "unknown archive error";
}

constexpr std::uint64_t kMiB = 1024 * 1024;

// Feeds libarchive from the package file.
struct PackageReader {
  const PackageFile* file;
  std::uint64_t offset = 0;
  std::vector<char> buffer = std::vector<char>(256 * 1024);

  // Follows libarchive's read callback: a count above zero is data, zero the end of the file, -1
  // an error whose text was set before. The block handed out is the reader's own buffer and is
  // overwritten by the next call, and the reader has to outlive the reading.
  static la_ssize_t read(archive* a, void* self, const void** out) {
    auto* r = static_cast<PackageReader*>(self);
    auto n = r->file->read_at(r->offset, r->buffer.data(), r->buffer.size());
    if (!n) {
      archive_set_error(a, EIO, "%s", n.error().c_str());
      return -1;
    }
    r->offset += *n;
    *out = r->buffer.data();
    return static_cast<la_ssize_t>(*n);
  }
};

// Unpacks into an existing folder and stops at the first entry it refuses. Entries written before
// that stay on disk, and the caller's TreeGuard removes them.
Result<void> extract(const PackageFile& package, const fsys::path& into, const ExtractLimits& limits) {
  std::unique_ptr<archive, ReadFree> in(archive_read_new());
  std::unique_ptr<archive, WriteFree> out(archive_write_disk_new());
  if (!in || !out) return std::unexpected(std::string("could not start the archive reader"));
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // No ARCHIVE_EXTRACT_PERM or _OWNER: the umask applies and set-id bits are dropped.
  archive_write_disk_set_options(
      out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  PackageReader reader{&package};
  if (archive_read_open(in.get(), &reader, nullptr, &PackageReader::read, nullptr) != ARCHIVE_OK) {
    return std::unexpected("the package is not a gzip-compressed tar archive: " + archive_text(in.get()));
  }
  const auto too_large = [&](std::string_view name) {
    return std::unexpected(
        fmt::format("the package's `{}` unpacks to more than {} MiB", name, limits.max_entry_bytes / kMiB));
  };
  const auto too_large_whole = [&] {
    return std::unexpected(
        fmt::format("the package unpacks to more than {} MiB", limits.max_total_bytes / kMiB));
  };
  std::optional<std::string> top;
  bool any_file = false;
  std::uint64_t total = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return std::unexpected("the package archive is damaged: " + archive_text(in.get()));
    // A copy: setting the entry's path below frees the library's own.
    const char* entry_name = archive_entry_pathname(entry);
    const std::string raw_name = entry_name != nullptr ? entry_name : "";
    auto rel = TRY(contained_path(raw_name, top));
    if (archive_entry_hardlink(entry) != nullptr) {
      return std::unexpected(fmt::format("the package holds a hard link `{}`", raw_name));
    }
    const auto type = archive_entry_filetype(entry);
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (rel.empty() || !link_stays_inside(target != nullptr ? target : "")) {
        return std::unexpected(
            fmt::format("the package holds a link that points out of its AppDir `{}`", raw_name));
      }
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return std::unexpected(
          fmt::format("the package holds `{}`, which is neither a file, a folder nor a link", raw_name));
    }
    if (type == AE_IFREG && archive_entry_size_is_set(entry) != 0) {
      // Refused on the header's word before a byte is written.
      const auto declared = static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
      if (declared > limits.max_entry_bytes) return too_large(raw_name);
      // Written as a subtraction because a sum could overflow; total does not exceed the limit, so
      // the difference cannot wrap. With a limit of 100 and 70 used, a declared 40 is more than
      // the 30 left and is refused.
      if (declared > limits.max_total_bytes - total) return too_large_whole();
    }
    if (rel.empty()) continue;  // the top folder itself
    fsys::path target = into;
    for (const auto& p : rel) target /= p;
    archive_entry_set_pathname(entry, target.c_str());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) {
      return std::unexpected(fmt::format("could not extract `{}`: {}", raw_name, archive_text(out.get())));
    }
    if (type == AE_IFREG) {
      any_file = true;
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      std::uint64_t extent = 0;  // of this entry, holes included
      for (;;) {
        const int rb = archive_read_data_block(in.get(), &block, &size, &offset);
        if (rb == ARCHIVE_EOF) break;
        if (rb != ARCHIVE_OK)
          return std::unexpected("the package archive is damaged: " + archive_text(in.get()));
        // Counted as written too, whatever the header said.
        const std::uint64_t end = static_cast<std::uint64_t>(std::max<la_int64_t>(offset, 0)) + size;
        // Counts how far the file reaches, not just the bytes received: a 10-byte block at offset
        // 0 and another at offset 100 bring extent to 110 and add 10, then 100, to total. A block
        // inside the range already counted adds nothing.
        if (end > extent) {
          if (end > limits.max_entry_bytes) return too_large(raw_name);
          if (end - extent > limits.max_total_bytes - total) return too_large_whole();
          total += end - extent;
          extent = end;
        }
        if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK) {
          return std::unexpected(
              fmt::format("could not extract `{}`: {}", raw_name, archive_text(out.get())));
        }
      }
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
      return std::unexpected(fmt::format("could not extract `{}`: {}", raw_name, archive_text(out.get())));
    }
  }
  // libarchive puts off some folder attributes, such as times, until the close, so an error can
  // still appear after the last entry.
  if (archive_write_close(out.get()) != ARCHIVE_OK) {
    return std::unexpected("could not finish the extraction: " + archive_text(out.get()));
  }
  if (!any_file) return std::unexpected(std::string("the package holds no files"));
  return {};
}

// Uses lstat, so a link at either path is seen as a link and refused instead of being followed.
Result<void> check_appdir(const fsys::path& dir) {
  struct stat st{};
  if (::lstat((dir / "usr" / "bin" / "zarn").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::unexpected(std::string("the package's AppDir has no usr/bin/zarn"));
  }
  if (::lstat((dir / "AppRun").c_str(), &st) != 0) {
    return std::unexpected(std::string("the package's AppDir has no AppRun"));
  }
  // What starts the bundle is the package's own file, never a link to something planted beside.
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("the package's AppRun is not a regular file"));
  return {};
}

// Owns a descriptor and closes it through the same Syscalls object that opened it. A negative
// value from a failed open may be held and is not closed.
class Fd {
 public:
  Fd(fs::Syscalls& sys, int fd) : sys_(sys), fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) sys_.close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  fs::Syscalls& sys_;
  int fd_;
};

// Syncing a folder makes the names in it durable, syncing a file its content, so a tree needs
// both. The error text is built while fd is still open, because its close could overwrite errno.
Result<void> flush(fs::Syscalls& sys, const fsys::path& path, bool folder) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (folder ? O_DIRECTORY : 0);
  Fd fd(sys, sys.open(path.c_str(), flags, 0));
  if (fd.get() < 0 || sys.fsync(fd.get()) != 0) {
    return std::unexpected(fmt::format("could not flush {}: {}", path.string(), fs::os_error_text(errno)));
  }
  return {};
}

// Every file and folder of the tree on disk, so the exchange never publishes a tree whose
// content a power cut could still take back.
Result<void> flush_tree(fs::Syscalls& sys, const fsys::path& root) {
  std::error_code ec;
  for (fsys::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const auto status = it->symlink_status(ec);
    if (ec) break;
    // Links are passed over: O_NOFOLLOW would make opening them fail, and the link itself is an
    // entry of a folder that is flushed.
    if (fsys::is_regular_file(status) || fsys::is_directory(status)) {
      TRY(flush(sys, it->path(), fsys::is_directory(status)));
    }
  }
  if (ec)
    return std::unexpected(
        fmt::format("could not walk {}: {}", root.string(), fs::os_error_text(ec.value())));
  // The iterator visits what lies below the root but not the root itself.
  return flush(sys, root, true);
}

}  // namespace

// Clears staging folders, then settles what lies beside the bundle. Removal is best effort, and a
// missing staging root counts as empty. No other installation may be using the same staging root,
// because its folder would match the prefix too.
Result<void> recover_interrupted_install(const fsys::path& bundle, const fsys::path& staging_root,
                                         fs::Syscalls& sys) {
  std::error_code ec;
  for (const auto& e : fsys::directory_iterator(staging_root, ec)) {
    if (e.path().filename().string().starts_with("zarn-update-")) fsys::remove_all(e.path(), ec);
  }
  const fsys::path parent = bundle.parent_path();
  // For Zarn.AppDir the prefix is ".Zarn.AppDir.old-".
  const std::string aside_prefix = "." + bundle.filename().string() + ".old-";
  std::vector<fsys::path> aside;
  for (const auto& e : fsys::directory_iterator(parent, ec)) {
    if (e.path().filename().string().starts_with(aside_prefix)) aside.push_back(e.path());
  }
  struct stat st{};
  // With a bundle in place, the trees set aside are leftovers and can go.
  if (sys.lstat(bundle.c_str(), &st) == 0) {
    for (const auto& old : aside) fsys::remove_all(old, ec);
    return {};
  }
  // Moves a tree back just when the bundle is certainly absent and there is a single candidate;
  // with two or more, nothing here tells which is right, so all are left. errno still comes from
  // the lstat above, so no call may be put between them.
  if (errno != ENOENT || aside.size() != 1) return {};
  if (sys.renameat(AT_FDCWD, aside[0].c_str(), AT_FDCWD, bundle.c_str()) != 0) {
    return std::unexpected(fmt::format("could not move the earlier bundle {} back: {}", aside[0].string(),
                                       fs::os_error_text(errno)));
  }
  // Makes the rename itself survive a power cut.
  return flush(sys, parent, true);
}

Result<void> install_appdir(const PackageFile& package, const fsys::path& bundle,
                            const fsys::path& staging_root, const ExtractLimits& limits, fs::Syscalls& sys) {
  const fsys::path parent = bundle.parent_path();
  if (parent.empty()) return std::unexpected(std::string("the bundle has no parent folder"));
  // Has to run before mkdtemp, as it removes every zarn-update- folder in the staging root and
  // would take this run's own.
  TRY(recover_interrupted_install(bundle, staging_root, sys));
  std::string pattern = (staging_root / "zarn-update-XXXXXX").string();
  // mkdtemp writes the final name over the X characters in place, so pattern is the real path
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(fmt::format("could not create a staging folder in {}: {}", staging_root.string(),
                                       fs::os_error_text(errno)));
  }
  const fsys::path stage = pattern;
  TreeGuard remove_stage(stage);
  // mkdtemp gives its folder mode 0700. The bundle is built in a child with a mode of its own,
  // since that child becomes the installed folder.
  const fsys::path fresh = stage / "new";
  if (sys.mkdir(fresh.c_str(), 0755) != 0) {
    return std::unexpected(fmt::format("could not create {}: {}", fresh.string(), fs::os_error_text(errno)));
  }
  TRY(extract(package, fresh, limits));
  TRY(check_appdir(fresh));
  TRY(flush_tree(sys, fresh));

  Fd stage_fd(sys, sys.open(stage.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  Fd parent_fd(sys, sys.open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (stage_fd.get() < 0 || parent_fd.get() < 0) {
    return std::unexpected(
        fmt::format("could not open the folders of the swap: {}", fs::os_error_text(errno)));
  }
  const std::string name = bundle.filename().string();
  // Swaps the two names in one step, so there is no moment without a bundle. Both names must exist
  // and lie on one filesystem: a missing bundle makes this fail, not install afresh. Afterwards
  // "new" in the staging folder is the old tree.
  if (sys.renameat2(stage_fd.get(), "new", parent_fd.get(), name.c_str(), RENAME_EXCHANGE) != 0) {
    return std::unexpected(
        fmt::format("could not move the new bundle into place: {}", fs::os_error_text(errno)));
  }
  // The exchange is done and either tree is whole: a failed flush can only mean that a power cut
  // brings back the old bundle, which still runs, so it does not fail the installation.
  (void)sys.fsync(parent_fd.get());
  return {};  // the old tree goes with the staging folder
}

}  // namespace zarn::updater
