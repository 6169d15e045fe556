#include "meeting_checkpoint/checkpoint_thread.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include "base/runtime/clock.hpp"
#include "meeting_checkpoint/checkpoint_test_support.hpp"
#include "support/log_capture.hpp"

namespace zarn::meeting_checkpoint {
namespace {

using namespace std::chrono_literals;
using testing::ramp_block;
using testing::read_pcm;
using testing::Recording;

constexpr std::size_t kQuarterSecond = 12'000;  // one pass of audio at 48 kHz

struct Passes : Recording {
  runtime::ManualClock clock;
  testing::RefusingSyscalls sys;
  TrackScratch mic_scratch{clock};
  TrackScratch system_scratch{clock};

  void pass(FinalPass final_pass = FinalPass::No) {
    checkpoint_flush_once(session, *mic, *system, *system_peak, mic_sink, system_sink, mic_scratch,
                          system_scratch, *mic_stream_error, *system_capture_error, sys, final_pass);
  }
};

// A pass moves each track to its own file and realtime queue, the microphone first, and keeps the
// largest system level; an empty pass touches nothing.
TEST(CheckpointPass, MovesEachTrackToItsFileAndQueueAndKeepsTheSystemPeak) {
  Passes r;
  const auto mic_audio = ramp_block(0, 960);
  std::vector<std::int16_t> system_audio(480, 100);
  system_audio[17] = -32768;
  Recording::deliver(*r.mic, mic_audio, *r.mic_stream_error);
  Recording::deliver(*r.system, system_audio, *r.system_capture_error);
  r.pass();

  EXPECT_EQ(read_pcm(r.session.mic_pcm_path), mic_audio);
  EXPECT_EQ(read_pcm(r.session.system_pcm_path), system_audio);
  const auto mic_sent = r.mic_sink->entries();
  const auto system_sent = r.system_sink->entries();
  ASSERT_EQ(mic_sent.size(), 1u);
  ASSERT_EQ(system_sent.size(), 1u);
  EXPECT_EQ(mic_sent[0].track, "mic");
  EXPECT_EQ(mic_sent[0].samples, mic_audio);
  EXPECT_EQ(system_sent[0].track, "system");
  EXPECT_EQ(system_sent[0].samples, system_audio);
  EXPECT_EQ(r.system_peak->load(), 32768);
  EXPECT_TRUE(r.mic->samples.empty());
  EXPECT_GE(r.mic->samples.capacity(), kScratchSamples);  // the callbacks go on without growing it

  // Quieter audio never lowers the peak; then a pass with nothing pending writes and queues nothing.
  const std::vector<std::int16_t> quiet(480, 5);
  Recording::deliver(*r.system, quiet, *r.system_capture_error);
  r.pass();
  EXPECT_EQ(r.system_peak->load(), 32768);
  r.pass();
  EXPECT_EQ(r.mic_sink->entries().size(), 1u);
  EXPECT_EQ(r.system_sink->entries().size(), 2u);
  EXPECT_EQ(std::filesystem::file_size(r.session.mic_pcm_path), 960u * 2);
  EXPECT_EQ(std::filesystem::file_size(r.session.system_pcm_path), 960u * 2);
  EXPECT_FALSE(r.mic_stream_error->load());
  EXPECT_FALSE(r.system_capture_error->load());
}

TEST(CheckpointPass, ATrackWithoutSinkGoesToItsFileOnly) {
  Passes r;
  const auto audio = ramp_block(5, 480);
  Recording::deliver(*r.mic, audio, *r.mic_stream_error);
  checkpoint_flush_once(r.session, *r.mic, *r.system, *r.system_peak, nullptr, r.system_sink, r.mic_scratch,
                        r.system_scratch, *r.mic_stream_error, *r.system_capture_error, r.sys);
  EXPECT_EQ(read_pcm(r.session.mic_pcm_path), audio);
  EXPECT_TRUE(r.system_sink->entries().empty());
}

// Twenty seconds of a disk that refuses "mic.pcm": every pass logs the failure, the microphone's
// samples stay in memory in capture order and are neither written nor streamed, the system track
// goes on; once the disk takes writes again one pass writes the whole backlog exactly once.
TEST(CheckpointPass, AFailingAppendKeepsEverySampleInOrderUntilItPasses) {
  zarn::testing::LogCapture logs;
  Passes r;
  r.sys.refused = r.session.mic_pcm_path;
  r.sys.failing = true;
  std::uint64_t delivered = 0;
  std::uint64_t system_delivered = 0;
  // A microphone callback lands while each failing append is under way.
  r.sys.on_refused = [&] {
    Recording::deliver(*r.mic, ramp_block(delivered, 480), *r.mic_stream_error);
    delivered += 480;
  };
  constexpr int kPasses = 80;  // 20 s
  for (int i = 0; i < kPasses; ++i) {
    // Callbacks of 10 ms between two passes.
    for (std::size_t k = 0; k < kQuarterSecond; k += 480, delivered += 480, system_delivered += 480) {
      Recording::deliver(*r.mic, ramp_block(delivered, 480), *r.mic_stream_error);
      Recording::deliver(*r.system, ramp_block(system_delivered, 480), *r.system_capture_error);
    }
    r.pass();
    r.clock.advance(250ms);
  }
  EXPECT_FALSE(std::filesystem::exists(r.session.mic_pcm_path) &&
               std::filesystem::file_size(r.session.mic_pcm_path) != 0);
  EXPECT_TRUE(r.mic_sink->entries().empty());
  EXPECT_EQ(read_pcm(r.session.system_pcm_path), ramp_block(0, system_delivered));
  EXPECT_EQ(r.mic->samples, ramp_block(0, delivered));
  EXPECT_FALSE(r.mic_stream_error->load());
  const auto failures = logs.matching(
      "[meeting-actor] Failed to flush mic checkpoint samples (session=" + r.session.session_id +
      "): Failed to append mic checkpoint samples to " + r.session.mic_pcm_path.string() + ": ");
  EXPECT_EQ(failures.size(), static_cast<std::size_t>(kPasses));
  EXPECT_TRUE(logs.matching("Failed to flush system checkpoint").empty());

  r.sys.failing = false;
  r.sys.on_refused = nullptr;
  Recording::deliver(*r.mic, ramp_block(delivered, 480), *r.mic_stream_error);
  delivered += 480;
  r.pass();
  EXPECT_EQ(read_pcm(r.session.mic_pcm_path), ramp_block(0, delivered));
  EXPECT_EQ(r.mic_sink->joined(), ramp_block(0, delivered));
  r.pass();
  EXPECT_EQ(std::filesystem::file_size(r.session.mic_pcm_path), delivered * 2);
}

// Past 2,880,000 held samples the newest are dropped, the track's flag is set, and the dropped
// time comes back as silence once the disk takes writes again, so the file keeps the track's
// length. Both ways in: callbacks that find the buffer full, and a callback that lands while
// the failing append is under way.
TEST(CheckpointPass, PastTheCapTheFlagIsSetAndTheDroppedTimeIsSilence) {
  struct Case {
    const char* name;
    bool during_append;
    std::uint64_t owed;
  } cases[] = {{"callbacks between passes", false, 380 + 480}, {"a callback during the append", true, 480}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Passes r;
    r.sys.refused = r.session.mic_pcm_path;
    r.sys.failing = true;
    std::uint64_t delivered = 0;
    auto deliver = [&](std::size_t n) {
      Recording::deliver(*r.mic, ramp_block(delivered, n), *r.mic_stream_error);
      delivered += n;
    };
    // Held: the cap less 100 samples.
    for (std::size_t n = 0; n + 48'000 <= kMaxBufferedSamples - 100; n += 48'000) {
      deliver(48'000);
      r.pass();
    }
    deliver(48'000 - 100);
    r.pass();
    ASSERT_EQ(r.mic->samples.size(), kMaxBufferedSamples - 100);
    bool once = true;
    if (c.during_append) {
      deliver(100);  // pending at the pass: exactly the cap; what lands during the append is dropped
      r.sys.on_refused = [&] {
        if (std::exchange(once, false)) deliver(480);
      };
    } else {
      deliver(480);  // 100 fit
      deliver(480);  // none fits
    }
    EXPECT_EQ(r.mic_stream_error->load(), !c.during_append);
    r.pass();
    EXPECT_TRUE(r.mic_stream_error->load());
    EXPECT_EQ(r.mic->samples.size(), kMaxBufferedSamples);
    EXPECT_EQ(r.mic->owed_silence, c.owed);

    r.sys.failing = false;
    r.pass();
    deliver(480);
    r.pass();
    const auto written = read_pcm(r.session.mic_pcm_path);
    ASSERT_EQ(written.size(), delivered);
    const auto head = ramp_block(0, kMaxBufferedSamples);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), written.begin()));
    EXPECT_EQ(std::count(written.begin() + kMaxBufferedSamples, written.end() - 480, 0),
              static_cast<std::ptrdiff_t>(c.owed));
    const auto tail = ramp_block(delivered - 480, 480);
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), written.end() - 480));
    EXPECT_FALSE(r.system_capture_error->load());
  }
}

