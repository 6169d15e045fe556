/*
 * Builds the shared state from what start-up hands over, then guards the two parts that need more
 * than a plain store. Settings seed the starting values. The recording actor's slot is swapped and
 * read under its own lock, while the follow-displays switch has a writer lock around its compare
 * and send.
 */
#include "state/app_state.hpp"

#include <mutex>
#include <utility>

namespace zarn {

AppState::AppState(state::AppStateInit init)
    : keyboard_monitor(std::move(init.keyboard_monitor)),
      recording_flag(std::move(init.recording_flag)),
      selected_input_device(init.settings.selected_device_id),
      meeting_actor(std::move(init.meeting_actor)),
      meeting_detector(std::move(init.meeting_detector)),
      recording_block(state::RecordingBlock::new_blocked("startup")),
      shortcut(std::make_shared<settings::SharedShortcutConfig>(init.settings.recording_shortcut)),
      follow_displays_tx(runtime::watch(init.settings.follow_displays).first),
      floating_bar_display(
          state::FloatingBarDisplay{.notch_width = {}, .style = init.settings.floating_bar_style}),
      caret_dot_enabled_flag(init.settings.caret_dot_enabled),
      spawn_recording_actor_(std::move(init.spawn_recording_actor)),
      recording_actor_(std::move(init.recording_actor)) {}

AppState::~AppState() = default;

// With no spawner set, this empties the slot and returns null. When two calls overlap, the later
// swap wins, so a returned handle may already have been replaced.
state::RecordingActorHandle AppState::respawn_recording_actor() {
  // The new actor exists before the lock is taken, so no caller waits on a spawn.
  state::RecordingActorHandle fresh =
      spawn_recording_actor_ ? spawn_recording_actor_(recording_flag) : nullptr;
  state::RecordingActorHandle old;
  {
    auto slot = recording_actor_.lock();
    old = std::exchange(*slot, fresh);
  }
  // Released outside the lock: the last copy closes the old actor's channel.
  old.reset();
  return fresh;
}

state::RecordingActorHandle AppState::clone_recording_actor_handle() { return recording_actor_.get(); }

void AppState::set_follow_displays_enabled(bool enabled) {
  // Comparing and sending must be one step: two callers both setting true over false would
  // otherwise each see false and send twice.
  std::lock_guard writer(follow_displays_write_);
  if (follow_displays_tx.borrow() == enabled) return;
  follow_displays_tx.send(enabled);
}

settings::FloatingBarStyle AppState::floating_bar_style() const { return floating_bar_display.get().style; }

}  // namespace zarn
