/*
 * Drives the recording actor through its handle, from start to stop, against a simulated
 * microphone, a scripted realtime worker and fakes that record what the take hands to file
 * transcription, delivery and accessibility. The fixture bundles these into the services of each
 * actor it spawns, so a test sets its fixture fields first and spawns afterwards. Checks then
 * compare the take's result with the worker's message log, the recorded calls, the events and the
 * log lines. Two tests further down replace the fake file transcriber with the transcription
 * client talking to a fake service.
 */
#include "dictation/recording_actor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "base/json/parse.hpp"
#include "base/json/write.hpp"
#include "base/runtime/runtime.hpp"
#include "dictation/recording_options.hpp"
#include "fakes/realtime_worker.hpp"
#include "fakes/test_ca.hpp"
#include "platform/audio/simulated_audio_system.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace zarn::dictation {
namespace {

using namespace std::chrono_literals;
using fakes::RealtimeWorker;
using fakes::WorkerEnding;
using fakes::WorkerScript;

// One channel at 24000 Hz, so 50 ms hold 1200 samples. The sine never exceeds 0.3, which is why
// the peak level check of a take can ask for more than 0.2.
audio::SimulatedDevice microphone() {
  audio::SimulatedDevice d;
  d.key = "mic";
  d.name = "Desk Mic";
  d.config = {1, 24000, audio::SampleFormat::I16};
  d.signal = [](std::uint64_t frame, unsigned) { return 0.3f * std::sin(static_cast<float>(frame) * 0.05f); };
  return d;
}

// Stands in for the file transcription and notes each call. Answers with a fixed text and neither
// optional value, so a duration in the take's result has to come from elsewhere.
class RecordingTranscriber final : public FileTranscriber {
 public:
  Result<FileTranscript> transcribe(const std::filesystem::path& audio, const std::string& model,
                                    const RecordingConfig& config) override {
    std::lock_guard lock(mu);
    edit_selections.push_back(config.start.edit_selection);
    // The size is read during the call, since the file may not stay as it is; a file that does not
    // exist counts as 0 bytes.
    calls.push_back({audio, model, std::filesystem::exists(audio) ? std::filesystem::file_size(audio) : 0});
    // The failure comes after the call is noted, so a failing transcription still counts as one
    // call.
    if (failure) return std::unexpected(*failure);
    return FileTranscript{"from the file", std::nullopt, std::nullopt};
  }
  struct Call {
    std::filesystem::path audio;
    std::string model;
    std::uintmax_t bytes;
  };
  std::mutex mu;
  std::vector<Call> calls;
  std::vector<std::optional<std::string>> edit_selections;
  std::optional<std::string> failure;
};

// Keeps dictated text and edit replacements apart, so a test can tell which of the two ways a
// transcript took. Every replacement is reported as applied.
class RecordingDelivery final : public TranscriptDelivery {
 public:
  TakeClipboard begin_take(const RecordingConfig&) override { return {}; }
  boost::asio::awaitable<void> deliver(TakeClipboard, std::string text, AutoPaste, PressReturn) override {
    std::lock_guard lock(mu);
    texts.push_back(std::move(text));
    co_return;
  }
  boost::asio::awaitable<bool> apply_edit_replacement(TakeClipboard,
                                                      const accessibility::EditSelection& selection,
                                                      std::string replacement) override {
    std::lock_guard lock(mu);
    edits.emplace_back(selection.text, std::move(replacement));
    co_return true;
  }
  std::mutex mu;
  std::vector<std::string> texts;
  // The selection each edit replaced, with its replacement.
  std::vector<std::pair<std::string, std::string>> edits;
};

// The application the user works in, as the take reads it.
class FakeAccessibility final : public TakeAccessibility {
 public:
  bool observer_enabled() const override { return enabled; }
  accessibility::CachedContext cached_context() const override {
    ++context_reads;
    return context;
  }
  // Counts the probe before the delay and the answer after the selection is copied. While the two
  // counters differ, a probe thread is still inside this object.
  std::optional<accessibility::EditSelection> read_frontmost_selection_fresh() override {
    ++probes;
    std::this_thread::sleep_for(probe_delay);
    auto answer = selection;
    ++answered;
    return answer;
  }
  // A probe thread reads this object: it must not go before every probe answered.
  ~FakeAccessibility() override {
    // Bounded at 500 steps of 10ms, about 5 seconds, so a probe that hangs cannot block the test
    // run here forever.
    for (int i = 0; i < 500 && answered < probes; ++i) std::this_thread::sleep_for(10ms);
  }
  bool enabled = true;
  accessibility::CachedContext context;
  std::optional<accessibility::EditSelection> selection;
  std::chrono::milliseconds probe_delay{20};
  mutable std::atomic<int> context_reads{0};
  std::atomic<int> probes{0};
  std::atomic<int> answered{0};
};

// Collects events as "name payload" text and lets a test wait for them, since they may arrive from
// another thread than the test's.
class RecordingEvents {
 public:
  EventEmitter emitter() {
    return [this](json::EventMessage event) {
      {
        std::lock_guard lock(mu_);
        seen_.push_back(std::string(event.name()) + " " + json::dump(event.payload()));
      }
      // Notified after the lock is released, so a woken waiter does not block on it at once.
      arrived_.notify_all();
    };
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  // Once `count` events have arrived, at most `within`.
  bool wait_for(std::size_t count, std::chrono::milliseconds within) {
    // The predicate is tested before sleeping, so events that came earlier count too. The result
    // is false when the time runs out with fewer than `count` events.
    std::unique_lock lock(mu_);
    return arrived_.wait_for(lock, within, [&] { return seen_.size() >= count; });
  }

 private:
  std::mutex mu_;
  std::condition_variable arrived_;
  std::vector<std::string> seen_;
};

// The settings the worker received with a session's start message.
json::Value start_settings(const std::string& start) {
  // The settings travel as a JSON string inside the JSON message, so they take a second parse.
  auto message = json::parse(start);
  EXPECT_TRUE(message.has_value());
  auto settings = json::parse(message->find("settings")->as_string());
  EXPECT_TRUE(settings.has_value());
  return *settings;
}

std::shared_ptr<const realtime::TlsClientContext> test_tls() {
  // Created on the first call and shared by every test in this process.
  static auto tls = realtime::TlsClientContext::create(fakes::TestCa::shared().ca_file());
  return *tls;
}

// Owns everything an actor borrows. Members are built top to bottom: the audio system comes before
// the device layer that refers to it, and that before the capture. The wait in the destructor body
// runs before these members are destroyed.
class RecordingActorTest : public ::testing::Test {
 protected:
  RecordingActorTest() {
    audio_.add_device(microphone());
    // A default RecordingConfig names no input device, so the takes need a system default to open.
    audio_.set_default_from_outside("mic");
  }

