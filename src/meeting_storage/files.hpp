#pragma once

// The small file operations of meeting storage, every one over base/fs's call interface so a test
// can fail any single call: flushing a file or a folder to the device, the durable replacement of
// a small file, a verified copy, and the append of PCM samples to a raw track. Plain blocking
// functions; failures are the texts callers show and log.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "base/fs/syscalls.hpp"
#include "base/result/result.hpp"
#include "base/runtime/clock.hpp"

namespace zarn::meeting_storage {

// The temporary recording folder: our "zarn" folder under the temporary root. On a memory file
// system (tmpfs, ramfs) a power cut would take every unfinished recording with it, so the folder
// is then the private per-user one, $XDG_CACHE_HOME/ai.zarn.desktop/recordings, on the disk.
Result<std::filesystem::path> resolve_temp_recording_dir();

// Creates `dir` with its missing parents: "Failed to create temp dir: {}".
Result<void> ensure_dir(const std::filesystem::path& dir);

// "Failed to open {} for fsync: {}" / "Failed to fsync {}: {}".
Result<void> fsync_file(const std::filesystem::path& path, fs::Syscalls& sys);
// "Failed to open dir {} for fsync: {}" / "Failed to fsync dir {}: {}".
Result<void> fsync_dir(const std::filesystem::path& path, fs::Syscalls& sys);

// base/fs's durable replacement (a unique O_EXCL|O_NOFOLLOW sibling, flushed, renamed, folder
// flushed). A target without a usable last component: "Invalid path for atomic write: {}".
Result<void> write_atomic_file(const std::filesystem::path& target, std::string_view bytes,
                               fs::Syscalls& sys);

// Copies `source` to `destination` (created or truncated, never through a link) and checks the
// byte count against the source's length; a failure leaves no destination. Not flushed here.
Result<void> copy_and_verify(const std::filesystem::path& source, const std::filesystem::path& destination,
                             fs::Syscalls& sys);

enum class PcmSync { No, Data };

// Appends the samples as s16le; an empty slice touches nothing. A failed write truncates the file
// back to its length before the call, so it never holds part of a sample block. With
// PcmSync::Data the file's data is flushed (fdatasync) before it is closed; a failed flush
// takes the block back too: "Failed to flush PCM file {}: {}".
Result<void> append_pcm_samples(const std::filesystem::path& path, std::span<const std::int16_t> samples,
                                fs::Syscalls& sys, PcmSync sync = PcmSync::No);

// When the checkpoint appends of a recording flush their data: at most every 5 s, so a power cut
// loses no more than that.
class PcmFlushSchedule {
 public:
  static constexpr auto kInterval = std::chrono::seconds(5);
  explicit PcmFlushSchedule(const runtime::Clock& clock) : clock_(clock), last_(clock.now()) {}
  // PcmSync::Data when the interval has passed since the last flush (which this counts as done).
  PcmSync next();

 private:
  const runtime::Clock& clock_;
  runtime::Clock::Steady::time_point last_;
};

}  // namespace zarn::meeting_storage
