#include "platform/shell/file_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/crypto/random.hpp"
#include "base/fs/fs.hpp"

namespace zarn::shell::files {

namespace {

std::string os_error(std::string_view what, const std::filesystem::path& path, int err) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(err);
}

Result<void> flush_folder(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error("failed to open folder", dir, errno));
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(os_error("failed to flush folder", dir, err));
  return {};
}

}  // namespace

PendingFile::PendingFile(PendingFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      target_(std::move(other.target_)),
      temp_(std::exchange(other.temp_, {})) {}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    discard();
    fd_ = std::exchange(other.fd_, -1);
    target_ = std::move(other.target_);
    temp_ = std::exchange(other.temp_, {});
  }
  return *this;
}

PendingFile::~PendingFile() { discard(); }

void PendingFile::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!temp_.empty()) ::unlink(std::exchange(temp_, {}).c_str());
}

Result<PendingFile> PendingFile::beside(const std::filesystem::path& target, mode_t mode) {
  PendingFile out;
  out.target_ = target;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string id = TRY(crypto::random_hex_id(8));
    std::filesystem::path temp =
        target.parent_path() / ("." + target.filename().string() + "." + id + ".tmp");
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      out.fd_ = fd;
      out.temp_ = std::move(temp);
      return out;
    }
    if (errno != EEXIST) return std::unexpected(os_error("failed to open file for writing", target, errno));
  }
  return std::unexpected("failed to open file for writing " + target.string() + ": no free temporary name");
}

Result<void> PendingFile::write(std::string_view bytes) {
  if (fd_ < 0) return std::unexpected("failed to write file " + target_.string() + ": not open");
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(os_error("failed to write file", target_, n < 0 ? errno : EIO));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> PendingFile::commit() {
  if (fd_ < 0) return std::unexpected("failed to write file " + target_.string() + ": not open");
  if (::fsync(fd_) != 0) {
    const int err = errno;
    discard();
    return std::unexpected(os_error("failed to write file", target_, err));
  }
  const int rc = ::close(std::exchange(fd_, -1));
  if (rc != 0) {
    const int err = errno;
    discard();
    return std::unexpected(os_error("failed to write file", target_, err));
  }
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    const int err = errno;
    discard();
    return std::unexpected(os_error("failed to write file", target_, err));
  }
  temp_.clear();
  // The new content is in place; a failed folder flush is still said, as the rename may be lost.
  return flush_folder(target_.parent_path());
}

Result<void> replace_file(const std::filesystem::path& target, std::string_view bytes, mode_t mode) {
  // The floor's one durable write; its errors name the system's reason, ours the file.
  if (auto written = zarn::fs::replace_file(target, bytes, mode); !written)
    return std::unexpected("failed to write file " + target.string() + ": " + written.error());
  return {};
}

}  // namespace zarn::shell::files