  // An actor whose last handle went ends on its own thread a moment later; its services and
  // the fakes must outlive that.
  ~RecordingActorTest() override { std::this_thread::sleep_for(100ms); }

  // Reads the fixture's fields at the moment of the call. A later change to `accessibility_`,
  // `clock_`, `production_`, `screen_text_`, `meeting_` or `connector_in_use_` does not reach an
  // actor already spawned. The device layer, slots, delivery and saves are the fixture's own,
  // shared by all actors of a test.
  RecordingServices services(FileTranscriber& transcriber) {
    auto s = RecordingServices{devices_,
                               capture_,
                               *connector_in_use_,
                               slots_,
                               [this] { return worker_.service_url(); },
                               transcriber,
                               delivery_,
                               saves_,
                               folder_.path(),
                               {1500ms, 300ms},
                               production_};
    s.accessibility = accessibility_;
    s.events = events_.emitter();
    s.remember_input_device = [this](const std::string& id) { remembered_.push_back(id); };
    s.meeting_recording = meeting_;
    s.capture_screen_text = screen_text_;
    s.clock = clock_;
    return s;
  }

  std::shared_ptr<RecordingActorHandle> spawn(FileTranscriber& transcriber) {
    // Each actor keeps its own services for as long as its thread may run.
    auto& mine = services_.emplace_back(services(transcriber));
    auto handle = spawn_recording_actor(mine, flag_);
    EXPECT_TRUE(handle.has_value());
    return *handle;
  }

  // One whole take with the default config: start, record for `length`, stop. A failed start comes
  // back as the take's error and no stop is sent.
  Result<TranscriptionResult> take(RecordingActorHandle& actor, std::chrono::milliseconds length = 300ms) {
    auto started = runtime::block_on(actor.start(RecordingConfig{}));
    if (!started) return std::unexpected(started.error());
    std::this_thread::sleep_for(length);
    return runtime::block_on(actor.stop());
  }

  audio::SimulatedAudioSystem audio_;
  // The process id this device layer acts as. The test on giving the device back sets the same
  // 4242 as the owner of the microphone.
  audio_devices::DeviceLayer devices_{audio_, 4242};
  audio_devices::MicrophoneCapture capture_{devices_, std::make_shared<audio_devices::InputStreamCounter>()};
  RealtimeWorker worker_;
  // A handshake limit far below the product's own, yet one a first connect on a loaded machine
  // (sanitizer build) still meets: at 400 ms that connect timed out and the take fell back.
  realtime::WorkerConnector connector_{
      test_tls(), [] { return std::optional<std::string>("tok"); }, {3000ms, 2000ms}};
  // One whose own handshake limit lies far past the prewarm's bound.
  realtime::WorkerConnector patient_connector_{
      test_tls(), [] { return std::optional<std::string>("tok"); }, {3000ms, 30000ms}};
  // Points at the connector the next spawned actor gets; a test that wants the patient one
  // switches it before `spawn`.
  const realtime::WorkerConnector* connector_in_use_ = &connector_;
  realtime::WorkerSocketSlots slots_;
  RecordingDelivery delivery_;
  DeferredAudioSaves saves_;
  zarn::testing::TempDir folder_;
  // Shared with the actors and read by the tests after a handle is gone, to see that the actor has
  // ended its take.
  std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
  RecordingTranscriber transcriber_;
  std::deque<RecordingServices> services_;
  TakeAccessibility* accessibility_ = nullptr;
  RecordingEvents events_;
  std::vector<std::string> remembered_;
  std::function<std::optional<Result<bool>>()> meeting_;
  ScreenTextCapture screen_text_;
  const runtime::Clock* clock_ = nullptr;
  // Outside production a worker on 127.0.0.1 is neither prewarmed nor warmed.
  bool production_ = false;
};

TEST_F(RecordingActorTest, a_take_delivers_the_text_the_worker_heard_and_saves_its_audio_later) {
  auto actor = spawn(transcriber_);
  // Start and stop are called directly rather than through `take`, because the length of this take
  // is set by the frames the worker has seen and not by a fixed sleep.
  ASSERT_TRUE(runtime::block_on(actor->start(RecordingConfig{})));
  EXPECT_TRUE(flag_->load());
  // Six 50 ms frames have reached the worker before the stop, however slow the machine.
  ASSERT_TRUE(worker_.wait_until(
      [](const auto& log) {
        return std::ranges::count_if(
                   log, [](const auto& m) { return m.kind == fakes::WorkerMessageKind::Binary; }) >= 6;
      },
      10s));
  auto result = runtime::block_on(actor->stop());
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_FALSE(flag_->load());

  const auto sessions = worker_.sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_GE(sessions[0].frames, 6u);
  // The expected text is computed from what the worker counted, at 1200 samples a frame: 6 frames
  // give 7200 samples. Audio lost or sent twice after that count would show as a different text.
  EXPECT_EQ(result->text, RealtimeWorker::heard_text(sessions[0].frames, sessions[0].frames * 1200));
  EXPECT_EQ(delivery_.texts, std::vector<std::string>{result->text});
  // A realtime answer does not wait for the audio file. The result carries a save id instead of a
  // path, and the path is had by waiting on that id.
  EXPECT_FALSE(result->audio_path.has_value());
  ASSERT_TRUE(result->audio_save_id.has_value());
  EXPECT_TRUE(result->audio_save_id->starts_with("audio-save-"));
  auto saved = saves_.wait(*result->audio_save_id);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_GT(std::filesystem::file_size(*saved), 0u);
  EXPECT_GT(*result->peak_level, 0.2f);
  EXPECT_TRUE(transcriber_.calls.empty());
}

TEST_F(RecordingActorTest, refuses_a_second_start_and_a_stop_without_a_take) {
  auto actor = spawn(transcriber_);
  EXPECT_EQ(runtime::block_on(actor->stop()).error(), "[E002] No active recording session");
  ASSERT_TRUE(runtime::block_on(actor->start(RecordingConfig{})));
  // The refused start must leave the running take untouched: the flag stays set and the stop below
  // still succeeds.
  EXPECT_EQ(runtime::block_on(actor->start(RecordingConfig{})).error(),
            "[E001] Cannot start: recording already in progress");
  EXPECT_TRUE(flag_->load());
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(runtime::block_on(actor->stop()).has_value());
  EXPECT_EQ(runtime::block_on(actor->stop()).error(), "[E002] No active recording session");
}

// One failing worker session and what the take must make of it: the file's transcript or an error
// that starts with the given text.
struct FallbackRow {
  const char* name;
  WorkerScript script;
  bool transcriber_fails;
  // Empty: the file's transcript is the answer.
  std::string error_prefix;
  bool file_transcribed;
};

// The five builders from here on each take a default script and change only the fields that make
// the session go wrong, so everything else behaves as in a normal session.
WorkerScript worker_error(int status) {
  WorkerScript s;
  s.ending = WorkerEnding::Error;
  s.error_status = status;
  return s;
}
WorkerScript stalled() {
  WorkerScript s;
  s.stop_reading = true;
  return s;
}
WorkerScript stuck_handshake() {
  WorkerScript s;
  s.never_handshake = true;
  return s;
}
WorkerScript closes_mid_stream() {
  WorkerScript s;
  s.drop_after_frames = 1;
  return s;
}
WorkerScript silent() {
  WorkerScript s;
  s.ending = WorkerEnding::Silent;
  return s;
}

// Each row runs in a fixture of its own, so scripts, calls and delivered texts do not carry over
// from one row to the next.
class FileFallbackTest : public RecordingActorTest, public ::testing::WithParamInterface<FallbackRow> {};

TEST_P(FileFallbackTest, follows_the_realtime_error) {
  const auto& row = GetParam();
  // Pushed before the actor exists, so the script is in place when the take connects.
  worker_.push_script(row.script);
  if (row.transcriber_fails) transcriber_.failure = "service down";
  auto actor = spawn(transcriber_);
  const auto started = std::chrono::steady_clock::now();
  auto result = take(*actor);
  // A general bound for all rows: none may hang. The stuck handshake, for one, is cut off by the
  // connector's 2000ms limit, well inside the 8 seconds even with the 300ms take added.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
  if (row.error_prefix.empty()) {
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->text, "from the file");
    // The file had to be on disk before it could be transcribed, so here the result carries its
    // path and no save id, the reverse of a realtime success.
    ASSERT_TRUE(result->audio_path.has_value());
    EXPECT_FALSE(result->audio_save_id.has_value());
    EXPECT_GE(*result->duration_ms, 300u);  // the file answer has no duration: the measured one
    EXPECT_EQ(delivery_.texts, std::vector<std::string>{"from the file"});
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with(row.error_prefix)) << result.error();
    EXPECT_TRUE(delivery_.texts.empty());
  }
  // Checked in the failing rows as well: it separates an error that never tried the file from one
  // where the file failed too.
  ASSERT_EQ(transcriber_.calls.size(), row.file_transcribed ? 1u : 0u);
  if (row.file_transcribed) {
    EXPECT_GT(transcriber_.calls[0].bytes, 0u);
    EXPECT_EQ(transcriber_.calls[0].model, "zarn-2");  // the fallback model of the default "zarn-5"
  }
}

