/*
 * Replaces and reads whole files and prepares owner-only folders. A replacement goes into a
 * randomly named temporary file in the target's own folder, is flushed and then renamed over the
 * target, so a reader finds either the old content or the new. PendingFile owns the folder
 * descriptor, the file descriptor and the temporary name, and gives up all three on failure or
 * destruction. A process killed midway leaves its temporary file behind, which
 * remove_replace_leftovers recognises by its name.
 */
#include "base/fs/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include "base/crypto/random.hpp"

namespace zarn::fs {
namespace {

// A descriptor closed through the same calls that opened it.
class Fd {
 public:
  Fd(Syscalls& sys, int fd) : sys_(sys), fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { (void)close(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // The result of close(2): on Linux the descriptor is gone either way, so it is never retried.
  int close() {
    if (fd_ < 0) return 0;
    const int rc = sys_.close(fd_);
    // Cleared so that the destructor does not close the number again, which may belong to another
    // file by then.
    fd_ = -1;
    return rc;
  }

 private:
  Syscalls& sys_;
  int fd_;
};

std::unexpected<std::string> os_failure(int err) { return std::unexpected(os_error_text(err)); }

// 0, or the errno of the write that failed.
int write_all(Syscalls& sys, int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = sys.write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write that takes nothing would loop for ever; the disk is as good as full.
    if (n == 0) return ENOSPC;
    // A write may take only part: of 10 bytes with 4 taken, the next pass sends the other 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// How often a clash with an existing name is retried; with 64 random bits a second clash means
// something else is wrong.
constexpr int kNameAttempts = 4;

constexpr std::size_t kTempIdBytes = 8;
constexpr std::string_view kTempSuffix = ".tmp";

// ".<name>.<16 hex digits>.tmp": hidden, and never the name of a file the application keeps.
std::string temp_name(std::string_view name, std::string_view id) {
  return "." + std::string(name) + "." + std::string(id) + std::string(kTempSuffix);
}

bool is_temp_name_of(std::string_view candidate, std::string_view name) {
  const std::string prefix = "." + std::string(name) + ".";
  if (!candidate.starts_with(prefix) || !candidate.ends_with(kTempSuffix)) return false;
  // For the name "x", ".x.tmp" passes both tests above because they share a dot. The count 6 - 3 -
  // 4 wraps to a huge value, substr clips it, and the remaining "tmp" fails the length test.
  const std::string_view id =
      candidate.substr(prefix.size(), candidate.size() - prefix.size() - kTempSuffix.size());
  // Exactly 16 lower-case hex digits, so a file such as ".x.notes.tmp" is not taken for a
  // leftover.
  return id.size() == 2 * kTempIdBytes && id.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

std::string os_error_text(int err) {
  return std::system_category().message(err) + " (os error " + std::to_string(err) + ")";
}

Result<PendingFile> PendingFile::beside(const std::filesystem::path& target, mode_t mode, Syscalls& sys) {
  PendingFile out(sys);
  out.name_ = target.filename().string();
  // A path that ends in a slash has an empty file name and is refused here as a directory.
  if (out.name_.empty() || out.name_ == "." || out.name_ == "..") return os_failure(EISDIR);
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  // The folder stays open until the end, so create, rename and unlink act on the same folder even
  // if its path changes meanwhile.
  out.folder_ = sys.open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (out.folder_ < 0) return os_failure(errno);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string temp = temp_name(out.name_, TRY(crypto::random_hex_id(kTempIdBytes)));
    // O_EXCL refuses any existing name, a symbolic link included, so the file is newly created;
    // only that clash leads to another attempt. The process umask still applies to `mode`.
    const int fd =
        sys.openat(out.folder_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      out.file_ = fd;
      out.temp_ = std::move(temp);
      return out;
    }
    if (errno != EEXIST) return os_failure(errno);
  }
  return os_failure(EEXIST);
}

// The source is left with -1 descriptors and an empty temporary name, so its destructor neither
// closes nor unlinks what now belongs here.
PendingFile::PendingFile(PendingFile&& other) noexcept
    : sys_(other.sys_),
      folder_(std::exchange(other.folder_, -1)),
      file_(std::exchange(other.file_, -1)),
      name_(std::move(other.name_)),
      temp_(std::exchange(other.temp_, {})) {}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    discard();
    sys_ = other.sys_;
    folder_ = std::exchange(other.folder_, -1);
    file_ = std::exchange(other.file_, -1);
    name_ = std::move(other.name_);
    temp_ = std::exchange(other.temp_, {});
  }
  return *this;
}

PendingFile::~PendingFile() { discard(); }

// Can be called repeatedly, as each member is reset when it is released. The folder is closed last
// because unlinkat needs it. An empty temp_ means there is nothing to remove.
void PendingFile::discard() {
  if (file_ >= 0) (void)sys_->close(std::exchange(file_, -1));
  if (!temp_.empty() && folder_ >= 0) (void)sys_->unlinkat(folder_, std::exchange(temp_, {}).c_str(), 0);
  if (folder_ >= 0) (void)sys_->close(std::exchange(folder_, -1));
}

Result<void> PendingFile::write(std::string_view bytes) {
  if (file_ < 0) return os_failure(EBADF);
  if (const int err = write_all(*sys_, file_, bytes); err != 0) {
    // A failed write ends the whole replacement: later calls to write or commit return EBADF.
    discard();
    return os_failure(err);
  }
  return {};
}

Result<void> PendingFile::commit() {
  if (file_ < 0) return os_failure(EBADF);
  // errno is copied into `err` before discard runs, whose calls could overwrite it.
  auto fail = [&](int err) {
    discard();
    return os_failure(err);
  };
  // The content must reach the disk before the rename; otherwise a crash could leave the target's
  // name on an incomplete file.
  if (sys_->fsync(file_) != 0) return fail(errno);
  // A close can report a deferred write error (network file systems do).
  if (sys_->close(std::exchange(file_, -1)) != 0) return fail(errno);
  if (sys_->renameat(folder_, temp_.c_str(), folder_, name_.c_str()) != 0) return fail(errno);
  // The temporary name no longer exists after the rename, so discard must not try to unlink it.
  temp_.clear();
  // Flushing the folder makes the rename itself durable. If this fails, the error is returned
  // although the target already has its new content.
  const int flushed = sys_->fsync(folder_) == 0 ? 0 : errno;
  discard();
  if (flushed != 0) return os_failure(flushed);
  return {};
}

Result<void> replace_file(const std::filesystem::path& target, std::string_view bytes, mode_t mode,
                          Syscalls& sys) {
  auto file = TRY(PendingFile::beside(target, mode, sys));
  TRY(file.write(bytes));
  return file.commit();
}

// Call this only while no replacement of the same target is under way, since its live temporary
// file matches the pattern too. A missing folder counts as nothing to remove.
Result<std::size_t> remove_replace_leftovers(const std::filesystem::path& target) {
  const std::string name = target.filename().string();
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  std::error_code ec;
  std::filesystem::directory_iterator entries(dir, ec);
  if (ec) return ec.value() == ENOENT ? Result<std::size_t>(0) : os_failure(ec.value());
  std::size_t removed = 0;
  for (const auto& entry : entries) {
    if (!is_temp_name_of(entry.path().filename().string(), name)) continue;
    // remove returns false without an error when the file has already gone; such a file is not
    // counted.
    if (std::filesystem::remove(entry.path(), ec)) ++removed;
    if (ec) return os_failure(ec.value());
  }
  return removed;
}

std::expected<std::string, ReadError> read_file(const std::filesystem::path& path, std::size_t max_bytes,
                                                Syscalls& sys) {
  auto fail = [](int err) {
    return std::unexpected(
        ReadError{err == ENOENT ? ReadFailure::Missing : ReadFailure::Failed, os_error_text(err)});
  };
  auto too_large = [&] {
    return std::unexpected(
        ReadError{ReadFailure::TooLarge, "File is larger than " + std::to_string(max_bytes) + " bytes"});
  };
  Fd file(sys, sys.open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY, 0));
  if (!file.valid()) return fail(errno);
  struct stat st{};
  // Asked of the open descriptor, so the checks hold for the very file that is read, even if the
  // path is replaced meanwhile.
  if (sys.fstat(file.get(), &st) != 0) return fail(errno);
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  if (!S_ISREG(st.st_mode)) return fail(EINVAL);
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return too_large();

  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[16384];
  for (;;) {
    const ssize_t n = sys.read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    // The file may grow after fstat, so the limit is tested again for each chunk. With a limit of
    // 20000, chunks of 16384 and 3616 bytes pass, and one byte more is refused.
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) return too_large();
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

Result<void> ensure_private_dir(const std::filesystem::path& dir, Create create, Syscalls& sys) {
  const std::string shown = dir.string();
  struct stat seen{};
  // lstat describes a link itself rather than its destination, which the link test below relies
  // on.
  if (sys.lstat(dir.c_str(), &seen) != 0) {
    if (errno != ENOENT || create == Create::No)
      return std::unexpected("Cannot inspect " + shown + ": " + os_error_text(errno));
    // EEXIST means that someone else created the name in between; the second lstat then judges
    // what is there. Only the last folder of the path is created, so a missing parent is an error.
    if (sys.mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected("Cannot create " + shown + ": " + os_error_text(errno));
    if (sys.lstat(dir.c_str(), &seen) != 0)
      return std::unexpected("Cannot inspect " + shown + ": " + os_error_text(errno));
  }
  if (S_ISLNK(seen.st_mode)) return std::unexpected("Refusing symbolic link at " + shown);
  if (!S_ISDIR(seen.st_mode)) return std::unexpected("Not a directory: " + shown);

  // Opened without following a link, and held against what lstat saw: a swap in between fails.
  Fd folder(sys, sys.open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
  if (!folder.valid()) {
    // A link fails here with ELOOP or, as O_DIRECTORY is checked first, ENOTDIR.
    if (errno == ELOOP || errno == ENOTDIR) {
      struct stat now{};
      if (sys.lstat(dir.c_str(), &now) == 0 && S_ISLNK(now.st_mode))
        return std::unexpected("Refusing symbolic link at " + shown);
      return std::unexpected("Not a directory: " + shown);
    }
    return std::unexpected("Cannot open " + shown + ": " + os_error_text(errno));
  }
  struct stat st{};
  if (sys.fstat(folder.get(), &st) != 0)
    return std::unexpected("Cannot inspect " + shown + ": " + os_error_text(errno));
  // Device and inode number together identify a folder, whatever its path says.
  if (st.st_dev != seen.st_dev || st.st_ino != seen.st_ino)
    return std::unexpected("Refusing " + shown + ": it was replaced while being checked");
  if (st.st_uid != ::geteuid()) return std::unexpected("Refusing " + shown + ": owned by another user");
  // 0755 & 077 is 055, so such a folder is set to 0700; one at 0700 gives 0 and is left alone.
  // Changing it through the descriptor hits the folder that was checked.
  if ((st.st_mode & 077) != 0 && sys.fchmod(folder.get(), 0700) != 0)
    return std::unexpected("Cannot restrict " + shown + ": " + os_error_text(errno));
  return {};
}

}  // namespace zarn::fs
