/*
 * Blocking file primitives for recordings: choosing a folder, flushing, copying with a size check
 * and appending raw samples. The operations on file contents go through the injected call
 * interface and report failure as text built from errno. That text is therefore taken before any
 * clean-up call, which could overwrite errno. Copy and append undo a partial result on failure, so
 * a caller can try again from a known state.
 */
#include "meeting_storage/files.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "base/fs/fs.hpp"
#include "base/paths/paths.hpp"

namespace zarn::meeting_storage {
namespace {

namespace stdfs = std::filesystem;

std::string os_error() { return fs::os_error_text(errno); }

// A failed statfs counts as "not in memory", so the ordinary temporary folder stays in use when
// the type cannot be learned.
bool on_memory_file_system(const stdfs::path& dir) {
  struct statfs st{};
  if (::statfs(dir.c_str(), &st) != 0) return false;
  return st.f_type == TMPFS_MAGIC || st.f_type == RAMFS_MAGIC;
}

Result<stdfs::path> cache_recording_dir() {
  const stdfs::path cache = TRY(paths::cache_home());
  const stdfs::path app = TRY(paths::cache_dir());
  std::error_code ec;
  stdfs::create_directories(cache, ec);
  TRY(paths::ensure_private_dir(app));
  const stdfs::path dir = app / "recordings";
  TRY(paths::ensure_private_dir(dir));
  return dir;
}

// Shared by the file and folder flushes, which differ only in open flags and texts. An interrupted
// fsync is repeated; any other failure is turned into text before close can change errno.
Result<void> flush_path(const stdfs::path& path, int flags, const char* open_text, const char* sync_text,
                        fs::Syscalls& sys) {
  const int fd = sys.open(path.c_str(), flags | O_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::string(open_text) + path.string() + " for fsync: " + os_error());
  int rc = 0;
  do {
    rc = sys.fsync(fd);
  } while (rc != 0 && errno == EINTR);
  const std::string error = rc != 0 ? os_error() : std::string();
  (void)sys.close(fd);
  if (rc != 0) return std::unexpected(std::string(sync_text) + path.string() + ": " + error);
  return {};
}

// Writes all of `bytes`; false with errno set on the first failure.
bool write_all(fs::Syscalls& sys, int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = sys.write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write that returns 0 sets no errno and would make this loop spin, so it is reported as an
    // I/O error.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

Result<stdfs::path> resolve_temp_recording_dir() {
  auto root = TRY(paths::temp_dir());
  if (on_memory_file_system(root)) return cache_recording_dir();
  return paths::zarn_temp_dir();
}

Result<void> ensure_dir(const stdfs::path& dir) {
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec) return std::unexpected("Failed to create temp dir: " + ec.message());
  return {};
}

Result<void> fsync_file(const stdfs::path& path, fs::Syscalls& sys) {
  return flush_path(path, O_RDONLY, "Failed to open ", "Failed to fsync ", sys);
}

Result<void> fsync_dir(const stdfs::path& path, fs::Syscalls& sys) {
  return flush_path(path, O_RDONLY | O_DIRECTORY, "Failed to open dir ", "Failed to fsync dir ", sys);
}

Result<void> write_atomic_file(const stdfs::path& target, std::string_view bytes, fs::Syscalls& sys) {
  const stdfs::path name = target.filename();
  // A path ending in a slash, such as "a/", has an empty file name, and "a/.." names a folder;
  // neither gives a file to replace.
  if (name.empty() || name == "." || name == "..") {
    return std::unexpected("Invalid path for atomic write: " + target.string());
  }
  return fs::replace_file(target, bytes, 0600, sys);
}

// The size check compares the bytes copied with the source's length after the copy. `fail` removes
// the destination and is used only once it has been opened: if that open fails, for example
// because O_NOFOLLOW met a link, whatever stands at that path is left alone.
Result<void> copy_and_verify(const stdfs::path& source, const stdfs::path& destination, fs::Syscalls& sys) {
  auto fail = [&](std::string text) -> Result<void> {
    (void)sys.unlinkat(AT_FDCWD, destination.c_str(), 0);
    return std::unexpected(std::move(text));
  };
  const auto copy_error = [&] {
    return "Failed to copy " + source.string() + " to " + destination.string() + ": " + os_error();
  };
  const int in = sys.open(source.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (in < 0) return std::unexpected(copy_error());
  const int out = sys.open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    const std::string text = copy_error();
    (void)sys.close(in);
    return std::unexpected(text);
  }
  std::uint64_t copied = 0;
  std::vector<char> buffer(256 * 1024);
  std::string failure;
  for (;;) {
    const ssize_t n = sys.read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (n > 0 && !write_all(sys, out, buffer.data(), static_cast<std::size_t>(n)))) {
      // errno still belongs to the failed read or write here, so the text has to be made before
      // the closes below.
      failure = copy_error();
      break;
    }
    if (n == 0) break;
    copied += static_cast<std::uint64_t>(n);
  }
  struct stat st{};
  // Taken after the last read, so a source that grew in the meantime is caught: 1000 bytes copied
  // against a length now 1200 is a mismatch, not a silent short copy.
  if (failure.empty() && sys.fstat(in, &st) != 0) {
    failure = "Failed to stat source " + source.string() + ": " + os_error();
  }
  // A close that fails may have lost written bytes.
  if (sys.close(out) != 0 && failure.empty()) failure = copy_error();
  (void)sys.close(in);
  if (!failure.empty()) return fail(std::move(failure));
  if (copied != static_cast<std::uint64_t>(st.st_size)) {
    return fail("Copy size mismatch for " + source.string() + " -> " + destination.string() + ": copied " +
                std::to_string(copied) + " of " + std::to_string(st.st_size) + " bytes");
  }
  return {};
}

// Appends one block entirely or takes it back. The length from fstat is the point to return to, so
// it must be read before the first byte is written; this relies on no one else appending to the
// file during the call.
Result<void> append_pcm_samples(const stdfs::path& path, std::span<const std::int16_t> samples,
                                fs::Syscalls& sys, PcmSync sync) {
  if (samples.empty()) return {};
  const int fd = sys.open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected("Failed to open PCM file " + path.string() + ": " + os_error());
  std::string bytes(samples.size() * 2, '\0');
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // The bytes are placed by hand so the file is little-endian on any host: sample -2 becomes
    // 0xFFFE and is stored as FE FF.
    const auto v = static_cast<std::uint16_t>(samples[i]);
    bytes[2 * i] = static_cast<char>(v & 0xff);
    bytes[2 * i + 1] = static_cast<char>(v >> 8);
  }
  Result<void> result;
  struct stat st{};
  if (sys.fstat(fd, &st) != 0) {
    result = std::unexpected("Failed to stat PCM file: " + os_error());
  } else if (!write_all(sys, fd, bytes.data(), bytes.size())) {
    // Saved first, because a failing ftruncate sets errno anew and both causes go into the
    // message.
    const std::string write_error = os_error();
    if (sys.ftruncate(fd, st.st_size) != 0) {
      result = std::unexpected("Failed to write PCM samples: " + write_error +
                               "; failed to restore file length: " + os_error());
    } else {
      result = std::unexpected("Failed to write PCM samples: " + write_error);
    }
  } else if (sync == PcmSync::Data) {
    int rc = 0;
    do {
      rc = sys.fdatasync(fd);
    } while (rc != 0 && errno == EINTR);
    // A block that may not be on the device is taken back whole: the caller's retry of it then
    // cannot leave it in the track twice.
    if (rc != 0) {
      result = std::unexpected("Failed to flush PCM file " + path.string() + ": " + os_error());
      (void)sys.ftruncate(fd, st.st_size);
    }
  }
  (void)sys.close(fd);
  return result;
}

PcmSync PcmFlushSchedule::next() {
  // The interval counts from construction, so the first block is not flushed at once. For a
  // schedule made at 0 s, calls at 3, 6, 10 and 11 s give No, Data, No and Data.
  const auto now = clock_.now();
  if (now - last_ < kInterval) return PcmSync::No;
  last_ = now;
  return PcmSync::Data;
}

}  // namespace zarn::meeting_storage
