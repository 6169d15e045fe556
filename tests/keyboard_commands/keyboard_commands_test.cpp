// The keyboard commands over a real monitor on the scripted stream, in a real shared state: the
// shortcut's reload from the settings file, a stop that leaves the shortcut working, the mode
// change, a start after a refused tap, and the health record.

#include "keyboard_commands/keyboard_commands.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/json/write.hpp"
#include "platform/event_tap/simulated_event_source.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "support/fake_app.hpp"
#include "support/log_capture.hpp"
#include "support/temp_config.hpp"

namespace zarn::keyboard_commands {
namespace {

using namespace std::chrono_literals;
namespace tap = platform::event_tap;
using nlohmann::json;

// A modifier key reports press and release with the same event type, so the flags word, which
// holds the modifiers still down after the change, is what tells the two apart.
tap::RawEvent flags_changed(std::uint16_t code, std::uint64_t word) {
  return {.type = static_cast<std::uint32_t>(tap::EventType::FlagsChanged), .keycode = code, .flags = word};
}

// One slice with a full Control+Option press and release. The held set goes Control, Control and
// Option, Control, nothing; the matcher fires a chord without a key only when its last required
// modifier goes up, so the closing event with flags 0 is the one that gives the single fire.
std::vector<tap::SimulatedSlice> control_option_chord() {
  using namespace tap::flags;
  return {{.steps = {flags_changed(59, kControlLeft | kControl),
                     flags_changed(58, kControlLeft | kControl | kOptionLeft | kOption),
                     flags_changed(58, kControlLeft | kControl), flags_changed(59, 0)}}};
}

// The scripted stream, held open after its script until the test ends, as a desktop that stays.
class HeldOpen final : public tap::EventSource {
 public:
  HeldOpen(std::unique_ptr<tap::EventSource> inner, std::shared_future<void> release)
      : inner_(std::move(inner)), release_(std::move(release)) {}
  Result<void> create_tap() override { return inner_->create_tap(); }
  Result<void> create_loop_source() override { return inner_->create_loop_source(); }
  void enable() override { inner_->enable(); }
  bool is_enabled() override { return inner_->is_enabled(); }
  bool secure_input_enabled() override { return inner_->secure_input_enabled(); }
  tap::SliceOutcome run_slice(std::chrono::milliseconds budget, tap::SourceHandler& handler) override {
    const auto outcome = inner_->run_slice(budget, handler);
    // A script that has run out reports Closed, and the monitor takes that as the end of the tap:
    // it stops and emits "accessibility-error". Waiting here, on the thread that runs the tap,
    // keeps the monitor running for the tests that need it up after the chord.
    if (outcome == tap::SliceOutcome::Closed) release_.wait();
    return outcome;
  }
  void pause(std::chrono::milliseconds d) override { inner_->pause(d); }

 private:
  std::unique_ptr<tap::EventSource> inner_;
  // A shared future, because each start builds a new source and all of them wait for the same
  // release.
  std::shared_future<void> release_;
};

// The app's loop runs on its own thread, since the relay posts its emissions there and the test
// body polls for them. The tap factory captures the fixture, so the fixture has to outlive the tap
// threads; TearDown waits for them for that reason.
class KeyboardCommands : public zarn::testing::TempConfigHome {
 protected:
  // The one store of "settings.json" the code under test reads and writes through.
  zarn::settings::SettingsStore store_;

