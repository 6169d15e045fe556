/*
 * Checks that AppState takes its starting values from the settings it is given, swaps its
 * recording actor on request and notifies subscribers only when a value really changes, and that
 * RecordingBlock stays closed until its last reason is cleared. Tests that need an AppState build
 * it through one helper, whose spawn callback numbers the actors it makes. That number, kept in a
 * local of the test, shows which actor the state currently holds.
 */
#include "state/app_state.hpp"

#include <gtest/gtest.h>

#include "base/runtime/runtime.hpp"

namespace zarn::state {
namespace {

struct FakeRecordingActor final : RecordingActor {
  explicit FakeRecordingActor(int n) : generation(n) {}
  int generation;
};

// The callback keeps the raw spawned pointer and AppState may call it later, so the int must
// outlive the state; the tests declare it first.
AppStateInit init_with(settings::Settings s, int* spawned) {
  AppStateInit init;
  init.settings = std::move(s);
  init.spawn_recording_actor = [spawned](std::shared_ptr<std::atomic<bool>> flag) -> RecordingActorHandle {
    EXPECT_TRUE(flag);
    return std::make_shared<FakeRecordingActor>(++*spawned);
  };
  // Making the first actor here leaves the counter at 1, so the next respawn yields generation 2.
  init.recording_actor = init.spawn_recording_actor(init.recording_flag);
  return init;
}

TEST(AppState, starts_from_the_settings_and_the_fixed_initial_values) {
  settings::Settings s;
  s.selected_device_id = "USB Mic::0";
  s.follow_displays = true;
  s.caret_dot_enabled = true;
  s.floating_bar_style = settings::FloatingBarStyle::Wide;
  int spawned = 0;
  AppState state(init_with(s, &spawned));
  EXPECT_EQ(state.selected_input_device.get(), "USB Mic::0");
  EXPECT_TRUE(state.follow_displays());
  EXPECT_TRUE(state.caret_dot_enabled());
  EXPECT_EQ(state.floating_bar_style(), settings::FloatingBarStyle::Wide);
  EXPECT_EQ(state.recording_block->reasons(), std::vector<std::string>{"startup"});
  EXPECT_EQ(state.floating_bar_mode.get(), "normal");
  EXPECT_DOUBLE_EQ(state.floating_bar_size.get().width, 380.0);
  EXPECT_DOUBLE_EQ(state.floating_bar_size.get().height, 34.0);
  EXPECT_FALSE(state.recording_flag->load());
  EXPECT_EQ(state.shortcut->version(), 0u);
  EXPECT_EQ(state.shortcut->snapshot().first, s.recording_shortcut);
}

TEST(AppState, respawning_replaces_the_handle_and_the_old_one_goes_with_its_last_copy) {
  int spawned = 0;
  AppState state(init_with({}, &spawned));
  // A weak pointer watches the first actor without keeping it alive, so expiry depends only on the
  // state's handle and held.
  std::weak_ptr<RecordingActor> old = state.clone_recording_actor_handle();
  auto held = state.clone_recording_actor_handle();  // a command still holding a copy

  auto fresh = state.respawn_recording_actor();
  EXPECT_EQ(static_cast<FakeRecordingActor&>(*state.clone_recording_actor_handle()).generation, 2);
  EXPECT_EQ(fresh, state.clone_recording_actor_handle());
  EXPECT_FALSE(old.expired());
  held.reset();
  EXPECT_TRUE(old.expired());
}

TEST(AppState, setting_follow_displays_to_its_current_value_wakes_nobody) {
  int spawned = 0;
  AppState state(init_with({}, &spawned));
  auto rx = state.follow_displays_tx.subscribe();
  state.set_follow_displays_enabled(false);
  EXPECT_FALSE(rx.has_changed());
  state.set_follow_displays_enabled(true);
  state.set_follow_displays_enabled(true);
  EXPECT_TRUE(rx.has_changed());
  // Two calls with true after one with false give version 1: only the change from false to true
  // counts.
  EXPECT_EQ(rx.version(), 1u);
  EXPECT_TRUE(rx.borrow_and_update());
}

TEST(RecordingBlock, stays_blocked_while_any_reason_remains) {
  auto block = RecordingBlock::new_blocked("startup");
  EXPECT_TRUE(block->blocked_since());
  // The second reason is added before the first is cleared, so the set never empties in between.
  block->set("renderer", true);
  block->set("startup", false);
  EXPECT_TRUE(block->is_blocked());
  block->set("renderer", false);
  EXPECT_FALSE(block->is_blocked());
  EXPECT_FALSE(block->blocked_since());
}

}  // namespace
}  // namespace zarn::state
