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
// And that stop with the meeting encoded while it recorded (BM_StopToJobEncodedWhileRecording,
// below), beside the stop above in the same run. All rows read the same speech-like tracks.
// ZARN_BENCH_SECONDS sets the meeting's length: 300 by default, 3600 for the goals.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
#include "meeting_storage/live_encoding.hpp"
#include "meeting_storage/storage.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace zarn;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRate = 48000;
// The stop's goal for a 60-minute meeting on 2 cores.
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

// Speech-like audio, one second at a time: a voice whose pitch wanders between 100 and 250 Hz
// with falling harmonics under a syllable envelope, noise bursts for the fricatives and a pause
// every seventh second. Pure tones are cheaper to encode than speech.
void write_track(const stdfs::path& path, double hz, std::uint64_t seconds) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<std::int16_t> block(kRate);
  std::uint32_t noise = static_cast<std::uint32_t>(hz);
  double phase = 0;
  for (std::uint64_t s = 0; s < seconds; ++s) {
    const bool pause = s % 7 == 6;
    for (std::uint32_t i = 0; i < kRate; ++i) {
      const double t = static_cast<double>(s * kRate + i) / kRate;
      const double pitch =
          hz * (0.6 + 0.4 * std::sin(2 * M_PI * 0.7 * t) + 0.1 * std::sin(2 * M_PI * 3.1 * t));
      phase += 2 * M_PI * pitch / kRate;
      double voiced = 0;
      for (int h = 1; h <= 8; ++h) voiced += std::sin(h * phase) / (h * h * 0.5 + 0.5);
      const double syllable = std::max(0.0, std::sin(2 * M_PI * 4.3 * t + std::sin(t)));
      noise = noise * 1664525u + 1013904223u;
      const double hiss =
          (static_cast<double>(noise >> 8) / (1u << 24) - 0.5) * (syllable < 0.2 ? 0.3 : 0.02);
      const double v = pause ? hiss * 0.05 : 0.25 * syllable * voiced + hiss;
      block[i] = static_cast<std::int16_t>(std::clamp(v, -1.0, 1.0) * 32767);
    }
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
    write_track(f.pcm / "mic.pcm", 220, seconds);
    write_track(f.pcm / "system.pcm", 330, seconds);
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

// Resident memory of the process in MB.
double rss_mb() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The same stop with the meeting encoded while it recorded: the raw tracks are appended as the
// checkpoint does, in 250 ms blocks, and the encoder catches up after every second of them (here
// on the bench's thread, to measure it); the stop then has the last block to write and encode.
//   "stop_to_job_changed_s", "goal_s", "x_goal", "stop_cpu_s": as above;
//   "recording_cpu_pct": the encoding's CPU time over the meeting's length, in % of one core:
//     what the recording costs on top of the capture;
//   "recording_rss_5min_mb", "recording_rss_end_mb": the process's resident memory after five
//     minutes of the meeting and at its end: flat when the encoding holds no more as it goes.
void BM_StopToJobEncodedWhileRecording(benchmark::State& state) {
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
  constexpr std::size_t kBlock = kRate / 4;
  double stop_s = 0, stop_cpu_s = 0, recording_cpu_s = 0, rss_5min = 0, rss_end = 0;
  for (auto _ : state) {
    state.PauseTiming();
    meeting_storage::MeetingStorage storage({w.f.temp, w.f.data}, jobs, runtime::system_clock());
    meeting_types::MeetingRecordingConfig config;
    config.workspace_id = "ws-1";
    config.title = "Weekly";
    config.owner_identity = "owner@example.com";
    auto session = storage.create_with_config(kRate, kRate, std::move(config));
    if (!session) {
      state.SkipWithError(session.error().c_str());
      return;
    }
    auto mic_committed = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto system_committed = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto live = meeting_storage::LiveMeetingEncoder::start(
        *session, mic_committed, system_committed,
        [] { return std::optional(std::pair<std::uint64_t, std::uint64_t>{0, 0}); },
        meeting_storage::LiveMeetingEncoder::Run::Manual);
    std::ifstream mic_in(w.f.pcm / "mic.pcm", std::ios::binary);
    std::ifstream system_in(w.f.pcm / "system.pcm", std::ios::binary);
    std::vector<std::int16_t> mic(kBlock), system(kBlock);
    const std::uint64_t blocks = w.seconds * 4;
    auto append_block = [&] {
      mic_in.read(reinterpret_cast<char*>(mic.data()), kBlock * 2);
      system_in.read(reinterpret_cast<char*>(system.data()), kBlock * 2);
      (void)meeting_storage::append_pcm_samples(session->mic_pcm_path, mic, fs::system_calls());
      mic_committed->fetch_add(kBlock);
      (void)meeting_storage::append_pcm_samples(session->system_pcm_path, system, fs::system_calls());
      system_committed->fetch_add(kBlock);
    };
    recording_cpu_s = 0;
    for (std::uint64_t b = 0; b + 1 < blocks; ++b) {
      append_block();
      if (b % 4 == 3) {
        const double cpu = process_cpu_seconds();
        live->catch_up();
        recording_cpu_s += process_cpu_seconds() - cpu;
      }
      if (b == std::min<std::uint64_t>(blocks - 2, 5 * 60 * 4)) rss_5min = rss_mb();
    }
    rss_end = rss_mb();
    announced.reset();
    state.ResumeTiming();
    const auto start = Clock::now();
    const double cpu_start = process_cpu_seconds();
    append_block();  // what the checkpoint's last pass writes
    auto stopped = storage.store_stopped_meeting(
        *session, {.app_data_dir = w.f.data, .live = live.get(), .duration_ms = w.seconds * 1000},
        meeting_types::MeetingRecordingResult{});
    if (!stopped || !announced) {
      state.SkipWithError(stopped ? "no meeting-job-changed" : stopped.error().c_str());
      return;
    }
    stop_s = std::chrono::duration<double>(*announced - start).count();
    stop_cpu_s = process_cpu_seconds() - cpu_start;
    // At most the second since the last catch-up and the last block, of both tracks, read by the
    // two mono encoders and the stereo one.
    if (live->tail_samples() > 2 * 2 * 5 * kBlock) {
      state.SkipWithError("the stop encoded more than the tail");
      return;
    }
  }
  state.counters["stop_to_job_changed_s"] = stop_s;
  state.counters["stop_cpu_s"] = stop_cpu_s;
  state.counters["recording_cpu_pct"] = 100.0 * recording_cpu_s / static_cast<double>(w.seconds);
  state.counters["recording_rss_5min_mb"] = rss_5min;
  state.counters["recording_rss_end_mb"] = rss_end;
  state.counters["meeting_minutes"] = static_cast<double>(w.seconds) / 60.0;
  state.counters["goal_s"] = kStopGoalSeconds;
  state.counters["x_goal"] = stop_s / kStopGoalSeconds;
}
BENCHMARK(BM_StopToJobEncodedWhileRecording)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
