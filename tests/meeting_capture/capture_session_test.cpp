#include "meeting_capture/capture_session.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cmath>
#include <fstream>
#include <future>
#include <numbers>
#include <thread>

#include "base/db/db.hpp"
#include "base/json/parse.hpp"
#include "base/runtime/runtime.hpp"
#include "meeting_capture/fakes.hpp"
#include "meeting_jobs/schema.hpp"
#include "meeting_jobs/store.hpp"
#include "meeting_storage/manifest.hpp"
#include "platform/audio/simulated_audio_system.hpp"
#include "platform/audio/simulated_voice_processing.hpp"
#include "support/hook_syscalls.hpp"
#include "support/log_capture.hpp"
#include "support/ogg_opus_files.hpp"
#include "support/temp_dir.hpp"
#include "worker_settings/worker_settings.hpp"

namespace zarn::meeting_capture {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using meeting_types::MeetingRecordingConfig;
using meeting_types::MeetingRecordingResult;
using testing::Answer;

constexpr std::uint32_t kRate = 48000;

audio::SimulatedDevice tone_device(std::string key, double hz, bool monitor) {
  audio::SimulatedDevice d;
  d.key = key;
  d.name = monitor ? "Monitor of " + key : "Built-in Mic";
  d.monitor = monitor;
  d.config = {1, kRate, audio::SampleFormat::I16};
  d.signal = [hz](std::uint64_t i, unsigned) {
    return static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / kRate));
  };
  return d;
}

MeetingRecordingConfig plain_config() {
  MeetingRecordingConfig c;
  c.workspace_id = "ws-1";
  c.title = "Weekly";
  c.owner_identity = "owner@example.com";
  c.meeting_echo_cancellation = false;
  return c;
}

// Seconds a file decodes to at 48 kHz.
double decoded_seconds(const std::string& file) {
  const auto decoded = zarn::test::decode_with_opusfile(file);
  if (!decoded.ok || decoded.channels == 0) return -1;
  return static_cast<double>(decoded.pcm.size() / static_cast<std::size_t>(decoded.channels)) / 48000.0;
}

std::vector<std::string> dirs_under(const stdfs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : stdfs::directory_iterator(dir, ec))
    out.push_back(entry.path().filename().string());
  return out;
}

class CaptureSession : public ::testing::Test {
 public:  // the table of start failures arranges its cases on the fixture
  CaptureSession() {
    audio_.add_device(tone_device("built-in", 440, false));
    audio_.set_default_from_outside("built-in");
    audio_.add_device(tone_device("out", 660, true));
    audio_.set_default_monitor("out");
    stdfs::create_directories(data());
    auto conn = db::open_connection(data());
    EXPECT_TRUE(conn) << conn.error();
    const db::Migration steps[] = {db::schema_v1_migration(), meeting_jobs::schema_migration()};
    EXPECT_TRUE(db::migrate(*conn, steps));
  }

  // A blocking call may resume onto `io_`: like the meeting actor, the fixture keeps the runtime
  // until no such call is still on its way back.
  ~CaptureSession() override {
    EXPECT_TRUE(boost::asio::use_service<runtime::detail::PendingResumes>(io_).wait_idle(10s));
  }

  stdfs::path data() const { return tmp_ / "data"; }
  stdfs::path temp() const { return tmp_ / "tmp" / "zarn"; }
  stdfs::path recovery_root() const { return temp() / "meeting-recovery"; }

  meeting_jobs::JobPaths job_paths() const {
    meeting_jobs::JobPaths paths{data(), tmp_ / "tmp", tmp_ / "Downloads"};
    paths.recording_dir = temp();
    return paths;
  }

  MeetingCaptureServices services(runtime::Clock& clock, meeting_storage::MeetingStorage* storage = nullptr) {
    return MeetingCaptureServices{.microphone = microphone_,
                                  .audio = audio_,
                                  .storage = storage ? *storage : storage_,
                                  .checkpoints = checkpoints_,
                                  .uploads = uploads_,
                                  .clock = clock,
                                  .executor = io_.get_executor(),
                                  .sys = disk_};
  }

  std::unique_ptr<MeetingCaptureSession> start(runtime::Clock& clock,
                                               MeetingRecordingConfig config = plain_config()) {
    auto session = MeetingCaptureSession::start(services(clock), std::move(config));
    EXPECT_TRUE(session) << session.error();
    return session ? std::move(*session) : nullptr;
  }

  // Runs the stop on the session's executor, the test thread driving the loop.
  Result<MeetingRecordingResult> stop(std::unique_ptr<MeetingCaptureSession> session) {
    auto done = boost::asio::co_spawn(io_, session->stop(), boost::asio::use_future);
    io_.restart();
    io_.run();
    return done.get();
  }

