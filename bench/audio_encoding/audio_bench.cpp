// Take encoding beside opusenc on the same WAV, written here. Both run as whole processes, each
// started from the same small launcher (bench_audio_encoding_run), and both figures are each
// child's own, from wait4: ours is bench_audio_encoding_probe, which reads the WAV into one buffer,
// as the actor hands the take over, then calls encode_to_opus; opusenc reads as it encodes.
//   "x_realtime": seconds of audio encoded per second of one core's time (user and system, the
//     whole run: start-up, reading the file and encoding). Best of 3 on the 20 s rows.
//   "x_vs_opusenc": ours over opusenc's (the goal: at least 1, as fast per core).
//   "peak_mb", "opusenc_peak_mb": each child's peak resident memory; "take_mb": the take buffer;
//   "over_take_mb": our peak beyond the buffer, the program's own code and libraries included
//     (the goal: at most 16).
// opusenc runs with our encoder's settings: application VoIP (--set-ctl-int 4000=2048, that is
// OPUS_SET_APPLICATION(OPUS_APPLICATION_VOIP)), 24 kbit/s constrained VBR (--bitrate 24 --cvbr:
// libopus's default mode, which we keep), 20 ms frames (--framesize 20), complexity 9 (--comp 9:
// libopus's default, which we keep; opusenc's own is 10), signal type left to the encoder. opusenc
// encodes every input at 48 kHz; we resample only rates Opus does not take, so both resample on
// the 44.1 kHz rows and the 16 kHz row favours us.
// "first_buffer_ms" is the time from opening a record stream on a private sound server to its
// first buffer.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>

#include "platform/audio/pulse_audio_system.hpp"
#include "support/process.hpp"
#include "support/pulse_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zarn;

// Speech-like input: two moving tones under noise, with pauses.
class Speech {
 public:
  explicit Speech(std::uint32_t rate) : rate_(rate) {}
  std::int16_t next() {
    const double t = static_cast<double>(i_++) / rate_;
    const double env = std::fmod(t, 2.0) < 1.6 ? 1.0 : 0.05;
    const double v = env * (0.3 * std::sin(2 * M_PI * (180 + 40 * std::sin(t)) * t) +
                            0.1 * std::sin(2 * M_PI * 1200 * t)) +
                     noise_(rng_);
    return static_cast<std::int16_t>(std::clamp(v, -1.0, 1.0) * 32767);
  }

 private:
  std::uint32_t rate_;
  std::uint64_t i_ = 0;
  std::mt19937 rng_{7};
  std::normal_distribution<double> noise_{0, 0.02};
};

fs::path work_dir() {
  static const fs::path dir = [] {
    char tmpl[] = "/tmp/zarn-bench-XXXXXX";
    return fs::path(mkdtemp(tmpl));
  }();
  return dir;
}

// A mono 16-bit WAV of the speech, written in blocks so that an hour is never held here.
fs::path take_wav(std::uint32_t rate, std::uint32_t seconds) {
  const auto path = work_dir() / ("take-" + std::to_string(rate) + "-" + std::to_string(seconds) + ".wav");
  if (fs::exists(path)) return path;
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const std::uint64_t samples = static_cast<std::uint64_t>(rate) * seconds;
  const auto bytes = static_cast<std::uint32_t>(samples * 2);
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
  Speech speech(rate);
  std::vector<std::int16_t> block(1 << 16);
  for (std::uint64_t done = 0; done < samples;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), samples - done));
    for (std::size_t i = 0; i < n; ++i) block[i] = speech.next();
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n * 2));
    done += n;
  }
  return path;
}

struct Run {
  double cpu_s = -1;  // negative when the child failed
  double peak_mb = 0;
};

// Runs `argv` to its end through the launcher, which reports the child's own usage; an hour's
// encoding takes well under ten minutes.
Run run_whole(std::vector<std::string> argv) {
  argv.insert(argv.begin(), ZARN_BENCH_WHOLE_RUN);
  e2e::Child c;
  Run run;
  if (!c.start(argv)) return run;
  const auto line = c.read_line(std::chrono::minutes(10));
  if (c.wait(std::chrono::minutes(10)).value_or(-1) != 0 || !line) return run;
  long peak_kb = 0;
  if (std::sscanf(line->c_str(), "%lf %ld", &run.cpu_s, &peak_kb) != 2) return Run{};
  run.peak_mb = static_cast<double>(peak_kb) / 1024.0;
  return run;
}

Run ours(const fs::path& wav) {
  const auto out = work_dir() / "ours";
  auto run = run_whole({ZARN_BENCH_ENCODE_PROBE, wav.string(), out.string()});
  fs::remove_all(out);
  return run;
}

Run opusenc(const fs::path& wav) {
  const auto out = work_dir() / "opusenc.opus";
  auto run = run_whole({"opusenc", "--quiet", "--set-ctl-int", "4000=2048", "--bitrate", "24", "--cvbr",
                        "--framesize", "20", "--comp", "9", wav.string(), out.string()});
  fs::remove(out);
  return run;
}

template <class Pass>
Run best_of(int n, Pass pass) {
  Run best{1e18, 0};
  for (int i = 0; i < n; ++i) {
    const Run r = pass();
    if (r.cpu_s < 0) return r;
    best.cpu_s = std::min(best.cpu_s, r.cpu_s);
    best.peak_mb = std::max(best.peak_mb, r.peak_mb);
  }
  return best;
}

void BM_take_encoding(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  const auto seconds = static_cast<std::uint32_t>(state.range(1));
  const int passes = seconds > 60 ? 1 : 3;
  const auto wav = take_wav(rate, seconds);
  Run mine, theirs;
  for (auto _ : state) {
    mine = best_of(passes, [&] { return ours(wav); });
    theirs = best_of(passes, [&] { return opusenc(wav); });
  }
  fs::remove(wav);
  if (mine.cpu_s <= 0 || theirs.cpu_s <= 0) {
    state.SkipWithError("opusenc or our encoder failed on the take");
    return;
  }
  const double take_mb = static_cast<double>(rate) * seconds * 2 / (1024.0 * 1024.0);
  state.counters["x_realtime"] = seconds / mine.cpu_s;
  state.counters["opusenc_x_realtime"] = seconds / theirs.cpu_s;
  // Above 1: ours encodes faster per core than opusenc, both timed here, now.
  state.counters["x_vs_opusenc"] = theirs.cpu_s / mine.cpu_s;
  state.counters["take_mb"] = take_mb;
  state.counters["peak_mb"] = mine.peak_mb;
  state.counters["over_take_mb"] = mine.peak_mb - take_mb;
  state.counters["opusenc_peak_mb"] = theirs.peak_mb;
}
BENCHMARK(BM_take_encoding)
    ->ArgNames({"rate", "seconds"})
    ->Args({48000, 20})
    ->Args({44100, 20})
    ->Args({16000, 20})
    ->Args({48000, 3600})
    ->Args({44100, 3600})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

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

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(work_dir(), ec);
  return 0;
}
