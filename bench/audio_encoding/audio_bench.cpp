// Figures: "x_realtime" is seconds of audio encoded per second of one core's time.
// "x_vs_opusenc" on our rows is that figure over opusenc's on the same input (written as a WAV at
// the same rate), both timed beside each other in this run as the best of a few passes of one
// core's time (the goal: at least 1, as fast per core). The 44.1 kHz row includes our resampling
// to 48 kHz, which opusenc does too; at 16 kHz we encode at 16 kHz while opusenc still resamples
// to 48 kHz, so that row favours us. "first_buffer_ms" is the time from opening a record stream
// on a private sound server to its first buffer.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>

#include "audio_devices/take_encoding.hpp"
#include "base/logging/log.hpp"
#include "platform/audio/pulse_audio_system.hpp"
#include "support/process.hpp"
#include "support/pulse_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zarn;

constexpr double kSeconds = 20;

// Speech-like input: two moving tones under noise, with pauses.
std::vector<std::int16_t> make_take(std::uint32_t rate) {
  std::vector<std::int16_t> s(static_cast<std::size_t>(rate * kSeconds));
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0, 0.02);
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const double env = std::fmod(t, 2.0) < 1.6 ? 1.0 : 0.05;
    const double v = env * (0.3 * std::sin(2 * M_PI * (180 + 40 * std::sin(t)) * t) +
                            0.1 * std::sin(2 * M_PI * 1200 * t)) +
                     noise(rng);
    s[i] = static_cast<std::int16_t>(std::clamp(v, -1.0, 1.0) * 32767);
  }
  return s;
}

const std::vector<std::int16_t>& take(std::uint32_t rate) {
  static std::map<std::uint32_t, std::vector<std::int16_t>> takes;
  auto it = takes.find(rate);
  if (it == takes.end()) it = takes.emplace(rate, make_take(rate)).first;
  return it->second;
}

fs::path work_dir() {
  static const fs::path dir = [] {
    char tmpl[] = "/tmp/zarn-bench-XXXXXX";
    return fs::path(mkdtemp(tmpl));
  }();
  return dir;
}

fs::path take_wav(std::uint32_t rate) {
  const auto path = work_dir() / ("take-" + std::to_string(rate) + ".wav");
  if (fs::exists(path)) return path;
  const auto& s = take(rate);
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto bytes = static_cast<std::uint32_t>(s.size() * 2);
  out.write("RIFF", 4);
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(bytes);
  out.write(reinterpret_cast<const char*>(s.data()), bytes);
  return path;
}

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// One core's time for one encoding of the take; negative when it failed.
double ours_seconds(std::uint32_t rate) {
  const double t0 = thread_cpu_seconds();
  auto path = audio_devices::encode_to_opus(take(rate), rate, work_dir() / "ours");
  const double t = thread_cpu_seconds() - t0;
  return path ? t : -1;
}

// The child's CPU time is what counts per core: opusenc runs single-threaded, as we do.
double opusenc_seconds(std::uint32_t rate) {
  const auto wav = take_wav(rate);
  rusage before{}, after{};
  getrusage(RUSAGE_CHILDREN, &before);
  e2e::Child c;
  if (!c.start({"opusenc", "--quiet", "--bitrate", "24", "--speech", wav.string(),
                (work_dir() / "opusenc.opus").string()},
               {}, false))
    return -1;
  if (c.wait(std::chrono::seconds(60)).value_or(-1) != 0) return -1;
  getrusage(RUSAGE_CHILDREN, &after);
  auto secs = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return secs(after.ru_utime) - secs(before.ru_utime) + secs(after.ru_stime) - secs(before.ru_stime);
}

template <class Pass>
double best_of(int n, Pass pass) {
  double best = 1e9;
  for (int i = 0; i < n; ++i) {
    const double t = pass();
    if (t < 0) return -1;
    best = std::min(best, t);
  }
  return best;
}

void BM_take_encoding(benchmark::State& state) {
  logging::set_max_level(logging::LevelFilter::Off);
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  take(rate);
  for (auto _ : state) {
    auto path = audio_devices::encode_to_opus(take(rate), rate, work_dir() / "ours");
    if (!path) state.SkipWithError(path.error().c_str());
    benchmark::DoNotOptimize(path);
  }
  state.counters["x_realtime"] =
      benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  const double theirs = best_of(3, [rate] { return opusenc_seconds(rate); });
  const double ours = best_of(3, [rate] { return ours_seconds(rate); });
  if (theirs < 0 || ours <= 0) {
    state.SkipWithError("opusenc or our encoder failed on the take");
    return;
  }
  // Above 1: ours encodes faster per core than opusenc, both timed here, now.
  state.counters["x_vs_opusenc"] = theirs / ours;
  state.counters["opusenc_x_realtime"] = kSeconds / theirs;
}
BENCHMARK(BM_take_encoding)->Arg(48000)->Arg(44100)->Arg(16000)->Unit(benchmark::kMillisecond);  // CPU time

void BM_first_buffer_latency(benchmark::State& state) {
  static test::PulseServer server;
  if (!server.ready()) {
    state.SkipWithError("private PulseAudio did not start");
    return;
  }
  audio::PulseAudioSystem audio(server.address());
  double total_ms = 0;
  for (auto _ : state) {
    std::mutex mu;
    std::condition_variable cv;
    bool first = false;
    const auto t0 = std::chrono::steady_clock::now();
    auto stream = audio.open_input(
        "zmic", {1, 48000, audio::SampleFormat::I16, audio::BufferSize::Fixed, 960},
        [&](const audio::InputBuffer&) {
          std::lock_guard guard(mu);
          first = true;
          cv.notify_all();
        },
        nullptr);
    if (!stream || !(*stream)->play()) {
      state.SkipWithError("stream did not open");
      break;
    }
    std::unique_lock guard(mu);
    cv.wait_for(guard, std::chrono::seconds(3), [&] { return first; });
    total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["first_buffer_ms"] = total_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_first_buffer_latency)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