  // Runs the stop on a thread of its own and moves the manual clock by `step` whenever the stop
  // sleeps, first calling `at` with the time it is about to reach; answers the result and the time it took.
  std::pair<Result<MeetingRecordingResult>, std::chrono::milliseconds> stop_on_manual_clock(
      std::unique_ptr<MeetingCaptureSession> session, std::chrono::milliseconds step,
      const std::function<void(std::chrono::milliseconds)>& at = {}, std::size_t parked = 1) {
    return stop_on_manual_clock(*session, step, at, parked);
  }
  // The same, the session kept by the caller (a stop that holds audio leaves it stoppable).
  std::pair<Result<MeetingRecordingResult>, std::chrono::milliseconds> stop_on_manual_clock(
      MeetingCaptureSession& session, std::chrono::milliseconds step,
      const std::function<void(std::chrono::milliseconds)>& at = {}, std::size_t parked = 1) {
    auto done = boost::asio::co_spawn(io_, session.stop(), boost::asio::use_future);
    io_.restart();
    std::thread loop([this] { io_.run(); });
    std::chrono::milliseconds moved{0};
    for (int i = 0; i < 100000 && done.wait_for(2ms) != std::future_status::ready; ++i) {
      // Only once the stop is parked: a sleeper already woken but not yet resumed keeps its deadline.
      const auto next = manual_.next_deadline();
      if (!next || *next <= manual_.now() || manual_.sleepers() < parked) continue;
      moved += step;
      if (at) at(moved);
      manual_.advance(step);
    }
    loop.join();
    return {done.get(), moved};
  }

  std::vector<meeting_jobs::MeetingJobSnapshot> jobs() {
    auto list = jobs_.list_jobs();
    EXPECT_TRUE(list) << list.error();
    return list ? *list : std::vector<meeting_jobs::MeetingJobSnapshot>{};
  }

  // Nothing of a failed start may still run.
  void expect_nothing_running(const std::string& name) {
    EXPECT_EQ(audio_.open_stream_count(), 0u) << name;
    EXPECT_EQ(counter_->count.load(), 0u) << name;
    for (const auto& t : checkpoints_.threads) EXPECT_FALSE(t->running) << name;
    for (const auto& t : uploads_.tracks) {
      EXPECT_TRUE(t->aborted) << name;
      EXPECT_TRUE(t->closed) << name;
    }
  }

  zarn::testing::LogCapture logs_;
  zarn::testing::TempDir tmp_;
  audio::SimulatedAudioSystem audio_;
  audio_devices::DeviceLayer layer_{audio_, ::getpid()};
  std::shared_ptr<audio_devices::InputStreamCounter> counter_ =
      std::make_shared<audio_devices::InputStreamCounter>();
  meeting_microphone::MeetingMicrophone microphone_{layer_,
                                                    [] {
                                                      return audio::make_simulated_voice_processing_unit(
                                                          {},
                                                          std::make_shared<audio::VoiceProcessingRecord>());
                                                    },
                                                    counter_};
  meeting_jobs::JobStore jobs_{job_paths(), runtime::system_clock(), {}};
  meeting_storage::MeetingStorage storage_{{temp(), data()}, jobs_, runtime::system_clock()};
  testing::FakeCheckpoints checkpoints_;
  testing::FakeUploads uploads_;
  // Opens fail with a full disk while `failing` is set.
  std::atomic<bool> failing_{false};
  std::atomic<int> refused_{0};
  zarn::testing::HookSyscalls disk_ = [this] {
    zarn::testing::HookSyscalls disk;
    disk.refuse_open = [this](const char*) {
      if (!failing_) return 0;
      ++refused_;
      return ENOSPC;
    };
    return disk;
  }();
  runtime::ManualClock manual_;
  boost::asio::io_context io_;
};