 protected:
  // Each start gets the next script; the first start's tap may be refused.
  void make_state(std::vector<std::vector<tap::SimulatedSlice>> runs,
                  tap::SimulatedRefusal first = tap::SimulatedRefusal::None) {
    state::AppStateInit init;
    // Taken before init is moved into the AppState below, so that the monitor's callback has its
    // own hold on the recording flag.
    auto flag = init.recording_flag;
    init.keyboard_monitor = std::make_unique<keyboard_monitor::KeyboardMonitor>(
        [this, runs = std::move(runs), first]() mutable -> std::unique_ptr<tap::EventSource> {
          // The number of this start, from 0. Only start 0 can be refused, and a start past the
          // end of the runs gets an empty script: with two runs and a refused first tap, start 0
          // fails and start 1 plays runs[1].
          const std::size_t n = starts_++;
          auto scripted = std::make_unique<tap::SimulatedEventSource>(
              clock_, n < runs.size() ? runs[n] : std::vector<tap::SimulatedSlice>{},
              n == 0 ? first : tap::SimulatedRefusal::None);
          return std::make_unique<HeldOpen>(std::move(scripted), released_);
        },
        clock_, [flag] { return flag; });
    state_ = std::make_shared<AppState>(std::move(init));
    // The relay drops fires while any block reason stands, so this reason must be cleared before a
    // chord can reach the windows.
    state_->recording_block->set("startup", false);
  }
  void SetUp() override {
    loop_ = std::thread([this] { app_.loop.run(); });
  }
  void TearDown() override {
    // This comes first: a held tap cannot end before the release, and the wait below would then
    // use up its two seconds. The promise can be set only once, so no test body may set it.
    release_.set_value();
    // The taps end and tell the windows; then the loop goes.
    for (int i = 0; i < 200 && state_ && state_->keyboard_monitor.lock()->get()->is_running(); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    // The join returns only when run() has ended, so the quit must come before it.
    app_.loop.quit();
    loop_.join();
  }
  // Polls for up to 200 times 10 ms, two seconds, and then returns what there is, so a caller has
  // to check the size or the contents. A count of 0 is met by the first look: it shows what has
  // been emitted so far and does not wait for a late event.
  std::vector<json> emitted(std::string_view event, std::size_t count) {
    std::vector<json> out;
    for (int i = 0; i < 200; ++i) {
      out.clear();
      for (auto& e : app_.emitted()) {
        if (e.event == event) out.push_back(e.payload);
      }
      if (out.size() >= count) break;
      std::this_thread::sleep_for(10ms);
    }
    return out;
  }
  // Gives up silently after two seconds; a monitor that is still running then shows in the
  // caller's own expectations.
  void wait_stopped() {
    for (int i = 0; i < 200 && state_->keyboard_monitor.lock()->get()->is_running(); ++i) {
      std::this_thread::sleep_for(10ms);
    }
  }

  // Must stay above released_, whose initialiser takes the future from this promise; members are
  // initialised in the order they are declared.
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  zarn::testing::FakeApp app_;
  std::thread loop_;
  runtime::ManualClock clock_;
  std::size_t starts_ = 0;
  // Declared last and so destroyed first, while the clock and the app that its monitor uses still
  // exist.
  std::shared_ptr<AppState> state_;
};

TEST_F(KeyboardCommands, update_shortcut_config_takes_the_settings_files_shortcut_or_the_default) {
  make_state({});
  ASSERT_TRUE(store_.update([](settings::Settings& s) {
    s.recording_shortcut = {{settings::ModifierKey::Command, settings::ModifierKey::Shift}, "k"};
  }));
  zarn::testing::LogCapture logs;
  // Read before the reload, so that the check for before + 1 proves the new shortcut was stored
  // exactly once.
  const auto before = state_->shortcut->version();
  ASSERT_TRUE(update_shortcut_config(store_, state_.get()));
  auto [stored, version] = state_->shortcut->snapshot();
  EXPECT_EQ(stored,
            (settings::ShortcutConfig{{settings::ModifierKey::Command, settings::ModifierKey::Shift}, "k"}));
  EXPECT_EQ(version, before + 1);
  EXPECT_EQ(
      logs.matching("[keyboard-monitor] Hot-reloading shortcut config: ShortcutConfig { modifiers: [command, "
                    "shift], key: Some(\"k\") }")
          .size(),
      1u);

  // No place for settings at all: Control+Option without a key.
  const std::string home = ::getenv("HOME") ? ::getenv("HOME") : "";
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  // HOME is put back before the result is asserted, because a failed ASSERT leaves the test at
  // once and later tests would run without it.
  auto reloaded = update_shortcut_config(store_, state_.get());
  ::setenv("HOME", home.c_str(), 1);
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(state_->shortcut->snapshot().first, settings::ShortcutConfig{});
  EXPECT_EQ(update_shortcut_config(store_, nullptr).error(), "Failed to update shortcut config");
}

TEST_F(KeyboardCommands, a_stopped_listener_still_fires_and_a_mode_change_on_a_running_monitor_only_logs) {
  make_state({control_option_chord()});
  zarn::testing::LogCapture logs;
  ASSERT_TRUE(start_keyboard_listener(&app_, state_.get()));
  // The stop does not end the tap, so the chord arrives whether the tap thread plays it before or
  // after this call.
  stop_keyboard_listener(state_.get());
  EXPECT_EQ(emitted("recording-state-shortcut", 1), std::vector<json>{true});
  for (bool hold : {true, false}) EXPECT_TRUE(update_recording_mode(&app_, state_.get(), hold));
  EXPECT_EQ(logs.matching("[zarn] Updating recording mode to hold_to_record: true").size(), 1u);
  EXPECT_EQ(logs.matching("[zarn] Updating recording mode to hold_to_record: false").size(), 1u);
  // Still the one source from the first start: neither the stop nor the two mode changes led to a
  // new tap.
  EXPECT_EQ(starts_, 1u);
  EXPECT_TRUE(emitted("accessibility-error", 0).empty());
}

TEST_F(KeyboardCommands, a_start_after_a_refused_tap_brings_the_monitor_up) {
  make_state({{}, control_option_chord()}, tap::SimulatedRefusal::Tap);
  ASSERT_TRUE(start_keyboard_listener(&app_, state_.get()));
  auto errors = emitted("accessibility-error", 1);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Keyboard monitor requires Input Monitoring or Accessibility permission.");
  // The error goes out before the tap thread marks itself stopped. Without this wait the health
  // below could still say running, and the next start would find a running monitor and do nothing.
  wait_stopped();
  auto health = get_keyboard_monitor_health(state_.get(), clock_);
  ASSERT_TRUE(health);
  EXPECT_FALSE(health->monitor_running);
  EXPECT_FALSE(health->tap_enabled);

  // With the monitor down, the same command that only logs on a running one starts it again, which
  // uses the second script.
  ASSERT_TRUE(update_recording_mode(&app_, state_.get(), false));
  EXPECT_EQ(emitted("recording-state-shortcut", 1), std::vector<json>{true});
  EXPECT_EQ(starts_, 2u);
  auto after = get_keyboard_monitor_health(state_.get(), clock_);
  ASSERT_TRUE(after);
  // Steady only because HeldOpen keeps the second tap open after its chord.
  EXPECT_TRUE(after->tap_enabled);
  EXPECT_TRUE(after->last_event_unix_ms.has_value());
}

TEST_F(KeyboardCommands, health_before_any_start_and_while_blocked) {
  make_state({});
  auto fresh = get_keyboard_monitor_health(state_.get(), clock_);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(json::parse(zarn::json::write_text(*fresh)),
            json::parse(R"({"monitorRunning":false,"tapEnabled":false,"tapReenableCount":0,
                            "secureInputEnabled":false,"lastEventUnixMs":null,"recordingBlocked":false,
                            "recordingBlockReasons":[],"recordingBlockedForSecs":null})"));
  state_->recording_block->set("startup", true);
  // The blocked time is counted on the system clock from blocked_since, so a clock set ten seconds
  // past that moment gives exactly 10 without sleeping. The optional holds a value because the
  // block was set just above.
  runtime::ManualClock later(runtime::Clock::Steady::now(), *state_->recording_block->blocked_since() + 10s);
  auto blocked = get_keyboard_monitor_health(state_.get(), later);
  ASSERT_TRUE(blocked);
  EXPECT_TRUE(blocked->recording_blocked);
  EXPECT_EQ(blocked->recording_block_reasons, std::vector<std::string>{"startup"});
  EXPECT_EQ(blocked->recording_blocked_for_secs, 10u);
}

}  // namespace
}  // namespace zarn::keyboard_commands
