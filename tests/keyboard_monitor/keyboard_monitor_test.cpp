// The keyboard monitor over the scripted stream: a start runs the tap and the relay, a second
// start does nothing, a tap that cannot be created tells the windows and lets a later start try
// again; the relay's payload and drops; the health record.

#include "keyboard_monitor/keyboard_monitor.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/json/write.hpp"
#include "platform/event_tap/simulated_event_source.hpp"
#include "settings/shortcut.hpp"
#include "state/recording_block.hpp"
#include "support/fake_app.hpp"

namespace zarn::keyboard_monitor {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using zarn::testing::FakeApp;
namespace tap = platform::event_tap;

// The flags word is the state after the change. The key code names the key that moved, and whether
// that key's bits are still in the word says if it went down or up.
tap::RawEvent flags_changed(std::uint16_t code, std::uint64_t word) {
  return {.type = static_cast<std::uint32_t>(tap::EventType::FlagsChanged), .keycode = code, .flags = word};
}

// Control+Option pressed and released: one fire.
std::vector<tap::SimulatedSlice> one_chord() {
  using namespace tap::flags;
  // Key 58 appears twice: first with the Option bits in the word, a press, then without them, a
  // release. The last event has no flags at all, and with it the chord fires. Each modifier sets
  // its left-hand bit and its general bit together.
  return {{.steps = {flags_changed(59, kControlLeft | kControl),
                     flags_changed(58, kControlLeft | kControl | kOptionLeft | kOption),
                     flags_changed(58, kControlLeft | kControl), flags_changed(59, 0)}}};
}

// The monitor posts to the app's loop, so the loop runs on a second thread while the test body
// waits for emissions. The shortcut is the default one, Control+Option without a key, which is
// what the scripted chord presses.
class Monitor : public ::testing::Test {
 protected:
  void SetUp() override {
    loop_thread_ = std::thread([this] { app_.loop.run(); });
  }
  void TearDown() override {
    // run() returns only after the quit, so joining first would hang; destroying the thread object
    // without a join would end the process.
    app_.loop.quit();
    loop_thread_.join();
  }

  // Start n plays runs[n], or an empty script past the end, and only start 0 can be refused. The
  // returned monitor keeps the fixture's this pointer in both callbacks. Nothing holds these
  // streams open: when a script ends the stream closes and the monitor stops by itself.
  KeyboardMonitor monitor(std::vector<std::vector<tap::SimulatedSlice>> runs,
                          tap::SimulatedRefusal first_refusal = tap::SimulatedRefusal::None) {
    return KeyboardMonitor(
        [this, runs = std::move(runs), first_refusal]() mutable -> std::unique_ptr<tap::EventSource> {
          const std::size_t n = starts_++;
          return std::make_unique<tap::SimulatedEventSource>(
              clock_, n < runs.size() ? runs[n] : std::vector<tap::SimulatedSlice>{},
              n == 0 ? first_refusal : tap::SimulatedRefusal::None);
        },
        clock_, [this] { return state_exists_ ? recording_ : nullptr; });
  }

  // The emissions of `event` once there are `count` of them, or what there is after two seconds.
  std::vector<json> emitted(std::string_view event, std::size_t count) {
    std::vector<json> out;
    for (int i = 0; i < 200; ++i) {
      // Each pass reads all emissions from the beginning, so the list is emptied first to avoid
      // counting one twice.
      out.clear();
      for (auto& e : app_.emitted()) {
        if (e.event == event) out.push_back(e.payload);
      }
      if (out.size() >= count) break;
      std::this_thread::sleep_for(10ms);
    }
    return out;
  }