std::uint64_t wall_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// Through the echo-cancelling unit and through plain capture.
TEST_F(CaptureSession, a_paused_stretch_is_left_out_of_the_files_and_the_duration) {
  for (const bool echo_cancellation : {false, true}) {
    SCOPED_TRACE(echo_cancellation ? "voice processing" : "plain capture");
    auto config = plain_config();
    config.meeting_echo_cancellation = echo_cancellation;
    // Measured rather than assumed: on a loaded machine every call and sleep runs long.
    using Steady = std::chrono::steady_clock;
    const auto before_start = Steady::now();
    auto session = start(runtime::system_clock(), config);
    ASSERT_TRUE(session);
    const auto after_start = Steady::now();
    EXPECT_EQ(session->session_id().rfind("meet_", 0), 0u);
    std::this_thread::sleep_for(600ms);
    const auto before_pause = Steady::now();
    ASSERT_TRUE(session->pause());
    const auto after_pause = Steady::now();
    const auto started_at_paused = session->started_at_ms();
    std::this_thread::sleep_for(800ms);
    // The recorded time stands still while paused: the start moves with the clock.
    EXPECT_GE(session->started_at_ms(), started_at_paused + 700);
    const auto before_resume = Steady::now();
    ASSERT_TRUE(session->resume());
    const auto after_resume = Steady::now();
    std::this_thread::sleep_for(600ms);
    const auto before_stop = Steady::now();
    const auto recorded_so_far = wall_ms() - session->started_at_ms();

    auto result = stop(std::move(session));
    const auto after_stop = Steady::now();
    ASSERT_TRUE(result) << result.error();
    auto ms = [](Steady::duration d) {
      return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    // The stop reads its clock as it begins, a moment after `before_stop`.
    EXPECT_GE(static_cast<double>(result->duration_ms),
              ms(before_stop - after_start) - ms(after_resume - before_pause));
    EXPECT_LE(static_cast<double>(result->duration_ms),
              ms(before_stop - before_start) - ms(before_resume - after_pause) + 200.0);
    // What started_at_ms said just before the stop, plus the time the stop took to read its clock.
    EXPECT_GE(static_cast<double>(result->duration_ms) + 2.0, static_cast<double>(recorded_so_far));
    EXPECT_LE(static_cast<double>(result->duration_ms),
              static_cast<double>(recorded_so_far) + ms(after_stop - before_stop) + 2.0);
    const double recorded = static_cast<double>(result->duration_ms) / 1000.0;
    // Each file holds exactly what the capture delivered, and none of it from the pause.
    const auto& mic_track = *uploads_.tracks.at(uploads_.tracks.size() - 2);
    const auto& system_track = *uploads_.tracks.back();
    ASSERT_EQ(mic_track.upload.label, "meeting-mic");
    for (const auto& [path, track] : {std::pair{result->mic_audio_path, &mic_track},
                                      std::pair{result->system_audio_path, &system_track}}) {
      const double decoded = decoded_seconds(path);
      EXPECT_NEAR(decoded, static_cast<double>(track->samples) / kRate, 0.03) << track->upload.label;
      EXPECT_LE(decoded, recorded + 0.1) << track->upload.label;
      EXPECT_GE(decoded, recorded / 2) << track->upload.label;
    }
    ASSERT_TRUE(result->stereo_audio_path);
    EXPECT_LE(decoded_seconds(*result->stereo_audio_path), recorded + 0.15);
    EXPECT_GE(decoded_seconds(*result->stereo_audio_path), recorded / 2);
    EXPECT_TRUE(result->mic_audio_path.starts_with((data() / "meeting-audio").string()));
    EXPECT_GT(result->mic_peak_level.value_or(0), 0.0f);
    EXPECT_NEAR(*result->system_peak_level, 0.25, 0.01);
    EXPECT_FALSE(result->mic_stream_error);
    EXPECT_FALSE(result->system_capture_error);
    EXPECT_EQ(audio_.open_stream_count(), 0u);

    auto job = jobs_.get_job(result->meeting_session_id);
    ASSERT_TRUE(job && *job);
    EXPECT_EQ((*job)->title, "Weekly");
  }
  EXPECT_EQ(jobs().size(), 2u);
}

// The captures keep delivering while the checkpoint thread finishes its last pass: what the files
// hold and the duration the stop reports end at the same moment.
TEST_F(CaptureSession, the_duration_matches_the_files_however_long_the_last_checkpoint_takes) {
  checkpoints_.flush_on_stop = true;
  checkpoints_.last_pass_takes = 600ms;
  auto session = start(runtime::system_clock());
  ASSERT_TRUE(session);
  std::this_thread::sleep_for(800ms);
  auto result = stop(std::move(session));
  ASSERT_TRUE(result) << result.error();
  const double recorded = static_cast<double>(result->duration_ms) / 1000.0;
  EXPECT_GT(recorded, 0.7);
  for (const auto& path : {result->mic_audio_path, result->system_audio_path})
    EXPECT_NEAR(decoded_seconds(path), recorded, 0.15) << path;
}

TEST_F(CaptureSession, pause_and_resume_refuse_out_of_turn_and_started_at_skips_paused_time) {
  // A wall clock before 1970 gives a start of 0 rather than a failure.
  runtime::ManualClock before_1970(runtime::Clock::Steady::now(),
                                   runtime::Clock::System::time_point{} - std::chrono::hours(1));
  auto early = start(before_1970);
  ASSERT_TRUE(early);
  EXPECT_EQ(early->started_at_ms(), 0u);
  early.reset();

  auto session = start(manual_);
  ASSERT_TRUE(session);
  const auto started = session->started_at_ms();
  EXPECT_EQ(session->resume().error(), "Meeting recording is not paused");
  manual_.advance(50s);
  EXPECT_EQ(session->started_at_ms(), started);
  ASSERT_TRUE(session->pause());
  EXPECT_EQ(session->pause().error(), "Meeting recording is already paused");
  EXPECT_TRUE(session->paused());
  manual_.advance(4s);
  EXPECT_EQ(session->started_at_ms(), started + 4000);  // grows with the clock while paused
  manual_.advance(6s);
  ASSERT_TRUE(session->resume());
  manual_.advance(10s);
  EXPECT_EQ(session->started_at_ms(), started + 10000);
  ASSERT_TRUE(session->pause());
  manual_.advance(2s);
  // A stop while paused leaves the running pause out too.
  auto result = stop(std::move(session));
  ASSERT_TRUE(result) << result.error();
  EXPECT_NEAR(static_cast<double>(result->duration_ms), 60000.0, 50.0);
}

// What the result says of a quiet, dead or failed track.
TEST_F(CaptureSession, the_result_reports_silent_dead_and_failed_tracks) {
  struct Case {
    const char* name;
    std::function<void(audio::SimulatedDevice& mic, audio::SimulatedDevice& out)> arrange;
    std::function<void(CaptureSession&)> while_recording;
    bool mic_level;
    bool silence_warning;
    bool system_level;
    bool system_error;
  } cases[] = {
      {"near-silent microphone",
       [](audio::SimulatedDevice& mic, audio::SimulatedDevice&) {
         mic.signal = [](std::uint64_t, unsigned) { return 0.00005f; };
       },
       {},
       true,
       true,
       true,
       false},
      {"microphone that never delivers",
       [](audio::SimulatedDevice& mic, audio::SimulatedDevice&) { mic.delivery = audio::Delivery::Never; },
       {},
       false,
       false,
       true,
       false},
      {"system audio never heard",
       [](audio::SimulatedDevice&, audio::SimulatedDevice& out) {
         out.signal = [](std::uint64_t, unsigned) { return 0.0f; };
       },
       {},
       true,
       false,
       false,
       false},
      {"system capture lost mid-meeting", [](audio::SimulatedDevice&, audio::SimulatedDevice&) {},
       [](CaptureSession& t) { t.audio_.remove_device("out"); }, true, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto mic = tone_device("built-in", 440, false);
    auto out = tone_device("out", 660, true);
    c.arrange(mic, out);
    audio_.remove_device("built-in");
    audio_.remove_device("out");
    audio_.add_device(mic);
    audio_.add_device(out);
    audio_.set_default_from_outside("built-in");
    audio_.set_default_monitor("out");
    const auto warnings = logs_.matching("[meeting-actor] Mic appears silent").size();

    auto session = start(runtime::system_clock());
    ASSERT_TRUE(session);
    std::this_thread::sleep_for(300ms);
    if (c.while_recording) c.while_recording(*this);
    std::this_thread::sleep_for(100ms);
    auto result = stop(std::move(session));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->mic_peak_level.has_value(), c.mic_level);
    if (c.silence_warning) EXPECT_LT(*result->mic_peak_level, 0.001f);
    EXPECT_EQ(logs_.matching("[meeting-actor] Mic appears silent").size() - warnings,
              c.silence_warning ? 1u : 0u);
    EXPECT_EQ(result->system_peak_level.has_value(), c.system_level);
    EXPECT_EQ(result->system_capture_error, c.system_error);
    EXPECT_EQ(jobs_.get_job(result->meeting_session_id).value().has_value(), true);
  }
}

// The process ending while a meeting records: nothing keeps running on what is gone, and the raw
// tracks stay for start-up recovery.
TEST_F(CaptureSession, a_session_dropped_without_its_stop_ends_everything_and_stays_recoverable) {
  checkpoints_.flush_on_stop = true;
  auto session = start(runtime::system_clock());
  ASSERT_TRUE(session);
  const std::string id = session->session_id();
  std::this_thread::sleep_for(300ms);
  session.reset();
  EXPECT_TRUE(checkpoints_.threads.at(0)->joined);
  EXPECT_FALSE(checkpoints_.threads.at(0)->running);
  expect_nothing_running("dropped");
  EXPECT_TRUE(jobs().empty());

  meeting_storage::MeetingStorage next_start({temp(), data()}, jobs_, runtime::system_clock());
  ASSERT_TRUE(next_start.recover_orphaned_meeting_recordings({}));
  ASSERT_TRUE(next_start.import_recovery_manifests(data()));
  auto recovered = jobs_.get_job(id);
  ASSERT_TRUE(recovered && *recovered);
}

TEST_F(CaptureSession, a_microphone_that_refuses_to_pause_leaves_the_session_recording) {
  audio_.edit_device("built-in",
                     [](audio::SimulatedDevice& d) { d.pause_error = audio::AudioError{-9, "stuck"}; });
  auto session = start(manual_);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->pause().error(), "Failed to pause mic: stuck");
  EXPECT_FALSE(session->paused());
  manual_.advance(3s);
  EXPECT_EQ(session->resume().error(), "Meeting recording is not paused");
}