// ---- the microphone watchdog, on a hand-driven clock ----

struct Watched {
  runtime::ManualClock clock;
  std::atomic<std::uint64_t> last_callback_ms{0};
  std::atomic<bool> mic_error{false};
  bool paused = false;
  MicWatchdog watchdog{"meet_x", clock.now()};

  std::uint64_t now_ms() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.system_now().time_since_epoch()).count());
  }
  // Passes every 250 ms until `until` since the start; `each` runs before each pass.
  void run_until(std::chrono::milliseconds until, const std::function<void()>& each = [] {}) {
    while (clock.now() - start < until) {
      clock.advance(250ms);
      each();
      watchdog.after_pass(clock, paused, last_callback_ms, mic_error);
    }
  }
  runtime::Clock::Steady::time_point start = clock.now();
};

constexpr std::string_view kNeverStarted = "Mic delivered no callback within";
constexpr std::string_view kStopped = "No mic callback for";
constexpr std::string_view kErrorLine = "Mic stream reported an error during session meet_x";

TEST(MicWatchdog, AMicrophoneThatNeverCallsIsReportedAtTheSecondRunAndThenEveryTenSeconds) {
  zarn::testing::LogCapture logs;
  Watched w;
  w.run_until(10'000ms);
  EXPECT_FALSE(w.mic_error.load());  // the run after the first 250 ms stays silent
  w.run_until(10'250ms);
  EXPECT_TRUE(w.mic_error.load());
  EXPECT_EQ(logs.matching(std::string(kNeverStarted) +
                          " 10250ms of start in session meet_x — audio may never have started")
                .size(),
            1u);
  EXPECT_TRUE(logs.matching(std::string(kErrorLine)).empty());
  w.run_until(30'250ms);
  EXPECT_EQ(logs.matching(std::string(kNeverStarted)).size(), 3u);
  EXPECT_EQ(logs.matching(std::string(kErrorLine)).size(), 2u);
  for (const auto& line : logs.matching(std::string(kErrorLine)))
    EXPECT_NE(line.find("[ERROR]"), std::string::npos);
  for (const auto& line : logs.matching(std::string(kNeverStarted)))
    EXPECT_NE(line.find("[WARN]"), std::string::npos);
}

TEST(MicWatchdog, CallbacksThatStopAreReportedWithTheGap) {
  zarn::testing::LogCapture logs;
  Watched w;
  w.run_until(20'000ms, [&] { w.last_callback_ms = w.now_ms(); });
  w.run_until(30'250ms);  // runs at 10.25 s, 20.25 s (gap 250 ms) and 30.25 s (gap 10,250 ms)
  EXPECT_TRUE(w.mic_error.load());
  EXPECT_EQ(
      logs.matching(std::string(kStopped) + " 10250ms in session meet_x — audio may have stopped").size(),
      1u);
  EXPECT_EQ(logs.matching(std::string(kStopped)).size(), 1u);
}

// A gap of 5 s is still quiet and one of 5,001 ms is not; a wall clock set back behind the last
// callback counts as no gap; a paused recording is not checked, but a set flag is still named at
// every run.
TEST(MicWatchdog, JudgesTheGapAtEachRunAndChecksNothingWhilePaused) {
  struct Case {
    std::int64_t gap_ms;
    bool flagged;
  } cases[] = {{0, false}, {5000, false}, {5001, true}, {-3'600'000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gap_ms);
    Watched w;
    w.run_until(10'000ms, [&] { w.last_callback_ms = w.now_ms(); });
    // The second run comes at 10.25 s.
    w.last_callback_ms = static_cast<std::uint64_t>(static_cast<std::int64_t>(w.now_ms()) + 250 - c.gap_ms);
    w.run_until(10'250ms);
    EXPECT_EQ(w.mic_error.load(), c.flagged);
  }
  zarn::testing::LogCapture logs;
  Watched w;
  w.paused = true;
  w.run_until(30'000ms);
  EXPECT_FALSE(w.mic_error.load());
  w.mic_error = true;
  w.run_until(50'000ms);
  EXPECT_TRUE(logs.matching(std::string(kNeverStarted)).empty());
  EXPECT_TRUE(logs.matching(std::string(kStopped)).empty());
  EXPECT_EQ(logs.matching(std::string(kErrorLine)).size(), 2u);
}

// ---- the thread ----

struct Threaded : Recording {
  testing::RefusingSyscalls sys;
  std::pair<CheckpointStopSender, CheckpointStopReceiver> stop = checkpoint_stop_channel();

  Result<CheckpointJoinHandle> spawn() {
    return spawn_checkpoint_thread(mic, system, session, stop.second, mic_last_callback_ms, mic_stream_error,
                                   system_capture_error, paused, system_peak, mic_sink, system_sink,
                                   {runtime::system_clock(), sys});
  }
  // Callbacks of 480 samples on both tracks, one every `every`.
  std::uint64_t play(std::size_t callbacks, std::chrono::microseconds every) {
    for (std::size_t i = 0; i < callbacks; ++i, delivered += 480) {
      deliver(*mic, ramp_block(delivered, 480), *mic_stream_error);
      deliver(*system, ramp_block(delivered, 480), *system_capture_error);
      std::this_thread::sleep_for(every);
    }
    return delivered;
  }
  std::uint64_t delivered = 0;
};

// Everything delivered before the stop message reaches both files and both queues, from the
// named thread, with passes while the recording runs (not only at the stop).
TEST(CheckpointThread, TheStopDrainsEverythingDeliveredBeforeIt) {
  Threaded r;
  auto thread = r.spawn();
  ASSERT_TRUE(thread) << thread.error();
  r.play(70, 10ms);
  const auto before_stop = r.mic_sink->entries().size();
  r.stop.first.send();
  ASSERT_TRUE(thread->join());
  EXPECT_GE(before_stop, 2u);
  EXPECT_EQ(read_pcm(r.session.mic_pcm_path), ramp_block(0, r.delivered));
  EXPECT_EQ(read_pcm(r.session.system_pcm_path), ramp_block(0, r.delivered));
  EXPECT_EQ(r.mic_sink->joined(), ramp_block(0, r.delivered));
  EXPECT_EQ(r.system_sink->joined(), ramp_block(0, r.delivered));
  for (const auto& e : r.mic_sink->entries()) EXPECT_EQ(e.thread, "meeting-checkpo");
  EXPECT_EQ(r.mic_sink.use_count(), 1);  // the thread let go of the sinks
}

// The last sender going away ends the thread like a stop message; a final append that fails
// leaves every sample in the buffer, in order, for the capture session's stop to drain.
TEST(CheckpointThread, ALostSenderStopsItAndAFailedFinalPassLeavesTheSamplesInTheBuffer) {
  Threaded r;
  r.sys.refused = r.session.mic_pcm_path;
  r.sys.failing = true;
  auto thread = r.spawn();
  ASSERT_TRUE(thread) << thread.error();
  r.play(40, 10ms);
  r.stop.first = CheckpointStopSender();
  ASSERT_TRUE(thread->join());
  EXPECT_EQ(r.mic->samples, ramp_block(0, r.delivered));
  EXPECT_EQ(read_pcm(r.session.system_pcm_path), ramp_block(0, r.delivered));
  EXPECT_GE(r.sys.refusals.load(), 2u);
}

}  // namespace
}  // namespace zarn::meeting_checkpoint
