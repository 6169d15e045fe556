// The slice loop over the scripted stream: creation failures, the health record, re-enabling a
// stream the desktop turned off, secure input, and a loop with no sources.

#include "platform/event_tap/event_tap.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "platform/event_tap/simulated_event_source.hpp"
#include "platform/event_tap/tap_describe.hpp"
#include "support/log_capture.hpp"

namespace zarn::platform::event_tap {
namespace {

using namespace std::chrono_literals;
using testing::describe;

// Everything the loop tells the sink, in order.
class RecordingSink final : public TapSink {
 public:
  // Event and modifiers go into one string, such as "down KeyK [ShiftLeft]", so a single list
  // comparison checks content and order together.
  void on_event(const TapEvent& e, const ModifierList& m) override {
    calls.push_back(describe(e) + " " + describe(m));
  }
  // The cast drops any fraction of a millisecond.
  void on_tick(std::chrono::steady_clock::duration silence) override {
    calls.push_back("tick " +
                    std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(silence).count()) +
                    "ms");
  }
  void on_desync(std::string_view reason) override { calls.push_back("desync " + std::string(reason)); }
  std::vector<std::string> calls;
};

RawEvent shift_left_down() { return {.type = 12, .keycode = 56, .flags = flags::kShiftLeft | flags::kShift}; }
// Reaches the loop as a raw event but converts to nothing, so it shows what the loop does with
// input it does not report.
RawEvent caps_lock() { return {.type = 12, .keycode = 57, .flags = 0x10000}; }

// Plays a whole script through the loop inside the constructor, so a test can read the sink, the
// health record and the result as soon as the object exists. The manual clock makes the times
// exact.
struct TapRun {
  explicit TapRun(std::vector<SimulatedSlice> script, SimulatedRefusal refusal = SimulatedRefusal::None,
                  bool secure_at_start = false)
      : source(clock, std::move(script), refusal, secure_at_start) {
    result = run(source, sink, health, clock);
  }
  // Epoch + 1,700,000,000.250 s.
  runtime::ManualClock clock{
      runtime::Clock::Steady::time_point{},
      runtime::Clock::System::time_point{std::chrono::milliseconds(1'700'000'000'250)}};
  // Must stay declared after the clock: members are built in declaration order and the source is
  // constructed with the clock.
  SimulatedEventSource source;
  RecordingSink sink;
  TapHealth health;
  Result<void> result;
};

TEST(EventTapRun, a_refused_stream_or_loop_source_ends_the_run_with_its_text_and_the_tap_never_enabled) {
  zarn::testing::LogCapture logs;
  TapRun refused({}, SimulatedRefusal::Tap);
  ASSERT_FALSE(refused.result);
  EXPECT_EQ(refused.result.error(),
            "Failed to create the keyboard event tap. Accessibility permission is required.");
  EXPECT_FALSE(refused.health.tap_enabled.load());
  EXPECT_EQ(refused.source.enable_calls(), 0);
  // The source's own reason goes to the log, while the caller gets the fixed text about
  // permission.
  EXPECT_EQ(logs.matching("the script refused the stream").size(), 1u);

  TapRun no_loop_source({}, SimulatedRefusal::LoopSource);
  ASSERT_FALSE(no_loop_source.result);
  EXPECT_EQ(no_loop_source.result.error(), "Failed to create the keyboard event tap run loop source");
  EXPECT_TRUE(no_loop_source.sink.calls.empty());
}

TEST(EventTapRun, events_reach_the_sink_with_their_modifiers_and_stamp_the_health_record) {
  zarn::testing::LogCapture logs;
  TapRun r({
      // The first slice passes the time since creation, though nothing arrived.
      {},
      // Caps lock converts to nothing: neither the silence nor the time stamp moves.
      {.steps = {caps_lock()}},
      {.steps = {100ms, shift_left_down(), RawEvent{.type = 10, .keycode = 40, .flags = flags::kShiftLeft}}},
  });
  // Running out of script ends the loop with an error, so this text marks a normal finish here.
  EXPECT_EQ(r.result.error(), "The keyboard event tap stopped: the scripted input stream ended");
  // Each slice lasts 500 ms. Two pass without a reported event, giving 500 and 1000. In the third
  // the events come 100 ms in and restart the silence, which leaves 400 ms at its tick.
  EXPECT_EQ(r.sink.calls, (std::vector<std::string>{"tick 500ms", "tick 1000ms", "down ShiftLeft [ShiftLeft]",
                                                    "down KeyK [ShiftLeft]", "tick 400ms"}));
  EXPECT_TRUE(r.health.tap_enabled.load());
  EXPECT_EQ(r.health.reenable_count.load(), 0u);
  // Wall time at the event: 1,700,000,000.250 s + 1.1 s.
  EXPECT_EQ(r.health.last_event_unix_ms.load(), 1'700'000'001'350u);
  EXPECT_EQ(logs.matching("[event-tap] keyboard event tap started").size(), 1u);
}

TEST(EventTapRun, no_event_leaves_the_time_stamp_at_none) {
  TapRun r({{.steps = {caps_lock()}}});
  // The caps lock event did arrive, but only an event that converts to something sets the stamp.
  EXPECT_EQ(r.health.last_event_unix_ms.load(), TapHealth::kNoEvent);
}

TEST(EventTapRun, a_stream_turned_off_is_re_enabled_counted_and_desynchronises_the_sink_before_more_events) {
  zarn::testing::LogCapture logs;
  // The stream is lost in two ways: a disable notice among the events, in the first and third
  // slices, and a stream found off at the slice's own check, in the second. Both must lead to a
  // re-enable and a desync.
  TapRun r({
      {.steps = {DisableReason::Timeout, shift_left_down()}},
      {.found_disabled = true},
      {.steps = {DisableReason::UserInput}},
  });
  // The desync comes ahead of the shift event, so the sink can drop stale key state before it
  // hears of new keys. Re-enabling does not count as an event: the silence runs on from the shift
  // at time zero through 500, 1000 and 1500 ms.
  EXPECT_EQ(r.sink.calls,
            (std::vector<std::string>{"desync timeout", "down ShiftLeft [ShiftLeft]", "tick 500ms",
                                      // found off at the slice: desynchronised there
                                      "desync event tap missed events", "tick 1000ms", "desync user input",
                                      "tick 1500ms"}));
  // One for each notice and one for the stream found off.
  EXPECT_EQ(r.health.reenable_count.load(), 3u);
  EXPECT_TRUE(r.health.tap_enabled.load());
  EXPECT_EQ(logs.matching("[event-tap] macOS disabled the keyboard tap (timeout); re-enabling").size(), 1u);
  EXPECT_EQ(logs.matching("[event-tap] macOS disabled the keyboard tap (user input); re-enabling").size(),
            1u);
  EXPECT_EQ(logs.matching("[event-tap] tap found disabled at health tick; re-enabling").size(), 1u);
}

TEST(EventTapRun, secure_input_on_then_off_desynchronises_once_at_the_slice_that_sees_it_off) {
  zarn::testing::LogCapture logs;
  // An empty slice leaves secure input as it was, so it is on for the first two slices and off
  // from the third.
  TapRun r({
      {.secure_input = true},
      {},
      {.secure_input = false},
      {},
  });
  // Turning on is only logged. The desync waits until secure input is seen off, since keys may
  // have gone unseen in between, and it comes before that slice's tick. The last slice shows that
  // it is not repeated.
  EXPECT_EQ(r.sink.calls,
            (std::vector<std::string>{"tick 500ms", "tick 1000ms", "desync event tap missed events",
                                      "tick 1500ms", "tick 2000ms"}));
  EXPECT_FALSE(r.health.secure_input_enabled.load());
  EXPECT_EQ(logs.matching("[event-tap] secure event input turned on by another app").size(), 1u);
  EXPECT_EQ(logs.matching("[event-tap] secure event input turned off; key events resume").size(), 1u);

  // Held from the start: the seed, so no change is logged, and the health says so.
  TapRun held({{}}, SimulatedRefusal::None, true);
  EXPECT_TRUE(held.health.secure_input_enabled.load());
  // The script is one empty slice, so there is one tick, and with secure input never going off
  // there is no desync.
  EXPECT_EQ(held.sink.calls, (std::vector<std::string>{"tick 500ms"}));
}

TEST(EventTapRun, a_loop_without_sources_logs_at_the_first_and_every_120th_slice_and_pauses) {
  zarn::testing::LogCapture logs;
  // 241 slices run one past the second multiple of 120, which also shows that the slice after a
  // logged one stays quiet.
  std::vector<SimulatedSlice> script(241, SimulatedSlice{.outcome = SliceOutcome::NoSources});
  script.push_back({});  // served: the count starts again
  script.push_back({.outcome = SliceOutcome::NoSources});
  TapRun r(std::move(script));
  auto lines = logs.matching("run loop reported no sources");
  // Three lines come from the first run, at counts 1, 120 and 240, and one from the new count
  // after the served slice.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("(1 ticks)"), std::string::npos);
  EXPECT_NE(lines[1].find("(120 ticks)"), std::string::npos);
  EXPECT_NE(lines[2].find("(240 ticks)"), std::string::npos);
  EXPECT_NE(lines[3].find("(1 ticks)"), std::string::npos);
  // Every slice still ticks, the pause moving the clock by half a second each time.
  EXPECT_EQ(r.sink.calls.size(), 243u);
  EXPECT_EQ(r.sink.calls[1], "tick 1000ms");
}

}  // namespace
}  // namespace zarn::platform::event_tap