// Each step of the start failing in turn: its error, and nothing that was started still runs.
TEST_F(CaptureSession, a_failed_start_rolls_back_everything_before_it) {
  struct Case {
    const char* name;
    std::function<void(CaptureSession&)> arrange;
    std::string error;
    std::size_t uploads;
    bool recovery_dir_stays;
  } cases[] = {
      {"microphone",
       [](CaptureSession& t) {
         t.audio_.remove_device("built-in");
         t.audio_.set_default_from_outside(std::nullopt);
       },
       "No default input device", 0, false},
      {"system capture", [](CaptureSession& t) { t.audio_.set_default_monitor(std::nullopt); },
       "Failed to start system audio capture: No audio output available", 0, false},
      {"recovery session",
       [](CaptureSession& t) {
         stdfs::create_directories(t.temp().parent_path());
         std::ofstream(t.temp()) << "a file where the folder belongs";
       },
       "", 0, false},
      {"checkpoint thread",
       [](CaptureSession& t) {
         t.checkpoints_.spawn_error =
             "failed to spawn meeting checkpoint thread: Resource temporarily unavailable";
       },
       "failed to spawn meeting checkpoint thread: Resource temporarily unavailable", 2, true},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    stdfs::remove_all(tmp_ / "tmp", ec);
    checkpoints_.spawn_error.reset();
    uploads_.tracks.clear();
    checkpoints_.threads.clear();
    c.arrange(*this);

    auto session = MeetingCaptureSession::start(services(manual_), plain_config());
    ASSERT_FALSE(session) << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(session.error(), c.error) << c.name;
    } else {
      EXPECT_FALSE(session.error().empty()) << c.name;
    }
    expect_nothing_running(c.name);
    EXPECT_EQ(uploads_.tracks.size(), c.uploads) << c.name;
    EXPECT_TRUE(checkpoints_.threads.empty()) << c.name;
    const auto left = dirs_under(recovery_root());
    if (c.recovery_dir_stays) {
      // Left with its "recording" manifest for start-up recovery.
      ASSERT_EQ(left.size(), 1u) << c.name;
      auto manifest = meeting_storage::read_manifest_text(recovery_root() / left[0] / "metadata.json");
      ASSERT_TRUE(manifest) << c.name;
      EXPECT_EQ(meeting_storage::parse_manifest(*manifest)->status, "recording") << c.name;
    } else {
      EXPECT_TRUE(left.empty()) << c.name;
    }
    if (std::string_view(c.name) == "microphone") {
      audio_.add_device(tone_device("built-in", 440, false));
      audio_.set_default_from_outside("built-in");
    }
    audio_.set_default_monitor("out");
  }
  // The same machine starts a meeting once the faults are gone.
  std::error_code ec;
  stdfs::remove_all(tmp_ / "tmp", ec);
  checkpoints_.spawn_error.reset();
  EXPECT_TRUE(start(manual_));
}