// The status decides between the two ways out. A 503 goes on to the file, while a 400 is returned
// as it is and no file is sent. When the file fails after a 503, the error names both causes, the
// realtime one first. A stall, a stuck handshake, a closed connection and a missing answer are all
// handled like the 503.
INSTANTIATE_TEST_SUITE_P(
    Rows, FileFallbackTest,
    ::testing::Values(FallbackRow{"worker_503", worker_error(503), false, "", true},
                      FallbackRow{"worker_400", worker_error(400), false,
                                  "Worker realtime websocket error 400 (session=s1): busy", false},
                      FallbackRow{
                          "worker_503_and_the_file_fails", worker_error(503), true,
                          "Real-time upload failed: Worker realtime websocket error 503 (session=s1): busy; "
                          "prerecorded fallback failed: service down",
                          true},
                      FallbackRow{"stalled_worker", stalled(), false, "", true},
                      FallbackRow{"stuck_handshake", stuck_handshake(), false, "", true},
                      FallbackRow{"close_mid_stream", closes_mid_stream(), false, "", true},
                      FallbackRow{"no_answer_within_the_wait", silent(), false, "", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordingActorTest, a_microphone_that_cannot_open_fails_the_start_and_leaves_the_flag_alone) {
  audio_.edit_device("mic",
                     [](audio::SimulatedDevice& d) { d.open_error = audio::AudioError{-1, "busy device"}; });
  auto actor = spawn(transcriber_);
  auto started = runtime::block_on(actor->start(RecordingConfig{}));
  ASSERT_FALSE(started.has_value());
  EXPECT_FALSE(flag_->load());
  EXPECT_EQ(runtime::block_on(actor->stop()).error(), "[E002] No active recording session");
  // No connection at all: a start that fails at the microphone must not leave a session open at
  // the worker.
  EXPECT_EQ(worker_.connection_count(), 0u);
}

TEST_F(RecordingActorTest, dropping_every_handle_ends_the_actor_and_clears_the_flag_of_a_dropped_take) {
  auto actor = spawn(transcriber_);
  ASSERT_TRUE(runtime::block_on(actor->start(RecordingConfig{})));
  EXPECT_TRUE(flag_->load());
  // A second handle to the same actor. Resetting the first must change nothing, and only the end
  // of the last one ends the actor.
  auto copy = *actor;
  actor.reset();
  EXPECT_TRUE(flag_->load());  // a clone keeps the actor alive
  {
    // Takes the reference over from `copy`, so the closing brace drops the last handle while
    // `copy` is still in scope, holding nothing.
    auto last = std::move(copy);
  }
  // The actor ends on its own thread, so the flag falls a little after the handle is gone; the
  // loop allows about 2 seconds.
  for (int i = 0; i < 200 && flag_->load(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(flag_->load());
}

TEST_F(RecordingActorTest, a_dropped_actor_ends_only_after_the_threads_its_take_started) {
  // An edit take's probe is still reading the accessibility service when the last handle goes.
  FakeAccessibility accessibility;
  accessibility.selection = accessibility::EditSelection{"org.example.editor", "fix this sentence", 9};
  // Longer than the 450ms the session waits for a selection, so the probe's thread outlives the
  // wait for its answer and the actor has to join it on its own account.
  accessibility.probe_delay = 600ms;
  accessibility_ = &accessibility;
  auto actor = spawn(transcriber_);
  RecordingConfig config;
  config.edit_mode = EditMode::On;
  ASSERT_TRUE(runtime::block_on(actor->start(std::move(config))));
  actor.reset();
  for (int i = 0; i < 500 && flag_->load(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(flag_->load());
  // The flag is cleared last: by then no thread of the actor's still borrows its services.
  EXPECT_EQ(accessibility.probes.load(), 1);
  // One probe begun and one answered at the moment the flag is seen cleared. A flag cleared too
  // early would find the count still at 0.
  EXPECT_EQ(accessibility.answered.load(), 1);
}

TEST_F(RecordingActorTest, an_ended_actor_reports_not_running) {
  auto handle = spawn(transcriber_);
  runtime::ActorHandle<RecordingCommand> raw;  // an empty handle behaves like an ended actor
  RecordingActorHandle gone(raw);
  EXPECT_EQ(runtime::block_on(gone.start(RecordingConfig{})).error(), "Actor not running");
  EXPECT_EQ(runtime::block_on(gone.stop()).error(), "Actor not running");
}

TEST_F(RecordingActorTest, prewarm_parks_one_socket_in_production_and_none_for_a_local_worker) {
  auto local = spawn(transcriber_);
  ASSERT_TRUE(runtime::block_on(local->prewarm_realtime_ws()));
  // Long enough for an unwanted connection to show up; without the pause the two checks would pass
  // simply by being early.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(slots_.has_socket());
  EXPECT_EQ(worker_.connection_count(), 0u);
  local.reset();

  // Set before the second spawn, because the flag is copied into the services there. The first
  // actor was local for the same reason.
  production_ = true;
  auto actor = spawn(transcriber_);
  ASSERT_TRUE(runtime::block_on(actor->prewarm_realtime_ws()));
  ASSERT_TRUE(runtime::block_on(actor->prewarm_realtime_ws()));  // while the first runs: nothing more
  for (int i = 0; i < 200 && !slots_.has_socket(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(slots_.has_socket());
  // Gives a second connection, had the repeated prewarm started one, time to be counted.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(worker_.connection_count(), 1u);
}

// The connector in use would wait 30 seconds for the handshake. The log line has to come within 8,
// so only a limit of the prewarm's own can produce it.
TEST_F(RecordingActorTest, prewarm_gives_up_on_a_stuck_handshake_within_its_own_bound) {
  production_ = true;
  connector_in_use_ = &patient_connector_;
  testing::LogCapture logs;
  WorkerScript stuck;
  stuck.never_handshake = true;
  worker_.push_script(stuck);
  auto actor = spawn(transcriber_);
  ASSERT_TRUE(runtime::block_on(actor->prewarm_realtime_ws()));
  EXPECT_TRUE(logs.wait_for(
      "[recording-actor] Realtime websocket prewarm skipped: Realtime websocket prewarm timed out", 1, 8s));
  EXPECT_FALSE(slots_.has_socket());
}

TEST_F(RecordingActorTest, a_fresh_take_warms_a_session_that_the_next_take_streams_into) {
  production_ = true;
  auto actor = spawn(transcriber_);
  ASSERT_TRUE(take(*actor).has_value());
  // A warmed session is found by the exact start payload it was opened with. Preparing the same
  // default config as `take` yields the payload to look for.
  const auto start = realtime::prepare_realtime_session_start(RecordingConfig{}.start);
  ASSERT_TRUE(start.has_value());
  // The warm-up runs beside the take and may finish after the stop, so it is polled for up to
  // about 3 seconds. The second take must not start before, or it would open a session of its own.
  for (int i = 0; i < 300 && !slots_.has_warmed(start->start_payload); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(slots_.has_warmed(start->start_payload));

  auto second = take(*actor);
  ASSERT_TRUE(second.has_value()) << second.error();
  ASSERT_TRUE(worker_.wait_for_finished_sessions(2, 2s));
  // The first take's start and the warm-up's; the second take sent none of its own.
  const auto log = worker_.messages();
  EXPECT_EQ(std::ranges::count_if(log,
                                  [](const auto& m) {
                                    return m.kind == fakes::WorkerMessageKind::Text &&
                                           m.data.starts_with(R"({"type":"start")");
                                  }),
            2);
}

// Times by the manual clock, counted from each successful start. After 599999ms the second take is
// not fresh, and after another 600000ms the third is. The boundary itself therefore already counts
// as fresh.
TEST_F(RecordingActorTest, a_take_is_fresh_ten_minutes_after_the_previous_successful_start) {
  runtime::ManualClock clock(runtime::Clock::Steady::now(), runtime::Clock::System::now());
  clock_ = &clock;
  testing::LogCapture logs;
  auto actor = spawn(transcriber_);
  auto fresh_lines = [&] { return logs.matching("[recording-actor] Fresh transcription session").size(); };
  ASSERT_TRUE(take(*actor, 30ms).has_value());
  EXPECT_EQ(fresh_lines(), 1u);  // the first take of an actor
  clock.advance(599999ms);
  ASSERT_TRUE(take(*actor, 30ms).has_value());
  EXPECT_EQ(fresh_lines(), 1u);
  clock.advance(600000ms);  // measured from the previous start, not its stop
  ASSERT_TRUE(take(*actor, 30ms).has_value());
  EXPECT_EQ(fresh_lines(), 2u);

  // A start whose microphone fails stamps nothing.
  audio_.edit_device("mic", [](audio::SimulatedDevice& d) { d.open_error = audio::AudioError{-1, "busy"}; });
  // Half the span passes before the failed start and half after it. The next take is 600000ms from
  // the last good start, thus fresh; had the failure set a new stamp, only 300000ms would have
  // passed and the count would stay at 2.
  clock.advance(300000ms);
  EXPECT_FALSE(runtime::block_on(actor->start(RecordingConfig{})).has_value());
  audio_.edit_device("mic", [](audio::SimulatedDevice& d) { d.open_error.reset(); });
  clock.advance(300000ms);
  ASSERT_TRUE(take(*actor, 30ms).has_value());
  EXPECT_EQ(fresh_lines(), 3u);
}

TEST_F(RecordingActorTest, a_fresh_take_that_would_capture_the_screen_text_warms_nothing) {
  production_ = true;
  FakeAccessibility desktop;
  accessibility_ = &desktop;
  // Returns the receiving end of a fresh channel whose sender is destroyed with the temporary
  // pair, so the capture ends at once without an answer. What matters here is that a capture is
  // configured, not what it finds.
  screen_text_ = [] { return runtime::oneshot<std::optional<std::string>>().second; };
  testing::LogCapture logs;
  auto actor = spawn(transcriber_);
  ASSERT_TRUE(take(*actor).has_value());
  ASSERT_TRUE(worker_.wait_for_finished_sessions(1, 2s));
  // Time for a wrongly started warm-up to reach the worker and be counted below.
  std::this_thread::sleep_for(300ms);
  const auto log = worker_.messages();  // the take's own start, no warm-up's
  EXPECT_EQ(std::ranges::count_if(log,
                                  [](const auto& m) {
                                    return m.kind == fakes::WorkerMessageKind::Text &&
                                           m.data.starts_with(R"({"type":"start")");
                                  }),
            1);
  // The line is logged even though no warm-up start follows, so its presence alone does not prove
  // that a session was warmed. The count of start messages above does.
  EXPECT_EQ(
      logs.matching(
              "[recording-actor] Fresh transcription session: warming selected realtime model dictation "
              "for the next session")
          .size(),
      1u);
}

TEST_F(RecordingActorTest, prewarm_during_a_take_starts_nothing) {
  // A worker the prewarm would connect to, and a take that warms nothing of its own.
  production_ = true;
  FakeAccessibility desktop;
  accessibility_ = &desktop;
  screen_text_ = [] { return runtime::oneshot<std::optional<std::string>>().second; };
  auto actor = spawn(transcriber_);
  ASSERT_TRUE(runtime::block_on(actor->start(RecordingConfig{})));
  // Waits for the take's start message, so its connection exists and is counted before the prewarm
  // is asked for.
  ASSERT_TRUE(worker_.wait_until(
      [](const auto& log) {
        return std::ranges::any_of(log,
                                   [](const auto& m) { return m.kind == fakes::WorkerMessageKind::Text; });
      },
      2s));
  ASSERT_TRUE(runtime::block_on(actor->prewarm_realtime_ws()));
  ASSERT_TRUE(runtime::block_on(actor->stop()).has_value());
  // A prewarm when idle, with the slot emptied, opens the second connection; one started during
  // the take would have opened its own before it.
  slots_.clear();
  ASSERT_TRUE(runtime::block_on(actor->prewarm_realtime_ws()));
  for (int i = 0; i < 300 && !slots_.has_socket(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(slots_.has_socket());
  // One connection from the take and one from the idle prewarm. A prewarm acted on during the take
  // would make it three.
  EXPECT_EQ(worker_.connection_count(), 2u);
}

}  // namespace
}  // namespace zarn::dictation

#include "dictation/service_fallback.hpp"
#include "fakes/transcription_service.hpp"
#include "transcription/service.hpp"

namespace zarn::dictation {
namespace {

// Hands out the same token for any owner, so the client gets past authentication without a real
// account.
class FixedWorkerAuth final : public transcription::WorkerAuth {
 public:
  Result<std::optional<std::string>> token(const central_auth::OwnerContext&) override {
    return std::optional<std::string>("tok");
  }
};

// The file fallback through the transcription client, seen (or not) at the fake service.
class ServiceFallbackTest : public RecordingActorTest {
 protected:
  // The order matters: the client refers to the transport and the auth and needs the service's
  // address, and the fallback wraps the client. Each is declared after what it uses.
  fakes::TranscriptionService service_;
  net::CurlTransport http_{fakes::TestCa::shared().ca_file()};
  FixedWorkerAuth auth_;
  transcription::FileTranscriber client_{http_, auth_, service_.url()};
  ServiceFileTranscriber fallback_{client_};
};

TEST_F(ServiceFallbackTest, the_file_fallback_sends_the_settings_the_session_would) {
  auto options = json::read_text<StartRecordingOptions>(
      R"({"autoPaste":false,"language":"de","useCapitalization":false,"usePunctuation":false,)"
      R"("useSpokenPunctuation":true,"useParagraphs":true,"removeFillerWords":true,"rambleMode":true,)"
      R"("dictionaryHints":["Zarn"],"dictionaryCorrections":[{"soundsLike":"zarn","correctSpelling":"Zarn"}],)"
      R"("profileType":"developer","englishAccent":"british"})");
  ASSERT_TRUE(options) << options.error().to_string();
  const auto config = build_recording_config(*options, {});
  const auto audio = folder_.path() / "take.ogg";
  // The content only has to exist: the fake service keeps what it receives and does not need
  // decodable audio.
  std::ofstream(audio, std::ios::binary) << "OggS not really";
  ASSERT_TRUE(fallback_.transcribe(audio, "zarn-2", config));
  const auto received = service_.received();
  ASSERT_EQ(received.size(), 1u);
  // Two entries differ from the options above: `rambleMode` arrives as "mode":"ramble", and
  // "punctuationStyle":"full" is present though the options do not name it. The language is not
  // among the settings; it is sent as a part of its own.
  const std::string settings =
      R"({"useCapitalization":false,"usePunctuation":false,"useSpokenPunctuation":true,"punctuationStyle":"full",)"
      R"("useParagraphs":true,"removeFillerWords":true,"mode":"ramble","dictionaryHints":["Zarn"],)"
      R"("dictionaryCorrections":[{"soundsLike":"zarn","correctSpelling":"Zarn"}],"profileType":"developer",)"
      R"("englishAccent":"british"})";
  // A text comparison, so the order of the keys counts too. The realtime settings below are
  // compared as parsed values.
  EXPECT_EQ(received[0].part("settings")->data, settings);
  EXPECT_EQ(received[0].part("language")->data, "de");
  EXPECT_EQ(start_settings(realtime::prepare_realtime_session_start(config.start)->start_payload),
            *json::parse(settings));
}

TEST_F(ServiceFallbackTest, a_fallback_error_sends_the_take_file_to_the_service_and_a_refused_one_does_not) {
  worker_.push_script(worker_error(503));
  // Spawned with the real client in place of the recording fake, so the take's file goes over HTTP
  // to the fake service.
  auto actor = spawn(fallback_);
  auto result = take(*actor);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->text, "hello from the fake");
  ASSERT_TRUE(result->audio_path.has_value());
  const auto received = service_.received();
  ASSERT_EQ(received.size(), 1u);
  // The file the service got is the take's own, byte for byte.
  const auto* file = received[0].part("file");
  ASSERT_NE(file, nullptr);
  std::ifstream take_file(*result->audio_path, std::ios::binary);
  const std::string take_bytes{std::istreambuf_iterator<char>(take_file), {}};
  EXPECT_GT(take_bytes.size(), 0u);
  EXPECT_EQ(file->data, take_bytes);

  worker_.push_script(worker_error(400));
  auto refused = take(*actor);
  ASSERT_FALSE(refused.has_value());
  // Still the one upload from the first take: a 400 ends the second without sending its file.
  EXPECT_EQ(service_.received().size(), 1u);
}

}  // namespace
}  // namespace zarn::dictation

namespace zarn::dictation {
namespace {

TEST_F(RecordingActorTest, a_take_without_a_context_sends_the_cached_one_and_a_given_context_stays) {
  FakeAccessibility desktop;
  desktop.context.app = accessibility::AppInfo{"Editor", "org.example.editor", 9};
  // The window title supplies two fields of the context: "main.rs - myproject - Editor" becomes
  // active file "main.rs" and active project "myproject".
  desktop.context.browser_context = accessibility::BrowserContext{"", "main.rs - myproject - Editor", {}};
  desktop.context.text_before_cursor = "fn main() {";
  accessibility_ = &desktop;
  llm::TranscriptionContext given;
  given.appName = "Given";
  struct Row {
    const char* name;
    bool observer;
    bool capture_context;
    worker_settings::TranscriptionMode mode;
    std::optional<llm::TranscriptionContext> context;
    std::optional<std::string> app;  // in the settings the worker got; none: no context at all
  };
  // The cached context is used when the observer is on, the take has none of its own, and either
  // `capture_context` is set or the mode is Ramble. A given context is sent whatever is cached.
  const std::vector<Row> rows = {
      {"cached", true, true, worker_settings::TranscriptionMode::Standard, std::nullopt, "Editor"},
      {"ramble alone asks for it", true, false, worker_settings::TranscriptionMode::Ramble, std::nullopt,
       "Editor"},
      {"neither", true, false, worker_settings::TranscriptionMode::Standard, std::nullopt, std::nullopt},
      {"observer off", false, true, worker_settings::TranscriptionMode::Standard, std::nullopt, std::nullopt},
      {"given", true, true, worker_settings::TranscriptionMode::Standard, given, "Given"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    desktop.enabled = row.observer;
    auto actor = spawn(transcriber_);
    RecordingConfig config;
    config.capture_context = row.capture_context;
    config.start.mode = row.mode;
    config.start.context = row.context;
    ASSERT_TRUE(runtime::block_on(actor->start(std::move(config))));
    std::this_thread::sleep_for(150ms);
    ASSERT_TRUE(runtime::block_on(actor->stop()).has_value());
    const auto sessions = worker_.sessions();
    ASSERT_FALSE(sessions.empty());
    // The rows share one worker, so its session list grows; the last entry belongs to the take
    // just stopped.
    const auto settings = start_settings(sessions.back().start);
    const json::Value* context = settings.find("context");
    if (!row.app) {
      // A missing key and an explicit null both mean that no context was sent.
      EXPECT_TRUE(context == nullptr || context->is_null());
      continue;
    }
    ASSERT_TRUE(context != nullptr && context->is_object());
    EXPECT_EQ(context->find("appName")->as_string(), *row.app);
    // Only a context built from the cache carries these fields; the given one sets nothing but the
    // app name.
    if (!row.context) {
      EXPECT_EQ(context->find("activeFile")->as_string(), "main.rs");
      EXPECT_EQ(context->find("activeProject")->as_string(), "myproject");
      EXPECT_EQ(context->find("textBeforeCursor")->as_string(), "fn main() {");
    }
  }
}

// The text on screen as the capture answers it: at once with a text or nothing, closed, or not
// before the take's session has gone on without it.
struct ScriptedScreenText {
  // Closed has no branch in `capture`: the sender simply goes out of scope unsent, which closes
  // the channel. Late differs only in that the sender is kept.
  enum class Answer { Text, Nothing, Closed, Late };
  Answer answer = Answer::Text;
  std::atomic<int> started{0};
  std::mutex mu;
  std::vector<runtime::OneshotSender<std::optional<std::string>>> held;

  ScreenTextCapture capture() {
    return [this] {
      ++started;
      auto [tx, rx] = runtime::oneshot<std::optional<std::string>>();
      if (answer == Answer::Text) tx.send("Invoice 42 is overdue");
      if (answer == Answer::Nothing) tx.send(std::nullopt);
      if (answer == Answer::Late) {
        std::lock_guard lock(mu);
        // Keeps the channel open without an answer. Were the sender destroyed here, the receiver
        // would see a closed channel and the row would test the Closed case again.
        held.push_back(std::move(tx));
      }
      // `rx` is a structured binding, which a return statement does not move from by itself.
      return std::move(rx);
    };
  }
};

TEST_F(RecordingActorTest, the_text_on_screen_joins_the_context_of_the_take_that_captured_it) {
  using Answer = ScriptedScreenText::Answer;
  FakeAccessibility desktop;
  desktop.context.app = accessibility::AppInfo{"Editor", "org.example.editor", 9};
  accessibility_ = &desktop;
  ScriptedScreenText screen;
  screen_text_ = screen.capture();
  llm::TranscriptionContext given;
  given.appName = "Given";
  // A marker for text that was there before: it must give way to a captured text and must survive
  // when no capture is made.
  given.screenText = "stale";
  struct Row {
    const char* name;
    Answer answer;
    bool observer;
    bool capture_context;
    std::optional<llm::TranscriptionContext> context;
    int captures;                            // started by this take
    std::optional<std::string> screen_text;  // in the context the worker got
    std::string app;
  };
  // A capture starts only with the observer on and `capture_context` set; it then replaces the
  // given screen text but leaves the given app name. Without a capture the given context goes out
  // unchanged, "stale" included.
  const std::vector<Row> rows = {
      {"answered", Answer::Text, true, true, std::nullopt, 1, "Invoice 42 is overdue", "Editor"},
      {"replaces a given one", Answer::Text, true, true, given, 1, "Invoice 42 is overdue", "Given"},
      {"nothing found", Answer::Nothing, true, true, std::nullopt, 1, std::nullopt, "Editor"},
      {"capture closed unanswered", Answer::Closed, true, true, std::nullopt, 1, std::nullopt, "Editor"},
      {"too late", Answer::Late, true, true, std::nullopt, 1, std::nullopt, "Editor"},
      {"observer off", Answer::Text, false, true, given, 0, "stale", "Given"},
      {"context capture off", Answer::Text, true, false, given, 0, "stale", "Given"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    screen.answer = row.answer;
    // Reset per row, since one screen object serves all of them and `captures` counts a single
    // take.
    screen.started = 0;
    desktop.enabled = row.observer;
    testing::LogCapture logs;
    auto actor = spawn(transcriber_);
    RecordingConfig config;
    config.capture_context = row.capture_context;
    config.start.context = row.context;
    const auto starts = [](const std::vector<fakes::WorkerMessage>& log) {
      return std::ranges::count_if(log, [](const auto& m) {
        return m.kind == fakes::WorkerMessageKind::Text && m.data.starts_with(R"({"type":"start")");
      });
    };
    // Counted before the start: the take's own session may deliver its start message before
    // the start call has even returned.
    const auto earlier = starts(worker_.messages());
    ASSERT_TRUE(runtime::block_on(actor->start(std::move(config))));
    // The start came back while a late capture still holds its answer, so it never waits for
    // one; the session waits only briefly: its start message reaches the worker while the take
    // still runs, long before a late answer would come.
    EXPECT_TRUE(worker_.wait_until([&](const auto& log) { return starts(log) > earlier; }, 5s));
    ASSERT_TRUE(runtime::block_on(actor->stop()).has_value());
    EXPECT_EQ(screen.started.load(), row.captures);
    const auto sessions = worker_.sessions();
    ASSERT_FALSE(sessions.empty());
    const auto settings = start_settings(sessions.back().start);
    const json::Value* context = settings.find("context");
    ASSERT_TRUE(context != nullptr && context->is_object());
    EXPECT_EQ(context->find("appName")->as_string(), row.app);
    const json::Value* text = context->find("screenText");
    if (row.screen_text) {
      ASSERT_TRUE(text != nullptr && text->is_string());
      EXPECT_EQ(text->as_string(), *row.screen_text);
    } else {
      EXPECT_TRUE(text == nullptr || text->is_null());
    }
    const bool said_none = !logs.matching("[recording-actor] No screen text for this recording").empty();
    // The line belongs to a capture that brought nothing. "Too late" has one capture and no text,
    // so it is expected; "observer off" has no capture, so it must be absent although the take ran
    // without reading the screen.
    EXPECT_EQ(said_none, row.captures == 1 && !row.screen_text);
  }
}

TEST_F(RecordingActorTest, an_edit_take_sends_the_selection_and_announces_the_session_around_the_take) {
  FakeAccessibility desktop;
  desktop.selection = accessibility::EditSelection{"org.example.editor", "fix this sentence", 9};
  accessibility_ = &desktop;
  auto actor = spawn(transcriber_);
  RecordingConfig config;
  config.edit_mode = EditMode::On;
  ASSERT_TRUE(runtime::block_on(actor->start(std::move(config))));
  // The session is announced once the selection is read, while the take runs.
  ASSERT_TRUE(events_.wait_for(1, 5s));
  EXPECT_EQ(events_.all(), std::vector<std::string>{"edit-session {\"active\":true,\"wordCount\":3}"});
  auto result = runtime::block_on(actor->stop());
  ASSERT_TRUE(result.has_value()) << result.error();
  // The end is announced by the time the stop returns, so the list is compared without another
  // wait.
  EXPECT_EQ(events_.all(), (std::vector<std::string>{"edit-session {\"active\":true,\"wordCount\":3}",
                                                     "edit-session {\"active\":false}"}));
  // The transcript replaces the selection instead of being pasted as dictation.
  EXPECT_TRUE(delivery_.texts.empty());
  EXPECT_EQ(delivery_.edits,
            (std::vector<std::pair<std::string, std::string>>{{"fix this sentence", result->text}}));
  EXPECT_EQ(result->edit_applied, std::optional<bool>(true));
  const auto sessions = worker_.sessions();
  ASSERT_EQ(sessions.size(), 1u);
  auto start = json::parse(sessions[0].start);
  ASSERT_TRUE(start.has_value());
  // The selection is a field of the start message itself, next to the settings, while the mode
  // "edit" sits inside them.
  ASSERT_NE(start->find("editSelection"), nullptr);
  EXPECT_EQ(start->find("editSelection")->as_string(), "fix this sentence");
  EXPECT_EQ(start_settings(sessions[0].start).find("mode")->as_string(), "edit");
}

TEST_F(RecordingActorTest, an_edit_take_whose_probe_is_late_or_off_is_plain_dictation) {
  FakeAccessibility desktop;
  desktop.selection = accessibility::EditSelection{"org.example.editor", "fix this sentence", 9};
  desktop.probe_delay = 1500ms;  // well past the budget, however late the session starts
  accessibility_ = &desktop;
  struct Row {
    const char* name;
    bool observer;
    std::vector<std::string> events;
  };
  // A late probe has already begun an edit take, so its end is announced though its beginning
  // never was. With the observer off no probe is started and nothing is announced at all.
  const std::vector<Row> rows = {
      {"late", true, {"edit-session {\"active\":false}"}},
      {"observer off", false, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    desktop.enabled = row.observer;
    // Events and probes add up over the rows, so each row looks only at what came after its own
    // start. The first row leaves one event, and the second begins at 1.
    const auto before = events_.all().size();
    const int probes_before = desktop.probes;
    auto actor = spawn(transcriber_);
    RecordingConfig config;
    config.edit_mode = EditMode::On;
    ASSERT_TRUE(runtime::block_on(actor->start(std::move(config))));
    // Outlasts the 450ms budget, so the session has gone on without the selection while the take
    // still runs, and the probe's answer at 1500ms comes after that.
    std::this_thread::sleep_for(600ms);
    ASSERT_TRUE(runtime::block_on(actor->stop()).has_value());
    auto events = events_.all();
    EXPECT_EQ(std::vector<std::string>(events.begin() + static_cast<std::ptrdiff_t>(before), events.end()),
              row.events);
    auto start = json::parse(worker_.sessions().back().start);
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(start->find("editSelection"), nullptr);
    EXPECT_EQ(desktop.probes - probes_before, row.observer ? 1 : 0);
  }
}

TEST_F(RecordingActorTest, the_file_fallback_of_an_edit_take_edits_the_same_selection) {
  FakeAccessibility desktop;
  desktop.selection = accessibility::EditSelection{"org.example.editor", "fix this sentence", 9};
  accessibility_ = &desktop;
  WorkerScript busy;
  // Only the ending is set; the status stays at the script's default, and that must be one that
  // leads to the file.
  busy.ending = WorkerEnding::Error;
  worker_.push_script(busy);
  auto actor = spawn(transcriber_);
  RecordingConfig config;
  config.edit_mode = EditMode::On;
  ASSERT_TRUE(runtime::block_on(actor->start(std::move(config))));
  std::this_thread::sleep_for(300ms);
  auto result = runtime::block_on(actor->stop());
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->text, "from the file");
  // The selection was read by the take after its start, not given in the config. The file call has
  // to see it too, or the fallback would treat the edit as dictation.
  EXPECT_EQ(transcriber_.edit_selections, std::vector<std::optional<std::string>>{"fix this sentence"});
}

TEST_F(RecordingActorTest, the_opened_microphone_is_remembered_only_when_it_differs_from_the_requested_one) {
  testing::LogCapture logs;
  auto actor = spawn(transcriber_);
  ASSERT_TRUE(take(*actor, 50ms).has_value());
  // The config named no device, so the one that was opened counts as different and is remembered.
  ASSERT_EQ(remembered_.size(), 1u);
  const std::string opened = remembered_[0];
  EXPECT_EQ(logs.matching("Recording microphone resolved to '" + opened + "' (previous=None)").size(), 1u);
  RecordingConfig config;
  // Now the request names exactly the device that will be opened, so neither the list nor the log
  // may grow.
  config.input_device_id = opened;
  ASSERT_TRUE(runtime::block_on(actor->start(std::move(config))));
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(runtime::block_on(actor->stop()).has_value());
  EXPECT_EQ(remembered_.size(), 1u);
  EXPECT_EQ(logs.matching("Recording microphone resolved to").size(), 1u);
}

TEST_F(RecordingActorTest, the_stop_gives_the_device_back_unless_a_meeting_records) {
  using Answer = std::optional<Result<bool>>;
  struct Row {
    const char* name;
    bool meeting_at_start;
    // Three layers. The outer optional says whether a meeting callback is set at all; inside it,
    // an empty Answer is a callback with no state to give, an error is a failed read, and a bool
    // is the current state.
    std::optional<Answer> meeting_now;  // none: nobody to ask
    bool given_back;
    bool warned;
  };
  // A current state overrides the one at the start, in both directions. Without a readable one the
  // state at the start decides, so a meeting that was active then keeps the device held. Only the
  // failed read is worth a warning.
  const std::vector<Row> rows = {
      {"no meeting", false, std::nullopt, true, false},
      {"meeting at start, no state to ask", true, Answer{}, false, false},
      {"meeting state unreadable", true, Answer{std::unexpected(std::string("Meeting actor not running"))},
       false, true},
      {"meeting ended meanwhile", true, Answer{false}, true, false},
      {"meeting began meanwhile", false, Answer{true}, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::LogCapture logs;
    // The fixture keeps its value from the previous row, so a row with nobody to ask has to empty
    // it before the spawn.
    meeting_ = nullptr;
    auto asked = std::make_shared<std::atomic<int>>(0);
    if (row.meeting_now)
      meeting_ = [answer = *row.meeting_now, asked] {
        // Counts the reads, which is the only sign of a finished decision in the rows where the
        // device stays held.
        ++*asked;
        return answer;
      };
    // Marks the microphone as held by this process, so every row starts with something to give
    // back, even after a row that released it.
    audio_.edit_device("mic", [](audio::SimulatedDevice& d) { d.hog_owner = 4242; });
    auto actor = spawn(transcriber_);
    RecordingConfig config;
    config.meeting_active = row.meeting_at_start;
    ASSERT_TRUE(runtime::block_on(actor->start(std::move(config))));
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(runtime::block_on(actor->stop()).has_value());
    // The clearing runs off the stop's path: it is over once the device went back, or once the
    // meeting state it decides by was read without it going back.
    for (int i = 0; i < 300; ++i) {
      // Rows that give the device back wait for the owner to change; the others wait for the state
      // to be read. Both give up after about 3 seconds, and the check below then reports the row.
      if (row.given_back ? *audio_.hog_owner("mic") != 4242 : asked->load() > 0) break;
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(*audio_.hog_owner("mic") == 4242, !row.given_back);
    // The warning follows the meeting state's answer.
    const std::string warning =
        "[recording-actor] Failed to read meeting state during hog cleanup: Meeting actor not running";
    // The read is counted before its answer is handled, so the warning may still be on its way
    // when the loop ends.
    if (row.warned) EXPECT_TRUE(logs.wait_for(warning, 1, 2s));
    EXPECT_EQ(logs.matching(warning).size(), row.warned ? 1u : 0u);
  }
}

}  // namespace
}  // namespace zarn::dictation
