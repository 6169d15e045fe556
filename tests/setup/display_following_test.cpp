// The display-following task on a manual clock over scripted displays and pointer: following on
// or off places the bar at once, a pointer on another display moves it within a tick, a resting
// pointer places nothing, a changed layout re-places it with corrections, a lost target falls
// back once, and the bar's own move after a placement causes no second one.

#include "setup/display_following.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime/runtime.hpp"
#include "support/fake_app.hpp"
#include "support/log_capture.hpp"
#include "support/monitors.hpp"

namespace zarn::setup {
namespace {

using namespace std::chrono_literals;
using zarn::testing::monitor;

// Two displays side by side; the pointer on the first.
class FollowingRig {
 public:
  FollowingRig() {
    monitors = {monitor(0, 0, 2880, 1800, 2.0, "DP-1"), monitor(2880, 0, 1920, 1080, 1.0, "HDMI-1")};
  }

  // The rule of the bar's placement, scripted: with following on the display under the pointer,
  // else the primary "DP-1"; none while `lost`.
  BarPlacement placement() {
    return BarPlacement{
        .resolve_floating_bar_target_monitor = [this]() -> std::optional<shell::Monitor> {
          ++refreshes;
          if (lost) return std::nullopt;
          for (const auto& m : monitors) {
            const bool under_pointer = pointer_x >= m.position.x && pointer_x < m.position.x + m.size.width;
            if (following && under_pointer) return m;
          }
          for (const auto& m : monitors)
            if (m.name == "DP-1") return m;
          return std::nullopt;
        },
        .position_floating_bar_on_monitor = [this](std::optional<shell::Monitor> target) -> Result<void> {
          placements.push_back(target ? target->name : std::string("(none)"));
          bar_on = target ? target->name : std::string("DP-1");
          return {};
        },
        .available_monitors = [this] { return monitors; },
        .floating_bar_monitor = [this]() -> std::optional<shell::Monitor> {
          for (const auto& m : monitors)
            if (m.name == bar_on) return m;
          return std::nullopt;
        },
        .schedule_floating_bar_position_corrections =
            [this](std::string_view reason) { corrections.emplace_back(reason); },
    };
  }