TEST_F(CaptureSession, the_stop_makes_the_audio_durable_before_waiting_for_transcripts_then_journals) {
  bool encoded_at_wait = false;
  bool pcm_gone_at_wait = false;
  std::size_t jobs_at_wait = 99;
  std::string session_id;
  uploads_.on_first_await = [&] {
    encoded_at_wait = !dirs_under(data() / "meeting-audio" / session_id).empty();
    pcm_gone_at_wait = !stdfs::exists(recovery_root() / session_id / "mic.pcm");
    jobs_at_wait = jobs().size();
  };
  // Both devices count what they deliver: the stop comes once each track has audio, however
  // late a loaded machine schedules the devices' threads.
  std::vector<std::shared_ptr<std::atomic<std::uint64_t>>> delivered;
  for (const char* key : {"built-in", "out"}) {
    auto count = delivered.emplace_back(std::make_shared<std::atomic<std::uint64_t>>(0));
    audio_.edit_device(key, [count](audio::SimulatedDevice& d) {
      d.signal = [count, inner = d.signal](std::uint64_t i, unsigned channel) {
        count->fetch_add(1);
        return inner(i, channel);
      };
    });
  }
  auto session = start(manual_);
  ASSERT_TRUE(session);
  session_id = session->session_id();
  std::this_thread::sleep_for(200ms);
  for (int i = 0; i < 500 && (delivered[0]->load() == 0 || delivered[1]->load() == 0); ++i)
    std::this_thread::sleep_for(10ms);

  auto result = stop(std::move(session));
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(checkpoints_.threads.at(0)->stop_sent);
  EXPECT_TRUE(checkpoints_.threads.at(0)->joined);
  EXPECT_TRUE(encoded_at_wait);
  EXPECT_TRUE(pcm_gone_at_wait);
  EXPECT_EQ(jobs_at_wait, 0u);
  ASSERT_EQ(uploads_.tracks.size(), 2u);
  for (const auto& t : uploads_.tracks) {
    EXPECT_TRUE(t->closed_before_await) << t->upload.label;
    EXPECT_GT(t->samples, 0u) << t->upload.label;  // the final flush fed the upload
    EXPECT_EQ(t->late_samples, 0u) << t->upload.label;
    EXPECT_FALSE(t->aborted) << t->upload.label;
  }
  ASSERT_TRUE(result->mic_transcription);
  EXPECT_EQ(result->mic_transcription->find("text")->as_string(), "said on meeting-mic");
  EXPECT_EQ(result->system_transcription->find("text")->as_string(), "said on meeting-system");

  auto full = jobs_.load_full_job(result->meeting_session_id);
  ASSERT_TRUE(full && *full);
  auto transcript = json::parse((*full)->realtime_transcript_json.value());
  ASSERT_TRUE(transcript);
  EXPECT_EQ(transcript->find("mic")->find("text")->as_string(), "said on meeting-mic");
  EXPECT_EQ((*full)->mic_path, result->mic_audio_path);
}

