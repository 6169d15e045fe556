// The overlay over the test application on a manual clock: overlapping temporary shows keep it up
// until the last expires and catch clicks only while an interactive one runs, the menu backdrop
// covers the bar's display and ignores the shows, closing the menu returns to the temporary panel,
// and a missing overlay is reported only by the menu.

#include "window_commands/overlay.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/runtime/runtime.hpp"
#include "support/fake_app.hpp"
#include "support/monitors.hpp"

namespace zarn::window_commands {
namespace {

using namespace std::chrono_literals;
using zarn::testing::FakeApp;
using zarn::testing::FakeWindow;
using zarn::testing::monitor;

class OverlayTest : public ::testing::Test {
 protected:
  OverlayTest() {
    runtime::set_main_loop(&app_.loop);
    state_ = std::make_shared<AppState>(state::AppStateInit{});
    app_.primary = monitor(0, 0, 2880, 1800, 2);
    // The bar 760 × 68 physical at the top centre of the primary display.
    auto& bar = app_.window("main");
    bar.position = {1060, 0};
    bar.size = {760, 68};
    bar.monitor = app_.primary;
  }
  ~OverlayTest() override {
    // The expiry tasks still asleep go before the clock and the state they use.
    runtime::shutdown();
    runtime::set_main_loop(nullptr);
  }

  FakeWindow& overlay() { return app_.window("overlay"); }
  std::uint32_t shows() { return state_->overlay_users.get(); }

  // Moves the clock and runs, on this (main) thread, the expiry steps that came due, until the
  // show counter reaches `shows_left`.
  void advance(std::chrono::milliseconds d, std::uint32_t shows_left) {
    clock_.advance(d);
    for (auto until = std::chrono::steady_clock::now() + 5s; shows() != shows_left;) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "shows left: " << shows();
      drain();
      std::this_thread::sleep_for(1ms);
    }
    drain();
  }
  void drain() {
    app_.loop.post([this] { app_.loop.quit(); });
    app_.loop.run();
  }
  void show(std::optional<std::uint64_t> ms, std::optional<bool> interactive) {
    ASSERT_TRUE(overlay_.show_overlay_window_temporarily(state_, ms, interactive));
    // The expiry task is asleep before the clock moves.
    for (auto until = std::chrono::steady_clock::now() + 5s; clock_.sleepers() != sleeping_ + 1;)
      ASSERT_LT(std::chrono::steady_clock::now(), until);
    ++sleeping_;
  }
  void expect_near_bar() {
    // Centred on the bar (530 + 380 / 2 − 380 / 2 points); above it, but never above the screen.
    ASSERT_TRUE(overlay().logical_size && overlay().logical_position);
    EXPECT_EQ(overlay().logical_size->width, 380);
    EXPECT_EQ(overlay().logical_size->height, 240);
    EXPECT_EQ(overlay().logical_position->x, 530);
    EXPECT_EQ(overlay().logical_position->y, 0);
  }

