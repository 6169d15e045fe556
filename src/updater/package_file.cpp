/*
 * Keeps a package in a temporary file that has no name, reachable only through the descriptor its
 * PackageFile owns. append adds bytes at the end, and read_at and read_all read them back by
 * offset, so reading does not disturb later appends. The kernel frees the space once the
 * descriptor is closed, even if the process is killed.
 */
#include "updater/package_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "base/fs/fs.hpp"

namespace zarn::updater {

Result<PackageFile> PackageFile::create(const std::filesystem::path& dir) {
  std::string name = (dir / ".zarn-package-XXXXXX").string();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(
        fmt::format("could not create the package file in {}: {}", dir.string(), fs::os_error_text(errno)));
  }
  // Takes ownership before the unlink, so the descriptor is closed if that fails.
  PackageFile file(fd);
  if (::unlink(name.c_str()) != 0) {
    return std::unexpected(
        fmt::format("could not unlink the package file {}: {}", name, fs::os_error_text(errno)));
  }
  return file;
}

// The source is left with -1, which its destructor skips, so the descriptor is closed once.
PackageFile::PackageFile(PackageFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

PackageFile& PackageFile::operator=(PackageFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

PackageFile::~PackageFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> PackageFile::append(std::string_view bytes) {
  while (!bytes.empty()) {
    // A write may be short; `size_` advances by what was written, so the next round continues
    // there. After an error it still counts the bytes already stored.
    const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(size_));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("could not write the package file: " + fs::os_error_text(errno));
    }
    size_ += static_cast<std::uint64_t>(n);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::size_t> PackageFile::read_at(std::uint64_t offset, char* buffer, std::size_t size) const {
  for (;;) {
    const ssize_t n = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR)
      return std::unexpected("could not read the package file: " + fs::os_error_text(errno));
  }
}

// Reads until a read returns 0 bytes. The buffer is reused, so `piece` must not keep its view
// after returning.
Result<void> PackageFile::read_all(const std::function<void(std::string_view)>& piece) const {
  std::vector<char> buffer(256 * 1024);
  for (std::uint64_t at = 0;;) {
    const std::size_t n = TRY(read_at(at, buffer.data(), buffer.size()));
    if (n == 0) return {};
    piece(std::string_view(buffer.data(), n));
    at += n;
  }
}

}  // namespace zarn::updater