// Pages start blocking work of their own (a playback open of a FIFO once waited for a writer for
// ever): with every thread of the blocking pool taken, the stop still answers with its job made.
TEST_F(CaptureSession, a_blocking_pool_taken_by_other_work_never_holds_up_the_stop_or_its_job) {
  auto session = start(manual_);
  ASSERT_TRUE(session);
  std::promise<void> release;
  auto released = release.get_future().share();
  for (std::size_t i = 0; i < 2 * runtime::blocking_worker_count(); ++i)
    boost::asio::post(runtime::blocking_executor(), [released] { released.wait(); });
  auto stopped = std::async(std::launch::async, [&] { return stop(std::move(session)); });
  const bool answered = stopped.wait_for(30s) == std::future_status::ready;
  std::size_t jobs_before_release = answered ? jobs().size() : 0;
  release.set_value();
  ASSERT_TRUE(answered) << "the stop waited for the blocking pool";
  const auto result = stopped.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(jobs_before_release, 1u);
}

TEST_F(CaptureSession, a_missing_transcript_never_fails_the_stop_and_the_job_is_still_journalled) {
  uploads_.mic_answer = Answer::Error;
  uploads_.system_answer = Answer::Throw;
  auto session = start(manual_);
  ASSERT_TRUE(session);
  auto result = stop(std::move(session));
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->mic_transcription);
  EXPECT_FALSE(result->system_transcription);
  EXPECT_EQ(logs_
                .matching("[meeting-actor] Realtime mic transcription failed, falling back: Realtime meeting "
                          "transcription API error 502 Bad Gateway: upstream")
                .size(),
            1u);
  EXPECT_EQ(
      logs_.matching("[meeting-actor] Realtime system transcription task join failed: upload task panicked")
          .size(),
      1u);
  EXPECT_EQ(jobs().size(), 1u);
}

TEST_F(CaptureSession, a_service_that_never_answers_is_waited_for_45_seconds_once_for_both_tracks) {
  uploads_.mic_answer = Answer::Never;
  uploads_.system_answer = Answer::Never;
  auto session = start(manual_);
  ASSERT_TRUE(session);
  std::size_t jobs_before_bound = 99;
  auto [result, waited] = stop_on_manual_clock(
      std::move(session), 1000ms,
      [&](std::chrono::milliseconds moved) {
        if (moved == 44s) jobs_before_bound = jobs().size();
      },
      2);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(waited, 45s);
  EXPECT_EQ(jobs_before_bound, 0u);
  EXPECT_FALSE(result->mic_transcription);
  EXPECT_FALSE(result->system_transcription);
  for (const auto& t : uploads_.tracks) EXPECT_TRUE(t->aborted) << t->upload.label;
  EXPECT_EQ(logs_.matching("[meeting-actor] Realtime mic transcription timed out during finalization").size(),
            1u);
  EXPECT_EQ(jobs().size(), 1u);
}