  FakeApp app_;
  std::thread loop_thread_;
  runtime::ManualClock clock_;
  std::size_t starts_ = 0;
  bool state_exists_ = true;
  std::shared_ptr<std::atomic<bool>> recording_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<settings::SharedShortcutConfig> shortcut_ =
      std::make_shared<settings::SharedShortcutConfig>(settings::ShortcutConfig{});
  std::shared_ptr<state::RecordingBlock> block_ = std::make_shared<state::RecordingBlock>();
};

TEST_F(Monitor, a_chord_reaches_the_windows_once_and_a_second_start_creates_nothing) {
  // The scripted stream ends after the chord, as a closed connection would: the monitor stops.
  auto m = monitor({one_chord()});
  ASSERT_TRUE(m.start(app_, shortcut_, block_));
  // The end of the stream is reported to the windows as a lost tap, so one error is expected here
  // even though the tap was created and the chord fired.
  EXPECT_EQ(emitted("accessibility-error", 1).size(), 1u);
  EXPECT_EQ(emitted("recording-state-shortcut", 1), std::vector<json>{true});
  EXPECT_EQ(starts_, 1u);
  // The tap thread marks itself stopped only after its last event has gone out.
  for (int i = 0; i < 200 && m.is_running(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(m.is_running());
  // kNoEvent is the value that stands for no event yet, so any other value shows that the chord
  // was recorded.
  EXPECT_NE(m.health()->last_event_unix_ms.load(), tap::TapHealth::kNoEvent);
}

// A stream whose creation waits until the test lets it go, then is refused.
class HeldSource final : public tap::EventSource {
 public:
  explicit HeldSource(std::shared_future<void> release) : release_(std::move(release)) {}
  Result<void> create_tap() override {
    // Blocks the tap thread in the middle of its start, so the monitor counts as running for as
    // long as the test wants, without any timing. The error returned afterwards makes the monitor
    // give up, and the methods below only complete the interface.
    release_.wait();
    return std::unexpected(std::string("released"));
  }
  Result<void> create_loop_source() override { return {}; }
  void enable() override {}
  bool is_enabled() override { return true; }
  bool secure_input_enabled() override { return false; }
  tap::SliceOutcome run_slice(std::chrono::milliseconds, tap::SourceHandler&) override {
    return tap::SliceOutcome::Closed;
  }
  void pause(std::chrono::milliseconds) override {}

 private:
  std::shared_future<void> release_;
};

TEST_F(Monitor, a_second_start_while_running_reports_success_and_spawns_nothing) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  int sources = 0;
  KeyboardMonitor m(
      [&]() -> std::unique_ptr<tap::EventSource> {
        ++sources;
        return std::make_unique<HeldSource>(released);
      },
      clock_, [this] { return recording_; });
  ASSERT_TRUE(m.start(app_, shortcut_, block_));
  EXPECT_TRUE(m.is_running());
  // Success although nothing is started: a caller cannot tell from the result whether this call or
  // an earlier one brought the monitor up.
  EXPECT_TRUE(m.start(app_, shortcut_, block_));
  EXPECT_EQ(sources, 1);
  // Without this the tap thread would stay in create_tap for good.
  release.set_value();
  // Asks for two but expects one, so the call waits its full two seconds and would catch an error
  // from a second tap as well.
  EXPECT_EQ(emitted("accessibility-error", 2).size(), 1u);
}

TEST_F(Monitor, a_refused_tap_tells_the_windows_once_and_a_later_start_brings_it_up) {
  auto m = monitor({{}, one_chord()}, tap::SimulatedRefusal::Tap);
  ASSERT_TRUE(m.start(app_, shortcut_, block_));
  auto errors = emitted("accessibility-error", 1);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Keyboard monitor requires Input Monitoring or Accessibility permission.");
  // A start does nothing while the monitor runs, so the refused tap must be fully down before the
  // next start can create a new one.
  for (int i = 0; i < 200 && m.is_running(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(m.is_running());
  EXPECT_FALSE(m.health()->tap_enabled.load());
  EXPECT_TRUE(emitted("recording-state-shortcut", 0).empty());

  // Permission granted: the next start runs a new tap, whose chord fires.
  ASSERT_TRUE(m.start(app_, shortcut_, block_));
  EXPECT_EQ(emitted("recording-state-shortcut", 1), std::vector<json>{true});
  EXPECT_EQ(starts_, 2u);
}

TEST_F(Monitor, the_relay_negates_the_recording_flag_and_drops_fires_while_blocked_or_without_state) {
  struct Case {
    const char* name;
    bool recording;
    bool blocked;
    bool state;
    std::vector<json> payloads;
  };
  // Two fires are sent in every case. The relay reads the recording flag and sends its opposite
  // but does not change it, so both payloads are equal: recording false gives true twice. An empty
  // list means that both fires were dropped.
  const Case cases[] = {
      {"idle: start one", false, false, true, {true, true}},
      {"recording: stop it", true, false, true, {false, false}},
      {"blocked", false, true, true, {}},
      {"no state yet", false, false, false, {}},
  };
  for (const Case& c : cases) {
    FakeApp app;
    auto recording = std::make_shared<std::atomic<bool>>(c.recording);
    state::RecordingBlock block;
    if (c.blocked) block.set("external-blockers", true);
    auto [tx, rx] = fire_channel();
    ASSERT_EQ(tx.send(), SendResult::Sent);
    ASSERT_EQ(tx.send(), SendResult::Sent);
    {
      // Moving the sender into this inner scope destroys it at the brace and closes the channel.
      // relay_fires runs on this thread, so it can return after the two queued fires; with a live
      // sender it would wait for a third and the test would hang.
      auto gone = std::move(tx);
    }
    relay_fires(
        std::move(rx), app,
        [&]() -> std::shared_ptr<const std::atomic<bool>> { return c.state ? recording : nullptr; }, block);
    // Posted, not emitted from the relay's thread.
    EXPECT_TRUE(app.emitted().empty()) << c.name;
    // Queued behind the relay's posts, so the loop delivers those first and then ends.
    app.loop.post([&] { app.loop.quit(); });
    app.loop.run();
    std::vector<json> payloads;
    for (auto& e : app.emitted()) {
      EXPECT_EQ(e.event, "recording-state-shortcut");
      EXPECT_EQ(e.to, "*");
      payloads.push_back(e.payload);
    }
    EXPECT_EQ(payloads, c.payloads) << c.name;
  }
}

TEST(MonitorHealth, the_record_before_any_start_and_with_a_block_begun_ten_seconds_ago) {
  tap::TapHealth fresh;
  state::RecordingBlock open;
  EXPECT_EQ(
      json::parse(zarn::json::write_text(read_health(false, fresh, open, runtime::Clock::System::now()))),
      json::parse(R"({"monitorRunning":false,"tapEnabled":false,"tapReenableCount":0,
                            "secureInputEnabled":false,"lastEventUnixMs":null,"recordingBlocked":false,
                            "recordingBlockReasons":[],"recordingBlockedForSecs":null})"));
  // Member order is the record's.
  EXPECT_EQ(
      zarn::json::write_text(read_health(false, fresh, open, runtime::Clock::System::now())).substr(0, 40),
      R"({"monitorRunning":false,"tapEnabled":fal)");

  tap::TapHealth used;
  used.tap_enabled = true;
  // 5,000,000,000 does not fit in 32 bits, so the record shows 4,294,967,295, the largest value
  // that does, and not a wrapped number.
  used.reenable_count = 5'000'000'000;  // clamped to 32 bits
  used.last_event_unix_ms = 1'700'000'000'123;
  auto block = state::RecordingBlock::new_blocked("startup");
  // Set after "startup" but listed before it in the record, so the reasons do not come out in the
  // order they were set.
  block->set("external-blockers", true);
  // 10.4 seconds after the block began; the record keeps whole seconds and drops the rest, giving
  // 10.
  const auto now = *block->blocked_since() + 10s + 400ms;
  auto h = read_health(true, used, *block, now);
  EXPECT_EQ(json::parse(zarn::json::write_text(h)),
            json::parse(R"({"monitorRunning":true,"tapEnabled":true,"tapReenableCount":4294967295,
                            "secureInputEnabled":false,"lastEventUnixMs":1700000000123,"recordingBlocked":true,
                            "recordingBlockReasons":["external-blockers","startup"],"recordingBlockedForSecs":10})"));
}

}  // namespace
}  // namespace zarn::keyboard_monitor
