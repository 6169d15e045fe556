#pragma once

// The keyboard monitor: a start spawns the event-tap thread (the tap with the matcher's sink) and
// the shortcut relay thread, which turns every fire into "recording-state-shortcut" on the main
// thread unless recording is blocked. Both threads are detached and never joined; a tap that
// cannot be created ends both, clears `running` and tells the windows with "accessibility-error",
// and a later start tries again with a new channel, new threads and a new matcher. There is no
// stop: the shortcut stays active until the process ends.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json/event.hpp"
#include "base/json/record.hpp"
#include "base/result/result.hpp"
#include "base/runtime/clock.hpp"
#include "keyboard_monitor/fire_channel.hpp"
#include "platform/event_tap/event_tap.hpp"
#include "state/actors.hpp"

namespace zarn::keyboard_monitor {

// "recording-state-shortcut", to every window: true starts a take, false stops the recording one.
struct ShortcutEvent {
  bool start = false;
};
constexpr auto describe_event(json::Tag<ShortcutEvent>) {
  return json::event("recording-state-shortcut", &ShortcutEvent::start)
      .doc("The recording shortcut fired: true starts a take, false stops the one recording.");
}

// "accessibility-error", to every window: the shortcut's event tap failed, with why.
struct AccessibilityErrorEvent {
  std::string message;
};
constexpr auto describe_event(json::Tag<AccessibilityErrorEvent>) {
  return json::event("accessibility-error", &AccessibilityErrorEvent::message)
      .doc("The recording shortcut's key listener stopped or could not start.");
}
inline constexpr std::string_view kTapFailedMessage =
    "Keyboard monitor requires Input Monitoring or Accessibility permission.";

// A fresh input stream for each start (the product's: XInput2 on the X server).
using SourceFactory = std::function<std::unique_ptr<platform::event_tap::EventSource>()>;
// The shared recording flag once the application state exists; null before.
using RecordingFlagLookup = std::function<std::shared_ptr<const std::atomic<bool>>()>;

class KeyboardMonitor final : public state::ShortcutMonitor {
 public:
  KeyboardMonitor(SourceFactory make_source, runtime::Clock& clock, RecordingFlagLookup recording_flag);

  bool is_running() const override { return running_->load(std::memory_order_acquire); }
  // Callers hold the monitor lock; the exchange on `running` makes a second start a no-op.
  Result<void> start(shell::AppHandle& app, std::shared_ptr<settings::SharedShortcutConfig> shortcut,
                     std::shared_ptr<state::RecordingBlock> block) override;

  const std::shared_ptr<platform::event_tap::TapHealth>& health() const { return health_; }

 private:
  SourceFactory make_source_;
  runtime::Clock& clock_;
  RecordingFlagLookup recording_flag_;
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<platform::event_tap::TapHealth> health_ =
      std::make_shared<platform::event_tap::TapHealth>();
};

// The shortcut relay: until the channel closes, each fire becomes "recording-state-shortcut" with
// the negated recording flag, posted to the main thread without waiting. A fire before the
// application state exists or while recording is blocked is dropped.
void relay_fires(FireReceiver fires, shell::AppHandle& app, const RecordingFlagLookup& recording_flag,
                 const state::RecordingBlock& block);

// What "get_keyboard_monitor_health" answers.
struct KeyboardMonitorHealth {
  bool monitor_running = false;
  bool tap_enabled = false;
  std::uint32_t tap_reenable_count = 0;
  bool secure_input_enabled = false;
  std::optional<std::uint64_t> last_event_unix_ms;
  bool recording_blocked = false;
  std::vector<std::string> recording_block_reasons;
  std::optional<std::uint32_t> recording_blocked_for_secs;

  friend bool operator==(const KeyboardMonitorHealth&, const KeyboardMonitorHealth&) = default;
};

constexpr auto describe(json::Tag<KeyboardMonitorHealth>) {
  using H = KeyboardMonitorHealth;
  return json::record<H>(
      "KeyboardMonitorHealth",
      json::field("monitorRunning", &H::monitor_running).doc("The monitor thread was started"),
      json::field("tapEnabled", &H::tap_enabled).doc("The event tap is enabled now"),
      json::field("tapReenableCount", &H::tap_reenable_count)
          .doc("How often the system disabled the tap and it was turned back on"),
      json::field("secureInputEnabled", &H::secure_input_enabled)
          .doc("Another application holds secure event input, so no key events arrive"),
      json::field("lastEventUnixMs", &H::last_event_unix_ms).doc("Unix milliseconds of the last input event"),
      json::field("recordingBlocked", &H::recording_blocked),
      json::field("recordingBlockReasons", &H::recording_block_reasons),
      json::field("recordingBlockedForSecs", &H::recording_blocked_for_secs)
          .doc("How long recording has been blocked"));
}

// The record from the monitor's flag, the tap's health and the block, clamped to its widths;
// `now` measures how long the block has lasted.
KeyboardMonitorHealth read_health(bool running, const platform::event_tap::TapHealth& health,
                                  const state::RecordingBlock& block, runtime::Clock::System::time_point now);

}  // namespace zarn::keyboard_monitor