// The final append meets a full disk: freed within the retry window, nothing is lost; past it,
// the stop answers the error, journals nothing, and start-up recovery still finds the meeting.
TEST_F(CaptureSession, a_final_append_is_retried_for_ten_seconds_before_the_stop_fails) {
  const auto held = zarn::test::tone(440, kRate, kRate);  // a second the checkpoint could not write
  checkpoints_.leftovers = CheckpointLeftovers{held, zarn::test::tone(660, kRate, kRate)};

  auto session = start(manual_);
  ASSERT_TRUE(session);
  failing_ = true;
  auto freed = stop_on_manual_clock(std::move(session), 250ms, [&](std::chrono::milliseconds moved) {
                 if (moved >= 3s) failing_ = false;
               }).first;
  ASSERT_TRUE(freed) << freed.error();
  // Tried again at every interval until the disk had room, then written once.
  EXPECT_EQ(refused_, 3s / kFinalAppendRetryInterval);
  const auto mic_queued = uploads_.tracks.at(0)->samples;
  EXPECT_GE(mic_queued, held.size());
  EXPECT_NEAR(decoded_seconds(freed->mic_audio_path), static_cast<double>(mic_queued) / kRate, 0.03);
  EXPECT_GE(decoded_seconds(freed->system_audio_path), 1.0);
  EXPECT_EQ(jobs().size(), 1u);

  // Past the window.
  uploads_.tracks.clear();
  checkpoints_.flush_on_stop = true;  // the last pass wrote what was buffered; only the held second fails
  session = start(manual_);
  ASSERT_TRUE(session);
  const std::string id = session->session_id();
  std::this_thread::sleep_for(300ms);
  failing_ = true;
  auto [failed, gave_up_after] = stop_on_manual_clock(std::move(session), 250ms);
  ASSERT_FALSE(failed);
  EXPECT_EQ(gave_up_after, 10s);
  EXPECT_NE(failed.error().find("No space left on device"), std::string::npos) << failed.error();
  EXPECT_NE(failed.error().find("; "), std::string::npos) << "both tracks' errors: " << failed.error();
  for (const auto& t : uploads_.tracks) EXPECT_FALSE(t->awaited) << t->upload.label;
  EXPECT_EQ(jobs().size(), 1u);  // only the first meeting's
  auto manifest = meeting_storage::read_manifest_text(recovery_root() / id / "metadata.json");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(meeting_storage::parse_manifest(*manifest)->status, "recording");
  EXPECT_EQ(audio_.open_stream_count(), 0u);

  // The session, dropped with what it held (the process quitting), is still found at the next start.
  failing_ = false;
  meeting_storage::MeetingStorage next_start({temp(), data()}, jobs_, runtime::system_clock());
  ASSERT_TRUE(next_start.recover_orphaned_meeting_recordings({}));
  ASSERT_TRUE(next_start.import_recovery_manifests(data()));
  auto recovered = jobs_.get_job(id);
  ASSERT_TRUE(recovered && *recovered) << "the meeting became a job at the next start";
}

// Past the retry window the audio the disk refused stays in memory and the session stays
// stoppable: the error asks for room, and a stop tried again once there is some keeps every
// sample, uploads included.
TEST_F(CaptureSession, audio_the_full_disk_refused_at_the_stop_is_kept_for_a_stop_tried_again) {
  const auto held = zarn::test::tone(440, kRate, 3 * kRate);
  const auto held_system = zarn::test::tone(660, kRate, 2 * kRate);
  checkpoints_.leftovers = CheckpointLeftovers{held, held_system};
  auto session = start(manual_);
  ASSERT_TRUE(session);
  failing_ = true;
  auto refused = stop_on_manual_clock(*session, 250ms).first;
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("No space left on device"), std::string::npos) << refused.error();
  // The held three seconds and the few milliseconds captured since the start.
  EXPECT_NE(refused.error().find(". The last 3."), std::string::npos) << refused.error();
  EXPECT_NE(refused.error().find(" s of the meeting are kept in memory: free some disk space, then stop the "
                                 "recording again before quitting Zarn"),
            std::string::npos)
      << refused.error();
  EXPECT_TRUE(session->holds_unsaved_audio());
  EXPECT_EQ(session->pause().error(), kCaptureEndedText);
  for (const auto& t : uploads_.tracks) EXPECT_FALSE(t->aborted) << t->upload.label;

  failing_ = false;
  auto saved = stop_on_manual_clock(*session, 250ms).first;
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_FALSE(session->holds_unsaved_audio());
  EXPECT_GE(uploads_.tracks.at(0)->samples, held.size());
  EXPECT_GE(uploads_.tracks.at(1)->samples, held_system.size());
  EXPECT_GE(decoded_seconds(saved->mic_audio_path), 3.0);
  EXPECT_GE(decoded_seconds(saved->system_audio_path), 2.0);
  EXPECT_EQ(jobs().size(), 1u);
}

