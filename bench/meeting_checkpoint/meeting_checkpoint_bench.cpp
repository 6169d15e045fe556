// How long a capture callback waits for its track's buffer while checkpoint passes append to the
// PCM file, against a drain that keeps the lock through the file append, in the same run.
//   "wait_us_p99", "wait_us_max": the callback's wait for the lock with the checkpoint's passes
//     (the lock held only for the exchange of two lists; goal: the maximum under 100).
//   "locked_write_wait_us_p99", "locked_write_wait_us_max": the same with the baseline drain.
//   "x_vs_locked_write": the baseline's longest wait over the checkpoint's (above 1: the exchange
//     keeps the disk out of the callback's way). Most callbacks meet no pass at all, so the
//     longest wait, not the p99, is the one a pass causes.
// The callbacks run at ten times real time (480 samples every 1 ms) and a pass comes every 25 ms,
// so each pass moves what 250 ms of a real meeting would hold.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/fs/syscalls.hpp"
#include "base/logging/log.hpp"
#include "base/runtime/clock.hpp"
#include "meeting_checkpoint/bounded_pcm.hpp"
#include "meeting_checkpoint/checkpoint_thread.hpp"
#include "meeting_storage/files.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace zarn;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kPasses = 200;

struct Waits {
  double p99_us = 0;
  double max_us = 0;
};

// Callbacks on their own thread while `pass` runs every 25 ms on this one; each callback's wait
// for the lock, in microseconds.
Waits measure(const std::function<void(meeting_checkpoint::PcmBuffer&)>& pass) {
  meeting_checkpoint::PcmBuffer buffer;
  buffer.samples.reserve(meeting_checkpoint::kScratchSamples);
  std::atomic<bool> done{false};
  std::atomic<bool> overflow{false};
  std::vector<double> waits;
  waits.reserve(kPasses * 30);
  std::thread callbacks([&] {
    const std::vector<std::int16_t> batch(480, 1000);
    auto next = Clock::now();
    while (!done.load()) {
      const auto asked = Clock::now();
      std::unique_lock guard(buffer.mu);
      waits.push_back(std::chrono::duration<double, std::micro>(Clock::now() - asked).count());
      (void)buffer.append_locked(batch, overflow);
      guard.unlock();
      next += 1ms;
      std::this_thread::sleep_until(next);
    }
  });
  auto next = Clock::now();
  for (int i = 0; i < kPasses; ++i) {
    next += 25ms;
    std::this_thread::sleep_until(next);
    pass(buffer);
  }
  done = true;
  callbacks.join();
  std::sort(waits.begin(), waits.end());
  return {waits[waits.size() * 99 / 100], waits.back()};
}

void BM_CallbackWaitDuringCheckpointPasses(benchmark::State& state) {
  logging::set_max_level(logging::LevelFilter::Warn);
  const stdfs::path dir = stdfs::temp_directory_path() / "zarn-bench-meeting-checkpoint";
  stdfs::remove_all(dir);
  stdfs::create_directories(dir);
  const stdfs::path path = dir / "mic.pcm";
  Waits checkpoint;
  Waits locked_write;
  for (auto _ : state) {
    meeting_checkpoint::TrackScratch scratch(runtime::system_clock());
    std::atomic<bool> overflow{false};
    checkpoint = measure([&](meeting_checkpoint::PcmBuffer& buffer) {
      (void)meeting_checkpoint::flush_buffer_to_pcm_file(buffer, path, "mic", nullptr, nullptr, scratch,
                                                         overflow, fs::system_calls(),
                                                         meeting_checkpoint::FinalPass::No);
    });
    meeting_storage::PcmFlushSchedule flush(runtime::system_clock());
    locked_write = measure([&](meeting_checkpoint::PcmBuffer& buffer) {
      std::lock_guard guard(buffer.mu);
      (void)meeting_storage::append_pcm_samples(path, buffer.samples, fs::system_calls(), flush.next());
      buffer.samples.clear();
    });
  }
  stdfs::remove_all(dir);
  state.counters["wait_us_p99"] = checkpoint.p99_us;
  state.counters["wait_us_max"] = checkpoint.max_us;
  state.counters["locked_write_wait_us_p99"] = locked_write.p99_us;
  state.counters["locked_write_wait_us_max"] = locked_write.max_us;
  state.counters["x_vs_locked_write"] = locked_write.max_us / std::max(checkpoint.max_us, 1e-3);
}

}  // namespace

BENCHMARK(BM_CallbackWaitDuringCheckpointPasses)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
