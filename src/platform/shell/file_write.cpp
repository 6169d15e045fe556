/*
 * Wraps the base pending file so that errors name the target and a failure ends the file. A caller
 * opens with beside, writes any number of pieces and commits once; after that, or after a failed
 * write, further calls answer "not open".
 */
#include "platform/shell/file_write.hpp"

#include <utility>

namespace zarn::shell::files {

namespace {

std::string named(std::string_view what, const std::filesystem::path& path, const std::string& reason) {
  return std::string(what) + " " + path.string() + ": " + reason;
}

}  // namespace

Result<PendingFile> PendingFile::beside(const std::filesystem::path& target, mode_t mode, fs::Syscalls& sys) {
  auto file = fs::PendingFile::beside(target, mode, sys);
  if (!file) return std::unexpected(named("failed to open file for writing", target, file.error()));
  PendingFile out;
  out.file_.emplace(std::move(*file));
  out.target_ = target;
  return out;
}

Result<void> PendingFile::write(std::string_view bytes) {
  if (!file_) return std::unexpected(named("failed to write file", target_, "not open"));
  if (auto written = file_->write(bytes); !written) {
    // Dropped at once, so a later commit cannot rename a partly written file over the target.
    file_.reset();
    return std::unexpected(named("failed to write file", target_, written.error()));
  }
  return {};
}

Result<void> PendingFile::commit() {
  if (!file_) return std::unexpected(named("failed to write file", target_, "not open"));
  auto committed = file_->commit();
  // Closed whether or not the commit worked.
  file_.reset();
  if (!committed) return std::unexpected(named("failed to write file", target_, committed.error()));
  return {};
}

}  // namespace zarn::shell::files