  std::vector<shell::Monitor> monitors;
  int pointer_x = 100;
  bool lost = false;
  // Whether following is on, as the rule reads it.
  bool following = false;
  // The display the bar is on; placements from elsewhere set it directly.
  std::string bar_on = "DP-1";
  int refreshes = 0;
  std::vector<std::string> placements;
  std::vector<std::string> corrections;
};

TEST(MonitorFrames, frames_compare_every_field_and_order_by_name_first) {
  auto a = monitor_frame_snapshot(monitor(0, 0, 1920, 1080, 1.0, "DP-1"));
  auto b = monitor_frame_snapshot(monitor(0, 0, 1920, 1080, 1.0, "DP-2"));
  EXPECT_NE(a, b);  // identical frames, different names
  EXPECT_LT(a, b);
  // The name decides before any geometry.
  EXPECT_LT(monitor_frame_snapshot(monitor(5000, 0, 800, 600, 1.0, "A")), a);
  EXPECT_EQ(monitor_frame_snapshot(monitor(0, 0, 1, 1, 1.0)).name, "unknown");
  struct Scale {
    double factor;
    std::int64_t micro;
  };
  for (auto [factor, micro] : {Scale{2.0, 2'000'000}, Scale{1.5, 1'500'000}, Scale{1.0000005, 1'000'001},
                               Scale{-1.0000005, -1'000'001}, Scale{1.25, 1'250'000}}) {
    EXPECT_EQ(monitor_frame_snapshot(monitor(0, 0, 1, 1, factor)).scale_microunits, micro) << factor;
  }
}

class MonitorFollowerTest : public ::testing::Test {
 protected:
  FollowingRig rig_;
  MonitorFollower follower_{rig_.placement()};
  zarn::testing::LogCapture logs_;
};

TEST_F(MonitorFollowerTest, a_changed_layout_is_logged_once_and_replaces_the_bar_with_corrections) {
  follower_.refresh_full_monitor_layout(true);  // the first record moves nothing
  EXPECT_TRUE(rig_.placements.empty());
  ASSERT_TRUE(follower_.snapshot());
  EXPECT_EQ(follower_.snapshot()->target.scale_microunits, 2'000'000);
  // Sorted by the frame ordering whatever order the shell lists them in.
  std::swap(rig_.monitors[0], rig_.monitors[1]);
  follower_.refresh_full_monitor_layout(true);
  std::swap(rig_.monitors[0], rig_.monitors[1]);
  EXPECT_TRUE(rig_.placements.empty());

  rig_.monitors[0].scale_factor = 1.5;
  follower_.refresh_full_monitor_layout(true);
  EXPECT_EQ(follower_.snapshot()->target.scale_microunits, 1'500'000);
  EXPECT_EQ(rig_.placements, (std::vector<std::string>{"DP-1"}));
  EXPECT_EQ(rig_.corrections, (std::vector<std::string>{"monitor layout change"}));
  const auto changed = logs_.matching("display layout changed: ");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_NE(changed[0].find("scale 2000000"), std::string::npos) << changed[0];
  EXPECT_NE(changed[0].find("-> target DP-1@0,0 2880x1800 work 0,0 2880x1800 scale 1500000"),
            std::string::npos)
      << changed[0];

  // The same layout again: nothing more.
  follower_.refresh_full_monitor_layout(true);
  EXPECT_EQ(rig_.placements.size(), 1u);
  // A renamed display is a change too; recorded only when not repositioning.
  rig_.monitors[1].name = "HDMI-2";
  follower_.refresh_full_monitor_layout(false);
  EXPECT_EQ(rig_.placements.size(), 1u);
  EXPECT_EQ(logs_.matching("display layout changed: ").size(), 2u);
  EXPECT_EQ(follower_.snapshot()->monitors.back().name, "HDMI-2");
}

TEST_F(MonitorFollowerTest, a_lost_target_falls_back_once_and_a_found_one_is_only_recorded) {
  follower_.refresh_full_monitor_layout(false);
  rig_.lost = true;
  follower_.refresh_full_monitor_layout(true);
  follower_.refresh_target_monitor();
  follower_.refresh_full_monitor_layout(true);
  EXPECT_FALSE(follower_.snapshot());
  EXPECT_EQ(rig_.placements, (std::vector<std::string>{"(none)"}));
  EXPECT_EQ(rig_.corrections, (std::vector<std::string>{"monitor fallback"}));
  EXPECT_EQ(logs_.matching("monitor detection failed, falling back to primary monitor").size(), 1u);

  // Back: a full refresh records the layout and moves nothing…
  rig_.lost = false;
  follower_.refresh_full_monitor_layout(true);
  EXPECT_TRUE(follower_.snapshot());
  EXPECT_EQ(rig_.placements.size(), 1u);
  // …while a target refresh with nothing recorded records and places.
  rig_.lost = true;
  follower_.refresh_target_monitor();
  rig_.lost = false;
  follower_.refresh_target_monitor();
  EXPECT_EQ(rig_.placements, (std::vector<std::string>{"(none)", "(none)", "DP-1"}));
}

// The task itself, on the runtime, its steps run on this (main) thread.
class FollowingTaskTest : public ::testing::Test {
 protected:
  FollowingTaskTest() {
    runtime::set_main_loop(&app_.loop);
    state_ = std::make_shared<AppState>(state::AppStateInit{});
    spawn_monitor_reposition_task(app_, state_, rig_.placement(), clock_);
    pump_until([&] { return rig_.refreshes == 1; });  // the layout at start, recorded
  }
  ~FollowingTaskTest() override {
    runtime::shutdown();
    runtime::set_main_loop(nullptr);
  }

  void drain() {
    app_.loop.post([this] { app_.loop.quit(); });
    app_.loop.run();
  }
  template <class Pred>
  void pump_until(Pred done) {
    for (auto until = std::chrono::steady_clock::now() + 5s; !done();) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "refreshes: " << rig_.refreshes;
      drain();
      std::this_thread::sleep_for(200us);
    }
  }
  void set_follow(bool on) {
    rig_.following = on;
    const int before = rig_.refreshes;
    state_->set_follow_displays_enabled(on);
    pump_until([&] { return rig_.refreshes == before + 1; });
  }
  // One second once the task waits on its timer.
  void tick() {
    pump_until([&] { return clock_.sleepers() == 1; });
    const int before = rig_.refreshes;
    clock_.advance(1s);
    pump_until([&] { return rig_.refreshes == before + 1; });
  }
  void wake_and_settle() {
    const int before = rig_.refreshes;
    state_->display_follow_wake.notify_one();
    // The settling pause, then the full refresh.
    pump_until([&] { return clock_.next_deadline() && *clock_.next_deadline() <= clock_.now() + 100ms; });
    clock_.advance(100ms);
    pump_until([&] { return rig_.refreshes == before + 1; });
  }

