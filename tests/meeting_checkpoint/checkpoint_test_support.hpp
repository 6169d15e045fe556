#pragma once

// What the checkpoint tests share: a recovery session in a private folder, the values a capture
// session hands the thread, a file-call layer that refuses one track's file while told to, and a
// realtime sink that records what it was given.

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/fs/syscalls.hpp"
#include "base/runtime/thread_name.hpp"
#include "meeting_checkpoint/checkpoint_thread.hpp"
#include "support/temp_dir.hpp"

namespace zarn::meeting_checkpoint::testing {

// Sample i of a counter ramp, so any reordering, loss or repeat shows in the file.
inline std::int16_t ramp(std::uint64_t i) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(i)); }

inline std::vector<std::int16_t> ramp_block(std::uint64_t from, std::size_t n) {
  std::vector<std::int16_t> out(n);
  for (std::size_t k = 0; k < n; ++k) out[k] = ramp(from + k);
  return out;
}

inline std::vector<std::int16_t> read_pcm(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> out(bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto lo = static_cast<std::uint8_t>(bytes[2 * i]);
    const auto hi = static_cast<std::uint8_t>(bytes[2 * i + 1]);
    out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
  }
  return out;
}

// The kernel's calls, except that opening `refused` fails with ENOSPC while `failing` is set;
// `on_refused` runs at each refusal (a callback arriving while the append fails).
class RefusingSyscalls final : public fs::Syscalls {
 public:
  std::filesystem::path refused;
  std::atomic<bool> failing{false};
  std::atomic<std::size_t> refusals{0};
  std::function<void()> on_refused;

  int open(const char* p, int f, mode_t m) override {
    if (failing.load() && refused == p) {
      ++refusals;
      if (on_refused) on_refused();
      errno = ENOSPC;
      return -1;
    }
    return real().open(p, f, m);
  }
  int openat(int dir, const char* name, int flags, mode_t mode) override {
    return real().openat(dir, name, flags, mode);
  }
  ssize_t read(int fd, void* b, size_t n) override { return real().read(fd, b, n); }
  ssize_t write(int fd, const void* b, size_t n) override { return real().write(fd, b, n); }
  int fstat(int fd, struct stat* st) override { return real().fstat(fd, st); }
  int lstat(const char* p, struct stat* st) override { return real().lstat(p, st); }
  int fsync(int fd) override { return real().fsync(fd); }
  int fchmod(int fd, mode_t m) override { return real().fchmod(fd, m); }
  int mkdir(const char* p, mode_t m) override { return real().mkdir(p, m); }
  int renameat(int a, const char* b, int c, const char* d) override { return real().renameat(a, b, c, d); }
  int unlinkat(int d, const char* n, int f) override { return real().unlinkat(d, n, f); }
  int close(int fd) override { return real().close(fd); }

 private:
  static fs::Syscalls& real() { return fs::system_calls(); }
};

class RecordingSink final : public MeetingSampleSink {
 public:
  struct Entry {
    std::string track;
    std::vector<std::int16_t> samples;
    std::string thread;
  };
  void try_queue_meeting_samples(std::vector<std::int16_t> samples, std::string_view track_name) override {
    std::lock_guard guard(mu_);
    entries_.push_back({std::string(track_name), std::move(samples), runtime::current_thread_name()});
  }
  std::vector<Entry> entries() {
    std::lock_guard guard(mu_);
    return entries_;
  }
  std::vector<std::int16_t> joined() {
    std::vector<std::int16_t> out;
    for (const auto& e : entries()) out.insert(out.end(), e.samples.begin(), e.samples.end());
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<Entry> entries_;
};

// The values one capture session shares with its checkpoint thread.
struct Recording {
  zarn::testing::TempDir dir{"zarn-checkpoint"};
  meeting_storage::MeetingRecoverySession session{
      .session_id = "meet_20260101T000000Z_1_1",
      .session_dir = dir.path(),
      .metadata_path = dir / "metadata.json",
      .mic_pcm_path = dir / "mic.pcm",
      .system_pcm_path = dir / "system.pcm",
      .config = std::nullopt,
      .mic_sample_rate = 48000,
      .system_sample_rate = 48000,
  };
  SharedPcm mic = make_shared_pcm(kScratchSamples);
  SharedPcm system = make_shared_pcm(kScratchSamples);
  SharedMillis mic_last_callback_ms = std::make_shared<std::atomic<std::uint64_t>>(0);
  SharedFlag mic_stream_error = std::make_shared<std::atomic<bool>>(false);
  SharedFlag system_capture_error = std::make_shared<std::atomic<bool>>(false);
  SharedFlag paused = std::make_shared<std::atomic<bool>>(false);
  SharedPeak system_peak = std::make_shared<std::atomic<std::uint16_t>>(0);
  std::shared_ptr<RecordingSink> mic_sink = std::make_shared<RecordingSink>();
  std::shared_ptr<RecordingSink> system_sink = std::make_shared<RecordingSink>();

  // A capture callback: the bounded append under the buffer's lock.
  static void deliver(PcmBuffer& buffer, std::span<const std::int16_t> batch, std::atomic<bool>& overflow) {
    std::lock_guard guard(buffer.mu);
    (void)buffer.append_locked(batch, overflow);
  }
};

}  // namespace zarn::meeting_checkpoint::testing
