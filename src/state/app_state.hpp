#pragma once

// The one record of live application state: created once by the start-up hook, owned by the
// assembly and handed to every command and background task that uses it. No member is ever replaced as a
// whole; each changes only through its own lock or atomic. Lock order where two are held together: the
// floating-menu flag before the overlay users, and those before the interactive overlay users.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/runtime/locked.hpp"
#include "base/runtime/wake_signal.hpp"
#include "base/runtime/watch.hpp"
#include "settings/settings.hpp"
#include "settings/shortcut.hpp"
#include "state/actors.hpp"
#include "state/recording_block.hpp"
#include "state/types.hpp"

namespace zarn {

namespace state {

// The floating bar's display record, sent with "floating-bar-display-changed".
struct FloatingBarDisplay {
  std::optional<double> notch_width;
  settings::FloatingBarStyle style = settings::FloatingBarStyle::Compact;

  friend bool operator==(const FloatingBarDisplay&, const FloatingBarDisplay&) = default;
};

constexpr auto describe(json::Tag<FloatingBarDisplay>) {
  return json::record<FloatingBarDisplay>("FloatingBarDisplay",
                                          json::field("notchWidth", &FloatingBarDisplay::notch_width)
                                              .doc("Points above 0; null when the display has no notch"),
                                          json::field("style", &FloatingBarDisplay::style))
      .doc("The floating bar's shape input: the user's style and the display's notch");
}

struct FloatingBarSize {
  double width = 380.0;
  double height = 34.0;
};

// Spawns a recording actor that sets and clears the given flag. Empty until the recording
// subsystem provides it; the slot then stays empty.
using RecordingActorSpawner = std::function<RecordingActorHandle(std::shared_ptr<std::atomic<bool>>)>;

// What the start-up hook hands over; everything else starts at its fixed initial value.
struct AppStateInit {
  settings::Settings settings;
  std::shared_ptr<std::atomic<bool>> recording_flag = std::make_shared<std::atomic<bool>>(false);
  RecordingActorSpawner spawn_recording_actor;
  RecordingActorHandle recording_actor;
  MeetingActorHandle meeting_actor;
  MeetingDetectorHandle meeting_detector;
  std::unique_ptr<ShortcutMonitor> keyboard_monitor;
};

// Saturating counts for the overlay members.
inline std::uint32_t saturating_inc(std::uint32_t n) { return n == UINT32_MAX ? n : n + 1; }
inline std::uint32_t saturating_dec(std::uint32_t n) { return n == 0 ? 0 : n - 1; }

}  // namespace state

struct AppState final {
  explicit AppState(state::AppStateInit init);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;
  ~AppState();

  // The global shortcut monitor; null until its subsystem provides one.
  runtime::Locked<std::unique_ptr<state::ShortcutMonitor>> keyboard_monitor;
  // True while the recording actor records a take.
  std::shared_ptr<std::atomic<bool>> recording_flag;
  // The input device chosen for dictation, in the AudioDevice identifier form.
  runtime::Locked<std::optional<std::string>> selected_input_device;
  // The last default-input change the application made itself, and when.
  runtime::Locked<std::optional<std::pair<std::string, std::chrono::steady_clock::time_point>>>
      last_own_device_change;
  // The last device list produced for the front end.
  runtime::Locked<std::vector<types::AudioDevice>> input_devices;
  // (The recording actor's handle is private: it changes only through the two methods below.)
  // The meeting actor and detector; null while their subsystems do not exist.
  const state::MeetingActorHandle meeting_actor;
  const state::MeetingDetectorHandle meeting_detector;
  // The overlay; the floating-menu flag is taken before the overlay users, and those before the
  // interactive overlay users.
  runtime::Locked<std::uint32_t> overlay_users{0u};
  runtime::Locked<std::uint32_t> interactive_overlay_users{0u};
  runtime::Locked<bool> floating_menu_open{false};
  // Blocked by "startup" until background initialisation has restored the input device.
  const std::shared_ptr<state::RecordingBlock> recording_block;
  // The live recording shortcut.
  const std::shared_ptr<settings::SharedShortcutConfig> shortcut;
  // Whether the floating bar follows the display under the pointer; written only through
  // set_follow_displays_enabled.
  runtime::WatchSender<bool> follow_displays_tx;
  // Wakes the display-following task.
  runtime::WakeSignal display_follow_wake;
  // The floating bar's size, display record and mode.
  runtime::Locked<state::FloatingBarSize> floating_bar_size;
  runtime::Locked<state::FloatingBarDisplay> floating_bar_display;
  runtime::Locked<std::string> floating_bar_mode{std::string("normal")};
  // Set by swap when start_recording begins.
  std::atomic<bool> start_in_progress{false};
  // Whether the caret dot follows the text caret.
  std::atomic<bool> caret_dot_enabled_flag;

  // Spawns a fresh recording actor with the shared flag and stores its handle in place of the
  // old one, whose channel closes once no copy of it remains. Returns the new handle.
  state::RecordingActorHandle respawn_recording_actor();
  // A copy of the current handle, so the caller sends without holding the lock.
  state::RecordingActorHandle clone_recording_actor_handle();

  bool follow_displays() const { return follow_displays_tx.borrow(); }
  // Does nothing when unchanged, so watchers are not woken for nothing.
  void set_follow_displays_enabled(bool enabled);
  bool caret_dot_enabled() const { return caret_dot_enabled_flag.load(); }
  settings::FloatingBarStyle floating_bar_style() const;

 private:
  state::RecordingActorSpawner spawn_recording_actor_;
  runtime::Locked<state::RecordingActorHandle> recording_actor_;
  std::mutex follow_displays_write_;
};

}  // namespace zarn