  zarn::testing::FakeApp app_;
  runtime::ManualClock clock_;
  std::shared_ptr<AppState> state_;
  FollowingRig rig_;
};

TEST_F(FollowingTaskTest, turning_following_on_or_off_places_the_bar_at_once) {
  EXPECT_TRUE(rig_.placements.empty());
  EXPECT_EQ(clock_.sleepers(), 0u);  // no timer while following is off
  rig_.pointer_x = 3000;
  set_follow(true);
  EXPECT_EQ(rig_.placements, (std::vector<std::string>{"HDMI-1"}));
  set_follow(false);
  EXPECT_EQ(rig_.placements, (std::vector<std::string>{"HDMI-1", "DP-1"}));
  // A write that changes nothing does not wake the task.
  state_->set_follow_displays_enabled(false);
  for (int i = 0; i < 20; ++i) drain();
  EXPECT_EQ(rig_.refreshes, 3);
}

TEST_F(FollowingTaskTest, the_pointer_is_followed_within_a_tick_and_a_resting_one_costs_no_placement) {
  set_follow(true);
  EXPECT_TRUE(rig_.placements.empty());  // already on the pointer's display
  for (int i = 0; i < 10; ++i) tick();
  EXPECT_TRUE(rig_.placements.empty());
  rig_.pointer_x = 3000;
  tick();
  EXPECT_EQ(rig_.placements, (std::vector<std::string>{"HDMI-1"}));
  tick();
  EXPECT_EQ(rig_.placements.size(), 1u);
}

TEST_F(FollowingTaskTest, a_bar_another_placement_moved_off_the_pointers_display_is_brought_back) {
  rig_.pointer_x = 3000;
  set_follow(true);
  EXPECT_EQ(rig_.placements, (std::vector<std::string>{"HDMI-1"}));
  // A recentre while the pointer visited the primary, then the pointer back: the target is the
  // one last chosen, but the bar is not on it.
  rig_.bar_on = "DP-1";
  tick();
  EXPECT_EQ(rig_.placements, (std::vector<std::string>{"HDMI-1", "HDMI-1"}));
  tick();
  EXPECT_EQ(rig_.placements.size(), 2u);
  // Where the bar is cannot be told: nothing to correct.
  rig_.bar_on = "gone";
  tick();
  EXPECT_EQ(rig_.placements.size(), 2u);
}

TEST_F(FollowingTaskTest, the_bars_own_move_after_a_placement_causes_no_second_one) {
  rig_.monitors[1].size = {2560, 1440};  // a display changed: the wake finds a new layout
  wake_and_settle();
  EXPECT_EQ(rig_.placements, (std::vector<std::string>{"DP-1"}));
  EXPECT_EQ(rig_.corrections, (std::vector<std::string>{"monitor layout change"}));
  // The placement moved the bar, whose move event raises the wake signal: same layout, nothing.
  wake_and_settle();
  EXPECT_EQ(rig_.placements.size(), 1u);
  EXPECT_EQ(rig_.corrections.size(), 1u);
}

TEST(MonitorRefreshWait, events_ready_together_are_each_chosen) {
  AppState state{state::AppStateInit{}};
  runtime::ManualClock clock;
  std::set<MonitorRefresh> seen;
  for (int i = 0; i < 64 && seen.size() < 2; ++i) {
    auto follow = state.follow_displays_tx.subscribe();
    state.set_follow_displays_enabled(i % 2 == 0);
    state.display_follow_wake.notify_one();
    seen.insert(runtime::block_on(wait_for_monitor_refresh(follow, state.display_follow_wake, true, clock)));
    (void)state.display_follow_wake.take();
  }
  EXPECT_EQ(seen, (std::set<MonitorRefresh>{MonitorRefresh::SwitchChanged, MonitorRefresh::Wake}));
  runtime::shutdown();
}

// The tick and a wake-up land together, the tick first: whichever wins, the wake-up is either the
// outcome or still pending for the next wait, never lost in the wait that lost.
TEST(MonitorRefreshWait, a_wake_up_that_reaches_a_losing_wait_stays_pending) {
  AppState state{state::AppStateInit{}};
  auto follow = state.follow_displays_tx.subscribe();
  runtime::ManualClock clock;
  int tick_won = 0;
  for (int i = 0; i < 64; ++i) {
    auto outcome = std::make_shared<std::promise<MonitorRefresh>>();
    auto done = outcome->get_future();
    runtime::spawn([](std::shared_ptr<std::promise<MonitorRefresh>> out, runtime::WatchReceiver<bool>& rx,
                      runtime::WakeSignal& wake, runtime::Clock& time) -> boost::asio::awaitable<void> {
      out->set_value(co_await wait_for_monitor_refresh(rx, wake, true, time));
    }(outcome, follow, state.display_follow_wake, clock));
    for (auto until = std::chrono::steady_clock::now() + 5s; clock.sleepers() == 0;) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "the wait never armed its timer";
      std::this_thread::sleep_for(100us);
    }
    clock.advance(1s);
    state.display_follow_wake.notify_one();
    ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
    if (done.get() == MonitorRefresh::Tick) {
      ++tick_won;
      EXPECT_TRUE(state.display_follow_wake.take()) << "the wake-up was lost in round " << i;
    } else {
      EXPECT_FALSE(state.display_follow_wake.has_permit()) << "the wake-up acted on was left pending";
    }
  }
  RecordProperty("tick_won", tick_won);
  runtime::shutdown();
}

}  // namespace
}  // namespace zarn::setup
