// Resident memory of a recording's checkpoint path over a long meeting: both tracks delivered by a
// feeder thread in 10 ms callbacks at 8 times real time into their bounded buffers, the checkpoint
// thread moving them to the raw files every 250 ms. The capture session and the realtime uploads
// are not part of this process.
//   "growth_after_5min_mb": resident memory at the end over the resident memory once the first
//     5 minutes of the meeting were recorded (goal: under 5).
//   "x_vs_first_5min": the same as a ratio (1.0 is flat).
//   "rss_at_5min_mb", "rss_end_mb", "meeting_minutes".
// ZARN_BENCH_MEETING_MINUTES sets the meeting's length (default 20; 120 for the goal, 15 minutes
// of wall time); ZARN_BENCH_SPEED the multiple of real time (default 8, 1 for once at real time).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "base/fs/syscalls.hpp"
#include "base/logging/log.hpp"
#include "base/runtime/clock.hpp"
#include "meeting_checkpoint/bounded_pcm.hpp"
#include "meeting_checkpoint/checkpoint_thread.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace zarn;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kCallback = 480;  // 10 ms

std::uint64_t env_or(const char* name, std::uint64_t fallback) {
  const char* s = std::getenv(name);
  return s != nullptr && std::atoi(s) > 0 ? static_cast<std::uint64_t>(std::atoi(s)) : fallback;
}

double resident_mb() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void BM_RecordingMemoryOverALongMeeting(benchmark::State& state) {
  logging::set_max_level(logging::LevelFilter::Warn);
  const std::uint64_t minutes = env_or("ZARN_BENCH_MEETING_MINUTES", 20);
  const std::uint64_t speed = env_or("ZARN_BENCH_SPEED", 8);
  const stdfs::path dir =
      stdfs::temp_directory_path() / ("zarn-bench-recording-memory-" + std::to_string(::getpid()));
  double at_5min = 0, at_end = 0;
  for (auto _ : state) {
    stdfs::remove_all(dir);
    stdfs::create_directories(dir);
    meeting_storage::MeetingRecoverySession session{
        .session_id = "meet_20260101T000000Z_1_1",
        .session_dir = dir,
        .metadata_path = dir / "metadata.json",
        .mic_pcm_path = dir / "mic.pcm",
        .system_pcm_path = dir / "system.pcm",
        .config = std::nullopt,
        .mic_sample_rate = kRate,
        .system_sample_rate = kRate,
    };
    auto mic = meeting_checkpoint::make_shared_pcm(meeting_checkpoint::kScratchSamples);
    auto system = meeting_checkpoint::make_shared_pcm(meeting_checkpoint::kScratchSamples);
    auto last_callback = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto mic_error = std::make_shared<std::atomic<bool>>(false);
    auto system_error = std::make_shared<std::atomic<bool>>(false);
    auto paused = std::make_shared<std::atomic<bool>>(false);
    auto peak = std::make_shared<std::atomic<std::uint16_t>>(0);
    auto [sender, receiver] = meeting_checkpoint::checkpoint_stop_channel();
    auto thread = meeting_checkpoint::spawn_checkpoint_thread(
        mic, system, session, receiver, last_callback, mic_error, system_error, paused, peak, nullptr,
        nullptr, {runtime::system_clock(), fs::system_calls()});
    if (!thread) {
      state.SkipWithError(thread.error().c_str());
      return;
    }
    // One callback per track every 10 ms of meeting time; speech-like levels so the peak moves.
    std::vector<std::int16_t> batch(kCallback);
    const auto period = std::chrono::microseconds(10'000 / speed);
    const std::uint64_t callbacks = minutes * 60 * 100;
    const std::uint64_t five_minutes = 5 * 60 * 100;
    auto next = Clock::now();
    for (std::uint64_t n = 0; n < callbacks; ++n) {
      for (std::size_t i = 0; i < kCallback; ++i)
        batch[i] = static_cast<std::int16_t>((n * kCallback + i) % 8000);
      for (auto* buffer : {mic.get(), system.get()}) {
        std::lock_guard guard(buffer->mu);
        (void)buffer->append_locked(batch, buffer == mic.get() ? *mic_error : *system_error);
      }
      last_callback->store(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          std::chrono::system_clock::now().time_since_epoch())
                                                          .count()));
      if (n + 1 == five_minutes) at_5min = resident_mb();
      next += period;
      std::this_thread::sleep_until(next);
    }
    at_end = resident_mb();
    sender.send();
    (void)thread->join();
    if (at_5min == 0) at_5min = at_end;
  }
  stdfs::remove_all(dir);
  state.counters["rss_at_5min_mb"] = at_5min;
  state.counters["rss_end_mb"] = at_end;
  state.counters["growth_after_5min_mb"] = at_end - at_5min;
  state.counters["x_vs_first_5min"] = at_end / at_5min;
  state.counters["meeting_minutes"] = static_cast<double>(minutes);
}
BENCHMARK(BM_RecordingMemoryOverALongMeeting)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
