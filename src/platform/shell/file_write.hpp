#pragma once

// The file plugin's handle writes, whose bytes arrive in pieces, through the floor's durable
// write (base/fs): a new file beside the target under a random name, created exclusively and never
// through a link, renamed over the target on commit, and the folder flushed. Readers see the old
// content or the new, never a part. The errors name the file as the plugin reports it. Whole-file
// writes go to `fs::replace_file` directly.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/fs/fs.hpp"
#include "base/result/result.hpp"

namespace zarn::shell::files {

// An open temporary file beside its target; removed when dropped uncommitted.
class PendingFile {
 public:
  PendingFile() = default;

  // Creates it in `target`'s folder.
  static Result<PendingFile> beside(const std::filesystem::path& target, mode_t mode,
                                    fs::Syscalls& sys = fs::system_calls());

  Result<void> write(std::string_view bytes);
  // Flushes it, renames it over `target` and flushes the folder.
  Result<void> commit();
  const std::filesystem::path& target() const { return target_; }

 private:
  std::optional<fs::PendingFile> file_;
  std::filesystem::path target_;
};

}  // namespace zarn::shell::files
