/*
 * Checks the commands that sit between a caller, the settings file and the state of the running
 * program. The tests call these free functions with a store in a temporary configuration folder, a
 * fake live object or null, and a launch-at-login object, then compare what each side holds
 * afterwards. The order they pin down is to validate first, then change the file, and touch the
 * live state only once the save has succeeded. Start at login differs, because there the system
 * entry is switched first and the file records it afterwards. The last test runs setters in
 * parallel against the one shared store.
 */
#include "settings/commands.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "settings/settings.hpp"
#include "support/file_size_limit.hpp"
#include "support/log_capture.hpp"
#include "support/temp_config.hpp"

namespace zarn::settings {
namespace {

using zarn::testing::LogCapture;

class FakeLive : public LiveSettings {
 public:
  bool follow_displays() const override { return follow; }
  void set_follow_displays_enabled(bool enabled) override {
    // Counts changes, not calls, so the comparison must come before the assignment. Setting true
    // twice from false leaves the count at 1.
    if (enabled != follow) ++wakes;
    follow = enabled;
  }
  bool caret_dot_enabled() const override { return caret; }
  void set_caret_dot_enabled(bool enabled) override { caret = enabled; }
  FloatingBarStyle floating_bar_style() const override { return style; }

  bool follow = false;
  // The caret dot and the bar style start out different from the stored defaults (false and
  // Compact), so a getter that reads the wrong source gives a visibly wrong answer.
  bool caret = true;
  FloatingBarStyle style = FloatingBarStyle::Wide;
  int wakes = 0;
};

class SettingsCommands : public zarn::testing::TempConfigHome {
 protected:
  // The one store of "settings.json" the code under test reads and writes through.
  zarn::settings::SettingsStore store_;

 protected:
  std::filesystem::path file() const { return zarn_dir() / "settings.json"; }
  // Where the launch-at-login entry is expected: beside the program's own settings folder, not
  // inside it.
  std::filesystem::path entry() const { return root_ / "autostart" / "Zarn.desktop"; }
  LaunchAtLogin login{"/usr/bin/zarn", {"--hidden"}};
};

TEST_F(SettingsCommands, live_getters_read_the_shared_state_once_it_is_installed) {
  FakeLive live;
  // Only the file is changed here. The live switch stays false, so the two sources disagree and
  // each getter call below shows which one it used.
  ASSERT_TRUE(store_.update([](Settings& s) { s.follow_displays = true; }));
  EXPECT_EQ(get_follow_displays(store_, &live).value(), false);
  EXPECT_EQ(get_follow_displays(store_, nullptr).value(), true);
  EXPECT_EQ(get_caret_dot_enabled(store_, &live).value(), true);
  EXPECT_EQ(get_caret_dot_enabled(store_, nullptr).value(), false);
  EXPECT_EQ(get_floating_bar_style(store_, &live).value(), FloatingBarStyle::Wide);
  EXPECT_EQ(get_floating_bar_style(store_, nullptr).value(), FloatingBarStyle::Compact);
}

TEST_F(SettingsCommands, follow_displays_changes_the_live_switch_only_after_a_successful_save) {
  FakeLive live;
  ASSERT_TRUE(set_follow_displays(store_, &live, true));
  EXPECT_TRUE(live.follow);
  EXPECT_TRUE(store_.load()->follow_displays);
  // Repeating the same value must succeed without another change on the live side, which is why
  // the count is still 1.
  ASSERT_TRUE(set_follow_displays(store_, &live, true));
  EXPECT_EQ(live.wakes, 1);

  {
    zarn::testing::FileSizeLimit limit(8);  // the save fails part-way
    EXPECT_FALSE(set_follow_displays(store_, &live, false));
  }
  // Both copies keep the value from before the failed save. Had the live switch moved first, it
  // would now be false while the file still said true.
  EXPECT_TRUE(live.follow);
  EXPECT_TRUE(store_.load()->follow_displays);
}

TEST_F(SettingsCommands, the_caret_dot_switches_only_after_its_choice_is_saved) {
  FakeLive live;
  live.caret = false;
  // Records each value handed to the callback in order, so a missing, repeated or early call shows
  // up in the comparison.
  std::vector<bool> followed;
  auto follow = [&](bool on) { followed.push_back(on); };
  ASSERT_TRUE(set_caret_dot_enabled(store_, &live, follow, true));
  EXPECT_TRUE(live.caret);
  EXPECT_TRUE(store_.load()->caret_dot_enabled);
  EXPECT_EQ(followed, std::vector<bool>{true});

  {
    zarn::testing::FileSizeLimit limit(8);  // the save fails part-way
    auto refused = set_caret_dot_enabled(store_, &live, follow, false);
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().empty());
  }
  EXPECT_TRUE(live.caret);
  EXPECT_TRUE(store_.load()->caret_dot_enabled);
  // The refused save must not reach the callback either, so the list still holds just the first
  // call.
  EXPECT_EQ(followed, std::vector<bool>{true});