  FakeApp app_;
  runtime::ManualClock clock_;
  std::shared_ptr<AppState> state_;
  Overlay overlay_{app_, clock_};
  std::size_t sleeping_ = 0;
};

TEST_F(OverlayTest, overlapping_shows_keep_the_overlay_up_until_the_last_expires) {
  show(std::nullopt, std::nullopt);
  EXPECT_TRUE(overlay().visible);
  EXPECT_TRUE(overlay().ignores_cursor);
  EXPECT_TRUE(overlay().always_on_top);
  expect_near_bar();
  clock_.advance(1s);
  show(std::nullopt, std::nullopt);
  clock_.advance(1s);
  show(std::nullopt, std::nullopt);
  EXPECT_EQ(shows(), 3u);

  advance(1500ms, 2);  // 3.5 s: the first expires
  EXPECT_TRUE(overlay().visible);
  advance(1s, 1);  // 4.5 s
  EXPECT_TRUE(overlay().visible);
  advance(999ms, 1);
  EXPECT_TRUE(overlay().visible);
  advance(1ms, 0);  // 5.5 s
  EXPECT_FALSE(overlay().visible);
  EXPECT_EQ(overlay().hides, 1);
  EXPECT_TRUE(overlay().ignores_cursor);
}

TEST_F(OverlayTest, clicks_are_caught_only_while_an_interactive_show_runs) {
  show(1000, true);
  EXPECT_FALSE(overlay().ignores_cursor);
  show(3000, false);  // a plain show does not take the interactive one's clicks away
  EXPECT_FALSE(overlay().ignores_cursor);
  EXPECT_EQ(state_->interactive_overlay_users.get(), 1u);

  advance(1s, 1);
  EXPECT_TRUE(overlay().ignores_cursor);
  EXPECT_TRUE(overlay().visible);
  EXPECT_EQ(state_->interactive_overlay_users.get(), 0u);
  advance(2s, 0);
  EXPECT_FALSE(overlay().visible);
}

TEST_F(OverlayTest, the_menu_covers_the_bar_display_and_shows_meanwhile_change_only_the_counters) {
  ASSERT_TRUE(overlay_.show_overlay_for_floating_menu(*state_));
  ASSERT_TRUE(overlay().logical_size && overlay().logical_position);
  EXPECT_EQ(overlay().logical_size->width, 1440);
  EXPECT_EQ(overlay().logical_size->height, 900);
  EXPECT_EQ(overlay().logical_position->x, 0);
  EXPECT_TRUE(overlay().visible);
  EXPECT_TRUE(overlay().focused);
  EXPECT_FALSE(overlay().ignores_cursor);
  // It holds the pointer, for the press beside the menu that closes it.
  EXPECT_TRUE(overlay().modal);
  // Opening an open menu counts nothing.
  ASSERT_TRUE(overlay_.show_overlay_for_floating_menu(*state_));
  EXPECT_EQ(shows(), 1u);

  overlay().logical_size.reset();
  show(500, false);
  EXPECT_EQ(shows(), 2u);
  EXPECT_FALSE(overlay().logical_size);
  EXPECT_FALSE(overlay().ignores_cursor);
  advance(500ms, 1);
  EXPECT_TRUE(overlay().visible);
  EXPECT_FALSE(overlay().ignores_cursor);
  EXPECT_FALSE(overlay().logical_size);
  EXPECT_TRUE(state_->floating_menu_open.get());
  EXPECT_TRUE(overlay().modal);

  ASSERT_TRUE(overlay_.hide_overlay_for_floating_menu(*state_));
  EXPECT_FALSE(overlay().visible);
  EXPECT_FALSE(overlay().modal);
  EXPECT_TRUE(overlay().ignores_cursor);
  EXPECT_EQ(shows(), 0u);
  EXPECT_FALSE(state_->floating_menu_open.get());
}

TEST_F(OverlayTest, closing_the_menu_while_a_show_runs_returns_to_the_panel_near_the_bar) {
  show(2000, false);
  ASSERT_TRUE(overlay_.show_overlay_for_floating_menu(*state_));
  ASSERT_TRUE(overlay_.hide_overlay_for_floating_menu(*state_));
  expect_near_bar();
  EXPECT_TRUE(overlay().visible);
  EXPECT_TRUE(overlay().ignores_cursor);
  // The panel near the bar lets presses through again.
  EXPECT_FALSE(overlay().modal);
  EXPECT_EQ(shows(), 1u);
  advance(2s, 0);
  EXPECT_FALSE(overlay().visible);
}

TEST_F(OverlayTest, hiding_a_menu_that_is_not_open_shows_the_panel_and_counts_nothing) {
  ASSERT_TRUE(overlay_.hide_overlay_for_floating_menu(*state_));
  expect_near_bar();
  EXPECT_TRUE(overlay().visible);
  EXPECT_EQ(shows(), 0u);
  EXPECT_EQ(overlay().hides, 0);
}

TEST_F(OverlayTest, a_zero_duration_expires_at_once) {
  ASSERT_TRUE(overlay_.show_overlay_window_temporarily(state_, 0, true));
  advance(0ms, 0);
  EXPECT_FALSE(overlay().visible);
  EXPECT_EQ(state_->interactive_overlay_users.get(), 0u);
}

TEST_F(OverlayTest, without_the_bar_display_the_overlay_sits_at_the_bottom_of_the_primary) {
  app_.window("main").monitor.reset();
  ASSERT_TRUE(overlay_.show_overlay_for_floating_menu(*state_));
  ASSERT_TRUE(overlay().logical_size && overlay().logical_position);
  EXPECT_EQ(overlay().logical_size->width, 700);
  EXPECT_EQ(overlay().logical_position->x, (1440 - 700) / 2);
  EXPECT_EQ(overlay().logical_position->y, 900 - 420 - 60);
  // The overlay's own display goes before the primary one.
  overlay().monitor = monitor(2880, 0, 1920, 1080, 1);
  ASSERT_TRUE(overlay_.hide_overlay_for_floating_menu(*state_));
  EXPECT_FALSE(overlay().visible);
  show(100, false);
  EXPECT_EQ(overlay().logical_position->x, 2880 + (1920 - 380) / 2);
  EXPECT_EQ(overlay().logical_position->y, 1080 - 240 - 60);
}

TEST(OverlayWithoutWindow, a_show_counts_nothing_and_the_menu_reports_the_missing_window) {
  FakeApp app({"main", "app"});
  runtime::set_main_loop(&app.loop);
  runtime::ManualClock clock;
  auto state = std::make_shared<AppState>(state::AppStateInit{});
  Overlay overlay(app, clock);
  EXPECT_TRUE(overlay.show_overlay_window_temporarily(state, 100, true));
  EXPECT_EQ(state->overlay_users.get(), 0u);
  EXPECT_EQ(state->interactive_overlay_users.get(), 0u);
  EXPECT_EQ(clock.sleepers(), 0u);
  auto menu = overlay.show_overlay_for_floating_menu(*state);
  ASSERT_FALSE(menu);
  EXPECT_EQ(menu.error(), "Could not find overlay window");
  EXPECT_FALSE(state->floating_menu_open.get());
  EXPECT_TRUE(overlay.hide_overlay_for_floating_menu(*state));
  runtime::set_main_loop(nullptr);
}

}  // namespace
}  // namespace zarn::window_commands