// The files grow beside the raw tracks while the meeting records and the stop takes them; with
// the switch off the stop encodes everything, as before. Either way only the manifest stays.
TEST_F(CaptureSession, the_files_encoded_while_recording_are_what_the_stop_takes) {
  checkpoints_.flush_on_stop = true;
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "on" : "off");
    auto services = this->services(manual_);
    services.encode_while_recording = on;
    auto started = MeetingCaptureSession::start(services, plain_config());
    ASSERT_TRUE(started) << started.error();
    auto session = std::move(*started);
    const stdfs::path dir = recovery_root() / session->session_id();
    for (const auto name : {meeting_storage::kLiveMicFile, meeting_storage::kLiveSystemFile})
      EXPECT_EQ(stdfs::exists(dir / name), on) << name;
    auto stopped = stop_on_manual_clock(std::move(session), 250ms).first;
    ASSERT_TRUE(stopped) << stopped.error();
    // Both tracks at least; the stereo file too once the worker saw both tracks begin.
    const auto line = " of 3 files of " + stopped->meeting_session_id + " encoded while recording";
    EXPECT_EQ(logs_.matching(line).size(), on ? 1u : 0u);
    EXPECT_TRUE(logs_.matching("0" + line).empty());
    EXPECT_TRUE(logs_.matching("1" + line).empty());
    EXPECT_GE(decoded_seconds(stopped->mic_audio_path), 0.0);
    EXPECT_GE(decoded_seconds(stopped->system_audio_path), 0.0);
    EXPECT_EQ(dirs_under(dir), std::vector<std::string>{"metadata.json"});
  }
}

TEST_F(CaptureSession, hostile_device_ids_fall_back_to_the_default_microphone) {
  const std::string ids[] = {"",
                             "../../../../etc/passwd",
                             "Built-in Mic::18446744073709551616",
                             "::",
                             "Built-in Mic::-1",
                             std::string("nul\0inside", 10),
                             "\x01\x1b[31m control",
                             std::string(64 * 1024, 'A')};
  for (const auto& id : ids) {
    auto config = plain_config();
    config.device_id = id;
    auto session = MeetingCaptureSession::start(services(manual_), config);
    ASSERT_TRUE(session) << id.substr(0, 40) << ": " << session.error();
    auto result = stop(std::move(*session));
    ASSERT_TRUE(result) << id.substr(0, 40) << ": " << result.error();
    EXPECT_EQ(audio_.open_stream_count(), 0u);
  }
  EXPECT_EQ(jobs().size(), std::size(ids));
}

TEST_F(CaptureSession, oversized_configurations_get_a_clear_error_or_the_settings_fallback) {
  // Hints past the settings header's limit are cut back, as every transcription request does.
  auto many_hints = plain_config();
  for (int i = 0; i < 2000; ++i) many_hints.dictionary_hints.push_back("hint-number-" + std::to_string(i));
  auto session = start(manual_, many_hints);
  ASSERT_TRUE(session);
  ASSERT_EQ(uploads_.tracks.size(), 2u);
  for (const auto& t : uploads_.tracks) {
    EXPECT_LE(t->upload.settings_json.size(), worker_settings::kHeaderLimitBytes);
    auto settings = json::parse(t->upload.settings_json);
    ASSERT_TRUE(settings);
    // The first hints, in order, and no more than the header carries.
    const auto& kept = settings->find("dictionaryHints")->as_array();
    ASSERT_FALSE(kept.empty());
    EXPECT_LE(kept.size(), 40u);
    for (std::size_t i = 0; i < kept.size(); ++i)
      EXPECT_EQ(kept[i].as_string(), many_hints.dictionary_hints[i]);
    EXPECT_EQ(t->upload.model, "zarn-2");
    EXPECT_EQ(t->upload.language, "en");
    EXPECT_FALSE(t->upload.prompt);
  }
  ASSERT_TRUE(stop(std::move(session)));

  // A large title that the recovery manifest still holds is kept whole.
  auto long_title = plain_config();
  long_title.title = std::string(200 * 1024, 't');
  session = start(manual_, long_title);
  ASSERT_TRUE(session);
  auto result = stop(std::move(session));
  ASSERT_TRUE(result) << result.error();
  auto job = jobs_.get_job(result->meeting_session_id);
  ASSERT_TRUE(job && *job);
  EXPECT_EQ((*job)->title, long_title.title);

  // Beyond what start-up recovery could read back, the start is refused before anything runs.
  uploads_.tracks.clear();
  checkpoints_.threads.clear();
  std::error_code ec;
  stdfs::remove_all(recovery_root(), ec);
  auto huge_title = plain_config();
  huge_title.title = std::string(2 * 1024 * 1024, 't');
  auto refused = MeetingCaptureSession::start(services(manual_), huge_title);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Meeting configuration is too large to keep for recovery"))
      << refused.error();
  auto huge_hints = plain_config();
  for (int i = 0; i < 200000; ++i) huge_hints.dictionary_hints.push_back("hint-number-" + std::to_string(i));
  EXPECT_FALSE(MeetingCaptureSession::start(services(manual_), huge_hints));
  EXPECT_TRUE(uploads_.tracks.empty());
  EXPECT_TRUE(checkpoints_.threads.empty());
  EXPECT_TRUE(dirs_under(recovery_root()).empty());
  EXPECT_EQ(audio_.open_stream_count(), 0u);
}

}  // namespace
}  // namespace zarn::meeting_capture
