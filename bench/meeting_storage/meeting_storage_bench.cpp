// A stop's storage work on a long meeting whose two raw tracks (48 kHz) are on disk already,
// against the same three encodings run one after the other in the same run.
//   "finalize_s": wall time of the whole finalisation.
//   "encode_s", "persist_s": its split: up to the last encoding's flush, then the copies into
//     meeting-audio with their flushes, the manifest rewrites and the clean-up.
//   "x_vs_sequential": the sequential encodings' wall time over the finalisation's (above 1: the
//     side-by-side encodings more than pay for the durability work); "seq_mono_s" and
//     "seq_stereo_s" split that baseline into the two mono tracks and the stereo file.
// And the whole storage work of the stop on the same meeting, from its start to the
// "meeting-job-changed" that announces the job (the transcripts already in hand, as with a service
// that answers at once):
//   "stop_to_job_changed_s": the goal for 60 minutes: at most 10 on 2 cores (taskset -c 0,1);
//     "goal_s" says it beside the figure, and "x_goal" is the figure over it (at most 1 to meet it);
//   "stop_cpu_s": the CPU time all the process's threads spent in it, which a loaded machine
//     stretches less than the wall time: over 2 it bounds the stop on 2 cores of its own;
//   "x_vs_sequential": as above, the sequential encodings over the stop's wall time.
// Both tracks are speech-like (a formant-shaped voice in syllables and phrases, see SpeechLike),
// both talkers at once, the heavier case for the encoders. ZARN_BENCH_SECONDS sets the meeting's
// length: 300 by default, 3600 for the goal.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/db/db.hpp"
#include "base/logging/log.hpp"
#include "base/runtime/clock.hpp"
#include "meeting_audio/meeting_audio.hpp"
#include "meeting_jobs/schema.hpp"
#include "meeting_jobs/store.hpp"
#include "meeting_storage/files.hpp"
#include "meeting_storage/storage.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace zarn;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRate = 48000;
// Stop to job for an hour-long meeting on 2 cores.
constexpr double kStopGoalSeconds = 10;

