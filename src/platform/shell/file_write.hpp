#pragma once

// Whole-file writes of the file plugin. A new file is written beside the target under a random
// name, created exclusively and never through a link (O_CREAT|O_EXCL|O_NOFOLLOW), flushed, and
// renamed over the target; then the folder is flushed so the rename survives a crash. Readers
// see the old content or the new, never a part, and a planted link or older file is never
// opened. On any failure before the rename the target is untouched and the new file is gone.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "base/result/result.hpp"

namespace zarn::shell::files {

// An open temporary file beside its target; removed when dropped uncommitted.
class PendingFile {
 public:
  PendingFile() = default;
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&& other) noexcept;
  ~PendingFile();

  // Creates it in `target`'s folder.
  static Result<PendingFile> beside(const std::filesystem::path& target, mode_t mode);

  Result<void> write(std::string_view bytes);
  // Flushes it, renames it over `target` and flushes the folder.
  Result<void> commit();
  const std::filesystem::path& target() const { return target_; }

 private:
  void discard();

  int fd_ = -1;
  std::filesystem::path target_;
  std::filesystem::path temp_;
};

// The whole sequence for bytes at hand (the floor's durable write).
Result<void> replace_file(const std::filesystem::path& target, std::string_view bytes, mode_t mode = 0600);

}  // namespace zarn::shell::files
