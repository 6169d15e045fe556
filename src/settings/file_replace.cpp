/*
 * Replaces a file by writing a temporary one beside it and renaming that over the target, so a
 * reader who opens the target finds the old content or the new, not a mix. The order matters:
 * write, sync and close, then rename, then sync the folder that holds the changed name. A failure
 * before the rename leaves the target untouched. Further helpers create folders and read whole
 * files, reporting system errors as text.
 */
#include "settings/file_replace.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zarn::settings {

std::string os_error_text(int err) {
  return fmt::format("{} (os error {})", std::system_category().message(err), err);
}

// Stays in the target's folder because a rename cannot cross file systems. The extension is
// replaced, not added: "a.json" gives "a.tmp", so targets that differ only in extension share one
// temporary name and must not be replaced at the same time.
std::filesystem::path temporary_path_for(const std::filesystem::path& target) {
  auto tmp = target;
  tmp.replace_extension("tmp");
  return tmp;
}

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    // Forgets the number, so the destructor does not close it again after an explicit close, when
    // it may already belong to another file.
    fd_ = -1;
  }

 private:
  int fd_;
};

// A write may take only part of the bytes: if 4 of 10 go out, the next pass sends the other 6. On
// false, `errno` still holds the cause.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int open_temporary(const std::filesystem::path& tmp, FileAccess access) {
  if (access == FileAccess::standard) {
    return ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  }
  // A leftover temporary file may carry a wider mode or be open elsewhere: start from a fresh
  // inode that is 0600 from its first byte. O_EXCL also refuses a planted symlink.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return -1;
  return ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
}

}  // namespace

std::expected<void, std::string> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                              const ReplaceFileOptions& options) {
  const auto tmp = temporary_path_for(target);
  const auto dir = target.parent_path();
  // A bare file name such as "a.json" has an empty parent and is refused before anything is
  // opened.
  if (dir.empty()) return std::unexpected(std::string(options.missing_dir_text));

  Fd file(open_temporary(tmp, options.access));
  if (!file.valid()) return std::unexpected(os_error_text(errno));
  // The umask can take bits away from the mode given at opening; this sets exactly 0600.
  if (options.access == FileAccess::owner_only && ::fchmod(file.get(), 0600) != 0) {
    return std::unexpected(fmt::format("{}{}", options.permission_error_prefix, os_error_text(errno)));
  }
  if (!write_all(file.get(), bytes)) return std::unexpected(os_error_text(errno));
  (void)::fsync(file.get());
  file.close();

  if (::rename(tmp.c_str(), target.c_str()) != 0) return std::unexpected(os_error_text(errno));

  // The target is already replaced here, so a failure to open or sync the folder does not change
  // the result.
  Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.valid()) (void)::fsync(folder.get());
  return {};
}

std::expected<void, std::string> ensure_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  return {};
}

ReadResult read_whole_file(const std::filesystem::path& path) {
  ReadResult result;
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) {
    result.outcome = errno == ENOENT ? ReadOutcome::missing : ReadOutcome::failed;
    result.error = os_error_text(errno);
    return result;
  }
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(file.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      result.outcome = ReadOutcome::failed;
      result.error = os_error_text(errno);
      // Drops what was read so far, so a failed result carries no partial content.
      result.bytes.clear();
      return result;
    }
    if (n == 0) break;
    result.bytes.append(buf, static_cast<std::size_t>(n));
  }
  return result;
}

}  // namespace zarn::settings