std::uint64_t meeting_seconds() {
  const char* s = std::getenv("ZARN_BENCH_SECONDS");
  return s != nullptr && std::atoi(s) > 0 ? static_cast<std::uint64_t>(std::atoi(s)) : 300;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// User and system time of every thread of the process so far.
double process_cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

// Speech-like audio: a voice whose pitch drifts, its harmonics shaped by three formants that move
// from vowel to vowel, syllables of about a fifth of a second that open on a hiss, phrases with
// pauses between them, over a faint room noise. The encoders treat a pure tone unlike speech
// (through opusenc a tone cost less than this in general-audio coding and more in wideband VoIP
// coding), so a tone says little about what a meeting costs.
class SpeechLike {
 public:
  SpeechLike(double pitch_hz, std::uint32_t seed) : pitch_(pitch_hz), noise_state_(seed) {
    for (std::size_t v = 0; v < kVowels.size(); ++v) gain_[v] = 1.0 / rms_of_vowel(v);
  }

  std::int16_t next() {
    const std::uint64_t n = n_++;
    const double t = static_cast<double>(n) / kRate;
    const std::uint64_t in_phrase = n % kPhrase;
    const std::uint64_t syllable = n / kSyllable;
    const std::uint64_t in_syllable = n % kSyllable;
    if (in_syllable == 0) {
      last_vowel_ = vowel_;
      vowel_ = (vowel_ * 5 + 3 + syllable) % kVowels.size();
    }
    if (n % kBlock == 0) tune(in_syllable);

    // The glottis: a pulse at each period, its pitch gliding within a phrase.
    const double f0 =
        pitch_ * (1 + 0.12 * std::sin(2 * M_PI * 0.4 * t) + 0.05 * std::sin(2 * M_PI * 2.3 * t));
    phase_ += f0 / kRate;
    double source = 0;
    if (phase_ >= 1) {
      phase_ -= 1;
      source = 1;
    }
    double voice = source;
    for (auto& f : formants_) voice = f.step(voice);
    voice *= gain_now_;

    const double white = noise();
    const double hiss = in_syllable < kRate / 25 ? 0.05 * (white - last_white_) : 0;
    last_white_ = white;
    const bool speaking = in_phrase < kPhrase - kPause;
    const double pos = static_cast<double>(in_syllable) / kSyllable;
    const double shape = pos < 0.15 ? 0.5 - 0.5 * std::cos(M_PI * pos / 0.15)
                                    : (pos > 0.75 ? 0.5 + 0.5 * std::cos(M_PI * (pos - 0.75) / 0.25) : 1.0);
    const double v = (speaking ? 0.25 * shape * voice + hiss * shape : 0) + 0.003 * noise();
    return static_cast<std::int16_t>(std::clamp(v, -1.0, 1.0) * 32767);
  }

 private:
  static constexpr std::uint64_t kSyllable = kRate / 5;    // 200 ms
  static constexpr std::uint64_t kPhrase = kRate * 3;      // 3 s, of which
  static constexpr std::uint64_t kPause = kRate * 7 / 10;  // the last 0.7 s are quiet
  static constexpr std::uint64_t kBlock = kRate / 100;     // formants move every 10 ms
  struct Vowel {
    double f1, f2, f3;
  };
  static constexpr std::array<Vowel, 6> kVowels{{{730, 1090, 2440},
                                                 {270, 2290, 3010},
                                                 {530, 1840, 2480},
                                                 {570, 840, 2410},
                                                 {300, 870, 2240},
                                                 {660, 1720, 2410}}};

  // A two-pole resonance at `hz`, unit gain at 0 Hz.
  struct Resonator {
    double a1 = 0, a2 = 0, g = 1, y1 = 0, y2 = 0;
    void set(double hz, double bandwidth_hz) {
      const double r = std::exp(-M_PI * bandwidth_hz / kRate);
      a1 = 2 * r * std::cos(2 * M_PI * hz / kRate);
      a2 = -r * r;
      g = 1 - a1 - a2;
    }
    double step(double x) {
      const double y = g * x + a1 * y1 + a2 * y2;
      y2 = y1;
      y1 = y;
      return y;
    }
  };

  // From the last vowel's formants to this one's over the syllable's first 40 ms.
  void tune(std::uint64_t in_syllable) {
    const double k = std::min(1.0, static_cast<double>(in_syllable) / (kRate / 25.0));
    const Vowel& to = kVowels[vowel_];
    const Vowel& from = kVowels[last_vowel_];
    auto mix = [k](double a, double b) { return a + (b - a) * k; };
    formants_[0].set(mix(from.f1, to.f1), 80);
    formants_[1].set(mix(from.f2, to.f2), 100);
    formants_[2].set(mix(from.f3, to.f3), 120);
    gain_now_ = mix(gain_[last_vowel_], gain_[vowel_]);
  }

  // The voice's level on one vowel, to even the vowels out.
  double rms_of_vowel(std::size_t vowel) const {
    std::array<Resonator, 3> f;
    f[0].set(kVowels[vowel].f1, 80);
    f[1].set(kVowels[vowel].f2, 100);
    f[2].set(kVowels[vowel].f3, 120);
    double sum = 0, phase = 0;
    const std::uint32_t samples = kRate / 5;
    for (std::uint32_t i = 0; i < samples; ++i) {
      phase += pitch_ / kRate;
      double x = 0;
      if (phase >= 1) {
        phase -= 1;
        x = 1;
      }
      for (auto& r : f) x = r.step(x);
      sum += x * x;
    }
    return std::sqrt(sum / samples) * 4;  // peaks stay near four times the level
  }

  // Uniform in [-1, 1).
  double noise() {
    noise_state_ = noise_state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(noise_state_ >> 11) / static_cast<double>(1ULL << 52) - 1;
  }

  double pitch_;
  std::uint64_t noise_state_;
  std::uint64_t n_ = 0;
  std::size_t vowel_ = 0, last_vowel_ = 0;
  double phase_ = 0, last_white_ = 0, gain_now_ = 1;
  std::array<double, kVowels.size()> gain_{};
  std::array<Resonator, 3> formants_{};
};

// A raw track of `seconds` of one talker, written a second at a time.
void write_track(const stdfs::path& path, double pitch_hz, std::uint32_t seed, std::uint64_t seconds) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  SpeechLike voice(pitch_hz, seed);
  std::vector<std::int16_t> block(kRate);
  for (std::uint64_t s = 0; s < seconds; ++s) {
    for (auto& sample : block) sample = voice.next();
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 2));
  }
}

struct Folders {
  stdfs::path root = stdfs::temp_directory_path() / "zarn-bench-meeting-storage";
  stdfs::path data = root / "data";
  stdfs::path temp = root / "tmp" / "zarn";
  stdfs::path pcm = root / "pcm";
};

// Two raw tracks of the meeting on disk and a job store over a data folder with the schema.
struct World {
  World() {
    stdfs::remove_all(f.root);
    stdfs::create_directories(f.pcm);
    stdfs::create_directories(f.data);
    write_track(f.pcm / "mic.pcm", 120, 1, seconds);
    write_track(f.pcm / "system.pcm", 210, 2, seconds);
    auto conn = db::open_connection(f.data);
    const db::Migration steps[] = {db::schema_v1_migration(), meeting_jobs::schema_migration()};
    ok = conn && db::migrate(*conn, steps);
  }
  ~World() { stdfs::remove_all(f.root); }