  // Before the state is installed the dot still follows the saved choice.
  std::filesystem::remove(file());
  // With null in place of the live object there is no live state to update, but the save and the
  // callback still happen. The list therefore grows from {true} to {true, false}.
  ASSERT_TRUE(set_caret_dot_enabled(store_, nullptr, follow, false));
  EXPECT_EQ(followed, (std::vector<bool>{true, false}));
}

TEST_F(SettingsCommands, start_at_login_switches_the_system_then_records_the_choice) {
  LogCapture log;
  ASSERT_TRUE(set_start_at_login(store_, login, true));
  EXPECT_TRUE(std::filesystem::exists(entry()));
  EXPECT_TRUE(store_.load()->start_at_login);
  EXPECT_EQ(log.matching("[settings] Start at login set to: true").size(), 1u);

  // The system's state is the truth, whatever the file recorded.
  std::filesystem::remove(entry());
  // The query takes no store, so the recorded true cannot influence it. With the entry file gone
  // the answer is false.
  EXPECT_EQ(get_start_at_login(login).value(), false);
  // Switching off succeeds although the entry is already gone, and that success lets the file
  // catch up with the system.
  ASSERT_TRUE(set_start_at_login(store_, login, false));
  EXPECT_FALSE(store_.load()->start_at_login);
  EXPECT_EQ(log.matching("[settings] Start at login set to: false").size(), 1u);
}

TEST_F(SettingsCommands, launch_at_login_failures_leave_the_file_alone) {
  // A file where the autostart folder should be: the entry cannot be written.
  write(root_ / "autostart", "");
  auto enable = set_start_at_login(store_, login, true);
  ASSERT_FALSE(enable);
  EXPECT_TRUE(enable.error().starts_with("Failed to enable autostart: ")) << enable.error();
  // The settings file was never created, which shows that a failure on the system side ends the
  // command before anything is recorded.
  EXPECT_FALSE(std::filesystem::exists(file()));

  std::filesystem::remove(root_ / "autostart");
  // A non-empty folder in the entry's place can be neither removed nor read.
  std::filesystem::create_directories(entry() / "x");
  auto disable = set_start_at_login(store_, login, false);
  ASSERT_FALSE(disable);
  EXPECT_TRUE(disable.error().starts_with("Failed to disable autostart: ")) << disable.error();
  auto query = get_start_at_login(login);
  ASSERT_FALSE(query);
  EXPECT_TRUE(query.error().starts_with("Failed to check autostart status: ")) << query.error();
  EXPECT_FALSE(std::filesystem::exists(file()));
}

// Loading would replace unreadable text with defaults, so the text left in the file doubles as
// proof that the check ran before any load.
TEST_F(SettingsCommands, an_invalid_shortcut_is_refused_before_anything_is_read_or_written) {
  write(file(), "not json");
  // A shortcut without a key needs two modifiers, and Option alone is one.
  auto r = set_recording_shortcut(store_, ShortcutConfig{{ModifierKey::Option}, std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Modifier-only shortcut must include at least 2 modifiers");
  // Not even loaded: the invalid file was not replaced.
  EXPECT_EQ(read(file()), "not json");
}

TEST_F(SettingsCommands, a_stored_shortcut_reads_back_and_leaves_the_live_copy_alone) {
  LogCapture log;
  SharedShortcutConfig live(store_.load()->recording_shortcut);
  // Hyper alone is accepted without a key, unlike a single Option.
  const ShortcutConfig next{{ModifierKey::Hyper}, std::nullopt};
  ASSERT_TRUE(set_recording_shortcut(store_, next));
  EXPECT_EQ(get_recording_shortcut(store_).value(), next);
  // A shortcut without a key leaves the member out of the file altogether instead of writing null.
  EXPECT_EQ(read(file()).find("\"key\""), std::string::npos);
  EXPECT_EQ(live.snapshot().first, ShortcutConfig{});
  // The version is still 0, so storing a shortcut does not by itself publish it to holders of the
  // shared copy.
  EXPECT_EQ(live.version(), 0u);
  EXPECT_EQ(log.matching("[settings] Recording shortcut updated").size(), 1u);
}

// Every setter loads, changes one member and saves: without one lock around the three steps,
// concurrent setters overwrite each other's change with what they loaded.
TEST_F(SettingsCommands, concurrent_setters_of_different_members_all_survive) {
  FakeLive live;
  constexpr int kRounds = 30;
  for (int round = 0; round < kRounds; ++round) {
    // Each round starts again from defaults, so a change lost in this round cannot be hidden by
    // one that survived from the round before.
    ASSERT_TRUE(store_.save(Settings{}));
    live.follow = false;
    // The barrier holds back all six threads until the last one arrives, which makes their load,
    // change and save steps likely to overlap.
    std::barrier start(6);
    std::vector<std::jthread> setters;
    setters.emplace_back([&] {
      start.arrive_and_wait();
      EXPECT_TRUE(set_auto_paste_setting(store_, true));
    });
    setters.emplace_back([&] {
      start.arrive_and_wait();
      // The id carries the round number, so a value left from an earlier round would fail the
      // check.
      EXPECT_TRUE(set_online_model_id(store_, "m" + std::to_string(round)));
    });
    setters.emplace_back([&] {
      start.arrive_and_wait();
      EXPECT_TRUE(set_follow_displays(store_, &live, true));
    });
    setters.emplace_back([&] {
      start.arrive_and_wait();
      EXPECT_TRUE(set_recording_shortcut(store_, ShortcutConfig{{ModifierKey::Command}, "K"}));
    });
    setters.emplace_back([&] {
      start.arrive_and_wait();
      EXPECT_TRUE(store_.update([](Settings& s) { s.caret_dot_enabled = true; }));
    });
    setters.emplace_back([&] {
      start.arrive_and_wait();
      EXPECT_TRUE(store_.update([](Settings& s) { s.selected_device_id = "mic::0"; }));
    });
    // Destroying the jthreads joins them, so every setter has finished before the file is loaded
    // and checked.
    setters.clear();
    const auto s = store_.load().value();
    ASSERT_TRUE(s.auto_paste) << "round " << round;
    ASSERT_EQ(s.online_model_id, "m" + std::to_string(round));
    ASSERT_TRUE(s.follow_displays);
    ASSERT_EQ(s.recording_shortcut, (ShortcutConfig{{ModifierKey::Command}, "K"}));
    ASSERT_TRUE(s.caret_dot_enabled);
    ASSERT_EQ(s.selected_device_id, "mic::0");
  }
}

}  // namespace
}  // namespace zarn::settings
