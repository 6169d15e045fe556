#pragma once

// Whole files and private folders: the one implementation every module uses.
//
// replace_file — a durable whole-file write. The bytes go to a new temporary file in the
//   target's own folder (a random hidden name, created with O_CREAT|O_EXCL|O_NOFOLLOW and the
//   caller's mode reduced by the umask, so it never opens a planted link or an older file),
//   are flushed to disk, and the file is renamed over the target; then the folder is flushed so
//   the rename itself survives a crash. Readers see the old content or the new, never a part.
//   On any failure up to the rename the target is untouched and the temporary file is removed.
//   A failed folder flush after the rename is still reported: the new content is in place but
//   may not survive a power cut. Callers that write one target from several threads serialise
//   their calls (the last rename wins otherwise).
//
// read_file — the whole content of a regular file, refused past a size cap (checked before and
//   while reading, so a growing file cannot exceed it either).
//
// ensure_private_dir — a folder that must be ours: created 0700 when missing (with Create::Yes;
//   its parent must exist), refused when it is a symbolic link, not a folder, or owned by another
//   user, and narrowed to 0700 when it is ours but open to others. The check runs on every call
//   (lstat, then the folder opened with O_NOFOLLOW|O_DIRECTORY and compared with what lstat saw),
//   so a link or a foreign folder planted between two runs is refused.
//
// Errors are the system's text, "Permission denied (os error 13)", which callers embed in their
// own messages; the private-folder checks name the folder ("Refusing symbolic link at /tmp/x").

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/fs/syscalls.hpp"
#include "base/result/result.hpp"

namespace zarn::fs {

// "Permission denied (os error 13)".
std::string os_error_text(int err);

Result<void> replace_file(const std::filesystem::path& target, std::string_view bytes, mode_t mode,
                          Syscalls& sys = system_calls());

// Removes the temporary files a `replace_file` of `target` left when its process was killed
// before the rename (they may hold what was being written); answers how many went. Only names
// of that form in the target's folder are touched.
Result<std::size_t> remove_replace_leftovers(const std::filesystem::path& target);

// replace_file in its steps, for bytes that arrive in pieces: the temporary file is made by
// `beside`, filled by `write` and renamed over the target by `commit`. Dropped uncommitted (or
// after a failed step) it removes its temporary file and leaves the target untouched.
class PendingFile {
 public:
  static Result<PendingFile> beside(const std::filesystem::path& target, mode_t mode,
                                    Syscalls& sys = system_calls());
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&& other) noexcept;
  ~PendingFile();

  Result<void> write(std::string_view bytes);
  // Flushes the file, renames it over the target and flushes the folder; the file is spent after.
  Result<void> commit();

 private:
  explicit PendingFile(Syscalls& sys) : sys_(&sys) {}
  void discard();

  Syscalls* sys_;
  int folder_ = -1;
  int file_ = -1;
  std::string name_;  // the target's, in `folder_`
  std::string temp_;  // empty once renamed or removed
};

enum class ReadFailure {
  Missing,   // no file under that name
  TooLarge,  // larger than the cap
  Failed,    // anything else: no access, not a regular file, an I/O error
};

struct ReadError {
  ReadFailure kind = ReadFailure::Failed;
  std::string message;
};

// Files the application reads whole (settings, tokens, manifests) stay far below this.
inline constexpr std::size_t kDefaultReadCap = 16 * 1024 * 1024;

std::expected<std::string, ReadError> read_file(const std::filesystem::path& path,
                                                std::size_t max_bytes = kDefaultReadCap,
                                                Syscalls& sys = system_calls());

enum class Create { No, Yes };

Result<void> ensure_private_dir(const std::filesystem::path& dir, Create create = Create::Yes,
                                Syscalls& sys = system_calls());

}  // namespace zarn::fs