  meeting_jobs::JobPaths paths() const {
    meeting_jobs::JobPaths p{f.data, f.root / "tmp", f.root / "Downloads"};
    p.recording_dir = f.temp;
    return p;
  }
  // The baseline: the three encodings one after the other; the two mono ones' share in `mono_s`.
  double sequential_encodings(double& mono_s) const {
    const auto b0 = Clock::now();
    (void)meeting_audio::write_ogg_opus_from_pcm_file(f.pcm / "mic.pcm", kRate, f.root / "b_mic.opus");
    (void)meeting_audio::write_ogg_opus_from_pcm_file(f.pcm / "system.pcm", kRate, f.root / "b_system.opus");
    mono_s = seconds_since(b0);
    (void)meeting_audio::write_stereo_ogg_opus_from_pcm_files(f.pcm / "mic.pcm", kRate, f.pcm / "system.pcm",
                                                              kRate, 0, 0, f.root / "b_stereo.opus");
    return seconds_since(b0);
  }
  // A recording session of `storage` holding the two raw tracks.
  Result<meeting_storage::MeetingRecoverySession> session(
      meeting_storage::MeetingStorage& storage, meeting_types::MeetingRecordingConfig config) const {
    auto made = TRY(storage.create_with_config(kRate, kRate, std::move(config)));
    stdfs::copy_file(f.pcm / "mic.pcm", made.mic_pcm_path, stdfs::copy_options::overwrite_existing);
    stdfs::copy_file(f.pcm / "system.pcm", made.system_pcm_path, stdfs::copy_options::overwrite_existing);
    return made;
  }

  Folders f;
  std::uint64_t seconds = meeting_seconds();
  bool ok = false;
};

void BM_FinalizeHourLongMeeting(benchmark::State& state) {
  logging::set_max_level(logging::LevelFilter::Warn);
  World w;
  if (!w.ok) {
    state.SkipWithError("no database");
    return;
  }
  meeting_jobs::JobStore jobs(w.paths(), runtime::system_clock(), {});

  double finalize_s = 0, encode_s = 0, sequential_s = 0, mono_s = 0;
  for (auto _ : state) {
    state.PauseTiming();
    sequential_s = w.sequential_encodings(mono_s);
    Clock::time_point start;
    Clock::time_point encoded;
    bool persisting = false;
    meeting_storage::MeetingStorage storage({w.f.temp, w.f.data}, jobs, runtime::system_clock(),
                                            fs::system_calls(), [&](std::string_view step) {
                                              if (!persisting && step.starts_with("copy ")) {
                                                persisting = true;
                                                encoded = Clock::now();
                                              }
                                            });
    auto session = w.session(storage, {});
    if (!session) {
      state.SkipWithError(session.error().c_str());
      return;
    }
    state.ResumeTiming();
    start = Clock::now();
    auto audio = storage.finalize(*session, {.app_data_dir = w.f.data, .duration_ms = w.seconds * 1000});
    finalize_s = seconds_since(start);
    if (!audio) {
      state.SkipWithError(audio.error().c_str());
      return;
    }
    encode_s = std::chrono::duration<double>(encoded - start).count();
  }
  state.counters["finalize_s"] = finalize_s;
  state.counters["encode_s"] = encode_s;
  state.counters["persist_s"] = finalize_s - encode_s;
  state.counters["x_vs_sequential"] = sequential_s / finalize_s;
  state.counters["seq_mono_s"] = mono_s;
  state.counters["seq_stereo_s"] = sequential_s - mono_s;
}
BENCHMARK(BM_FinalizeHourLongMeeting)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_StopToJobChanged(benchmark::State& state) {
  logging::set_max_level(logging::LevelFilter::Warn);
  World w;
  if (!w.ok) {
    state.SkipWithError("no database");
    return;
  }
  std::optional<Clock::time_point> announced;
  meeting_jobs::JobStore jobs(w.paths(), runtime::system_clock(),
                              [&](json::EventMessage event) -> Result<void> {
                                if (event.name() == "meeting-job-changed" && !announced)
                                  announced = Clock::now();
                                return {};
                              });

  double stop_s = 0, stop_cpu_s = 0, sequential_s = 0, mono_s = 0;
  for (auto _ : state) {
    state.PauseTiming();
    sequential_s = w.sequential_encodings(mono_s);
    meeting_storage::MeetingStorage storage({w.f.temp, w.f.data}, jobs, runtime::system_clock());
    meeting_types::MeetingRecordingConfig config;
    config.workspace_id = "ws-1";
    config.title = "Weekly";
    config.owner_identity = "owner@example.com";
    auto session = w.session(storage, std::move(config));
    if (!session) {
      state.SkipWithError(session.error().c_str());
      return;
    }
    announced.reset();
    state.ResumeTiming();
    const auto start = Clock::now();
    const double cpu_start = process_cpu_seconds();
    auto stopped =
        storage.store_stopped_meeting(*session, {.app_data_dir = w.f.data, .duration_ms = w.seconds * 1000},
                                      meeting_types::MeetingRecordingResult{});
    if (!stopped || !announced) {
      state.SkipWithError(stopped ? "no meeting-job-changed" : stopped.error().c_str());
      return;
    }
    stop_s = std::chrono::duration<double>(*announced - start).count();
    stop_cpu_s = process_cpu_seconds() - cpu_start;
  }
  state.counters["stop_to_job_changed_s"] = stop_s;
  state.counters["stop_cpu_s"] = stop_cpu_s;
  state.counters["x_vs_sequential"] = sequential_s / stop_s;
  state.counters["meeting_minutes"] = static_cast<double>(w.seconds) / 60.0;
  state.counters["goal_s"] = kStopGoalSeconds;
  state.counters["x_goal"] = stop_s / kStopGoalSeconds;
}
BENCHMARK(BM_StopToJobChanged)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
