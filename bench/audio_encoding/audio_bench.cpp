// Figures: "x_realtime" is seconds of audio encoded per second of one core's time. Read ours
// against opusenc's on the same input in the same run (the goal: at least as fast per core).
// "first_buffer_ms" is the time from opening a record stream to its first buffer.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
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

constexpr std::uint32_t kRate = 48000;
constexpr double kSeconds = 20;

// Speech-like input: two moving tones under noise, with pauses.
const std::vector<std::int16_t>& take() {
  static const auto samples = [] {
    std::vector<std::int16_t> s(static_cast<std::size_t>(kRate * kSeconds));
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0, 0.02);
    for (std::size_t i = 0; i < s.size(); ++i) {
      const double t = static_cast<double>(i) / kRate;
      const double env = std::fmod(t, 2.0) < 1.6 ? 1.0 : 0.05;
      const double v = env * (0.3 * std::sin(2 * M_PI * (180 + 40 * std::sin(t)) * t) +
                              0.1 * std::sin(2 * M_PI * 1200 * t)) +
                       noise(rng);
      s[i] = static_cast<std::int16_t>(std::clamp(v, -1.0, 1.0) * 32767);
    }
    return s;
  }();
  return samples;
}

fs::path work_dir() {
  static const fs::path dir = [] {
    char tmpl[] = "/tmp/zarn-bench-XXXXXX";
    return fs::path(mkdtemp(tmpl));
  }();
  return dir;
}

fs::path take_wav() {
  const auto path = work_dir() / "take.wav";
  if (fs::exists(path)) return path;
  const auto& s = take();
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
  u32(kRate);
  u32(kRate * 2);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(bytes);
  out.write(reinterpret_cast<const char*>(s.data()), bytes);
  return path;
}

void BM_take_encoding(benchmark::State& state) {
  logging::set_max_level(logging::LevelFilter::Off);
  const auto& s = take();
  for (auto _ : state) {
    auto path = audio_devices::encode_to_opus(s, kRate, work_dir() / "ours");
    if (!path) state.SkipWithError(path.error().c_str());
    benchmark::DoNotOptimize(path);
  }
  state.counters["x_realtime"] =
      benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_take_encoding)->Unit(benchmark::kMillisecond);  // CPU time: per core

// The child's CPU time is what counts per core: opusenc runs single-threaded, as we do.
void BM_opusenc_same_input(benchmark::State& state) {
  const auto wav = take_wav();
  const auto out = work_dir() / "opusenc.opus";
  double cpu = 0;
  for (auto _ : state) {
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    e2e::Child c;
    if (!c.start({"opusenc", "--quiet", "--bitrate", "24", "--speech", wav.string(), out.string()}, {},
                 false)) {
      state.SkipWithError("opusenc did not start");
      break;
    }
    c.wait(std::chrono::seconds(60));
    getrusage(RUSAGE_CHILDREN, &after);
    auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    cpu += secs(after.ru_utime) - secs(before.ru_utime) + secs(after.ru_stime) - secs(before.ru_stime);
  }
  state.counters["x_realtime_cpu"] = kSeconds * static_cast<double>(state.iterations()) / cpu;
}
BENCHMARK(BM_opusenc_same_input)->Unit(benchmark::kMillisecond)->UseRealTime();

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
