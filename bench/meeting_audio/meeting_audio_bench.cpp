// The meeting writers beside opusenc on the same hour of audio, and the voice-processing unit's
// CPU per second of audio.
//   "x_realtime": seconds of audio encoded per second of one core's CPU time (ours: the writer
//     alone, on this thread; opusenc: its whole run in a child, which reads as it encodes).
//   "x_vs_opusenc": ours over opusenc's.
//   "cpu_percent": the voice-processing unit's CPU time per second of audio, in percent of one
//     core (the goal: under 5), with a simulated microphone and monitor at 10 times real time.
// opusenc runs with the writers' settings, taken from their constants: mono 24 kbit/s VoIP from the
// same 48 kHz input, which ours resamples to 16 kHz and encodes there; opusenc encodes at 48 kHz
// whatever it reads, so it is held to the wideband that a 16 kHz encoder codes (its maximum
// bandwidth, OPUS_SET_MAX_BANDWIDTH(OPUS_BANDWIDTH_WIDEBAND): --set-ctl-int 4004=1103), and both
// code the same 8 kHz of the same signal. Stereo is 48 kbit/s general audio at the writer's
// complexity. Both are constrained VBR (libopus's default, which the writers keep; opusenc's own
// is unconstrained) in 20 ms frames, the mono tracks at libopus's default complexity, 9 (opusenc's
// own is 10). For stereo opusenc reads the very samples the writer encodes, the two tracks
// interleaved (an input with both channels alike is cheaper to encode and flattered opusenc).

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "base/logging/log.hpp"
#include "meeting_audio/meeting_audio.hpp"
#include "platform/audio/simulated_audio_system.hpp"
#include "platform/audio/voice_processing_unit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zarn;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint64_t kSeconds = 3600;

double thread_cpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}
double process_cpu() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}
double children_cpu() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// An hour of speech-like audio (moving tones under noise, with pauses), written once per run and
// removed at its end.
fs::path speech_file(const std::string& name, double pitch) {
  const auto path = fs::temp_directory_path() / ("zarn-bench-" + name + ".pcm");
  if (fs::exists(path) && fs::file_size(path) == kSeconds * kRate * 2) return path;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0, 0.01);
  std::vector<std::int16_t> chunk(kRate);
  for (std::uint64_t s = 0; s < kSeconds; ++s) {
    for (std::uint32_t i = 0; i < kRate; ++i) {
      const double t = s + static_cast<double>(i) / kRate;
      const double env = std::fmod(t, 2.0) < 1.6 ? 1.0 : 0.05;
      const double v = env * 0.3 * std::sin(2 * M_PI * (pitch + 40 * std::sin(t)) * t) + noise(rng);
      chunk[i] = static_cast<std::int16_t>(std::clamp(v, -1.0, 1.0) * 32767);
    }
    out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size() * 2));
  }
  return path;
}

// The two tracks interleaved, left the microphone and right the system audio: what the stereo
// writer encodes, for opusenc to encode the same.
fs::path interleaved_file(const fs::path& left, const fs::path& right) {
  const auto path = fs::temp_directory_path() / "zarn-bench-both.pcm";
  if (fs::exists(path) && fs::file_size(path) == 2 * fs::file_size(left)) return path;
  std::ifstream l(left, std::ios::binary), r(right, std::ios::binary);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<std::int16_t> a(kRate), b(kRate), both(2 * kRate);
  while (l.read(reinterpret_cast<char*>(a.data()), kRate * 2) &&
         r.read(reinterpret_cast<char*>(b.data()), kRate * 2)) {
    for (std::uint32_t i = 0; i < kRate; ++i) {
      both[2 * i] = a[i];
      both[2 * i + 1] = b[i];
    }
    out.write(reinterpret_cast<const char*>(both.data()), static_cast<std::streamsize>(both.size() * 2));
  }
  return path;
}

// opusenc's --bitrate is in kbit/s.
std::string kbits(std::int32_t bits_per_second) { return std::to_string(bits_per_second / 1000); }

double opusenc_seconds(const std::vector<std::string>& args) {
  std::string cmd = "opusenc --quiet";
  for (const auto& a : args) cmd += " " + a;
  cmd += " >/dev/null 2>&1";
  const double before = children_cpu();
  if (std::system(cmd.c_str()) != 0) return 0;
  return children_cpu() - before;
}

void BM_MonoMeetingHour(benchmark::State& state) {
  const auto pcm = speech_file("mic", 180);
  const auto out = fs::temp_directory_path() / "zarn-bench-mono.opus";
  for (auto _ : state) {
    const double t0 = thread_cpu();
    auto written = meeting_audio::write_ogg_opus_from_pcm_file(pcm, kRate, out);
    const double ours = thread_cpu() - t0;
    if (!written) state.SkipWithError(written.error().c_str());
    const double theirs =
        opusenc_seconds({"--raw", "--raw-rate", std::to_string(kRate), "--raw-chan", "1", "--bitrate",
                         kbits(meeting_audio::kMonoBitrate), "--set-ctl-int", "4000=2048", "--set-ctl-int",
                         "4004=1103", "--cvbr", "--comp", "9", "--framesize", "20", pcm.string(),
                         (fs::temp_directory_path() / "zarn-bench-mono-ref.opus").string()});
    state.counters["x_realtime"] = kSeconds / ours;
    state.counters["opusenc_x_realtime"] = theirs > 0 ? kSeconds / theirs : 0;
    state.counters["x_vs_opusenc"] = theirs > 0 ? theirs / ours : 0;
  }
}
BENCHMARK(BM_MonoMeetingHour)->Iterations(1)->Unit(benchmark::kSecond);

void BM_StereoMeetingHour(benchmark::State& state) {
  const auto mic = speech_file("mic", 180);
  const auto sys = speech_file("sys", 240);
  const auto both = interleaved_file(mic, sys);
  const auto out = fs::temp_directory_path() / "zarn-bench-stereo.opus";
  for (auto _ : state) {
    const double t0 = thread_cpu();
    auto written = meeting_audio::write_stereo_ogg_opus_from_pcm_files(mic, kRate, sys, kRate, 0, 0, out);
    const double ours = thread_cpu() - t0;
    if (!written) state.SkipWithError(written.error().c_str());
    const double theirs =
        opusenc_seconds({"--raw", "--raw-rate", std::to_string(meeting_audio::kStereoRate), "--raw-chan", "2",
                         "--bitrate", kbits(meeting_audio::kStereoBitrate), "--cvbr", "--comp",
                         std::to_string(meeting_audio::kStereoComplexity), "--framesize", "20", both.string(),
                         (fs::temp_directory_path() / "zarn-bench-stereo-ref.opus").string()});
    state.counters["x_realtime"] = kSeconds / ours;
    state.counters["opusenc_x_realtime"] = theirs > 0 ? kSeconds / theirs : 0;
    state.counters["x_vs_opusenc"] = theirs > 0 ? theirs / ours : 0;
  }
}
BENCHMARK(BM_StereoMeetingHour)->Iterations(1)->Unit(benchmark::kSecond);

// The unit over a simulated microphone and monitor running at 10 times real time, for 60 s of
// audio; the simulated system's own generation is measured alone first and taken off.
void BM_VoiceProcessingCpu(benchmark::State& state) {
  constexpr double kSpeed = 10;
  constexpr double kAudioSeconds = 60;
  auto run = [&](bool with_unit) {
    audio::SimulatedAudioSystem system;
    audio::SimulatedDevice mic;
    mic.key = "mic";
    mic.name = "Mic";
    mic.config = {1, kRate, audio::SampleFormat::I16};
    mic.speed = kSpeed;
    mic.signal = [](std::uint64_t i, unsigned) { return 0.3f * std::sin(i * 0.05f) * ((i / 24000) % 2); };
    auto monitor = mic;
    monitor.key = "out.monitor";
    monitor.monitor = true;
    monitor.signal = [](std::uint64_t i, unsigned) {
      return 0.3f * std::sin(i * 0.031f) * ((i / 36000) % 2);
    };
    system.add_device(mic);
    system.add_device(monitor);
    system.set_default_from_outside("mic");
    system.set_default_monitor("out.monitor");
    const double t0 = process_cpu();
    std::unique_ptr<audio::VoiceProcessingUnit> unit;
    std::unique_ptr<audio::InputStream> plain;
    if (with_unit) {
      unit = audio::make_echo_cancelling_unit(system);
      (void)unit->bind_device("mic");
      (void)unit->set_input_callback([](std::uint32_t) { return 0; });
      (void)unit->initialize();
      (void)unit->start();
    } else {
      audio::StreamConfig c{1, kRate, audio::SampleFormat::I16, audio::BufferSize::Fixed, 480};
      plain = system.open_input("mic", c, [](const audio::InputBuffer&) {}, {}).value();
      (void)plain->play();
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(kAudioSeconds / kSpeed));
    unit.reset();
    plain.reset();
    return process_cpu() - t0;
  };
  for (auto _ : state) {
    const double base = run(false);
    const double with = run(true);
    state.counters["cpu_percent"] = 100.0 * std::max(0.0, with - base) / kAudioSeconds;
  }
}
BENCHMARK(BM_VoiceProcessingCpu)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  logging::set_max_level(logging::LevelFilter::Off);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // The hour-long inputs take about 1.4 GB of the shared temporary folder.
  std::error_code ec;
  for (const auto* name :
       {"mic.pcm", "sys.pcm", "both.pcm", "mono.opus", "stereo.opus", "mono-ref.opus", "stereo-ref.opus"})
    fs::remove(fs::temp_directory_path() / (std::string("zarn-bench-") + name), ec);
  return 0;
}
