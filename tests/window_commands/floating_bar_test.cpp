// The floating bar object over the test application: the display event goes to "main" only and
// only on a change, a style is saved before the record changes, a refused mode or a missing
// monitor moves nothing, a placement lands on the computed frame with the band as input (set once
// per mode change), and the delayed corrections re-place a visible bar at 16, 116, 466 and 1466 ms.

#include "window_commands/floating_bar.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/runtime/clock.hpp"
#include "base/runtime/runtime.hpp"
#include "state/floating_bar_event.hpp"
#include "support/fake_app.hpp"
#include "support/monitors.hpp"

namespace zarn::window_commands {
namespace {

using zarn::testing::FakeApp;

class FloatingBarTest : public ::testing::Test {
 protected:
  FloatingBarTest() {
    runtime::set_main_loop(&app_.loop);
    state::AppStateInit init;
    state_ = std::make_shared<AppState>(std::move(init));
  }
  ~FloatingBarTest() override { runtime::set_main_loop(nullptr); }

  // Runs what the bar queued on the main thread.
  void drain() {
    app_.loop.post([this] { app_.loop.quit(); });
    app_.loop.run();
  }
  std::vector<std::string> display_events() {
    std::vector<std::string> out;
    const auto texts = app_.emitted_texts();
    const auto all = app_.emitted();
    for (std::size_t i = 0; i < all.size(); ++i) {
      EXPECT_EQ(all[i].to, "main") << all[i].event;
      if (all[i].event == json::event_name<state::FloatingBarDisplayChangedEvent>()) out.push_back(texts[i]);
    }
    return out;
  }

  FakeApp app_;
  std::shared_ptr<AppState> state_;
  std::vector<settings::FloatingBarStyle> saved_;
  std::optional<std::string> save_error_;
  FloatingBar bar_{
      app_, [this] { return state_; },
      [this](const std::function<void(settings::Settings&)>& change) -> Result<settings::Settings> {
        if (save_error_) return std::unexpected(*save_error_);
        settings::Settings s;
        change(s);
        saved_.push_back(s.floating_bar_style);
        return s;
      },
      runtime::system_clock()};
};

TEST_F(FloatingBarTest, the_display_event_goes_to_main_once_per_change_of_the_notch) {
  bar_.record_floating_bar_display(true, 200);
  bar_.record_floating_bar_display(true, 200);
  bar_.record_floating_bar_display(false, 0);
  bar_.record_floating_bar_display(false, 0);
  EXPECT_EQ(display_events(), (std::vector<std::string>{R"({"notchWidth":200.0,"style":"compact"})",
                                                        R"({"notchWidth":null,"style":"compact"})"}));
  // Each report recomputed the hit area from the record as it then was.
  EXPECT_EQ(bar_.hit_area(), (FloatingBarHitArea{72, false}));
}

TEST_F(FloatingBarTest, a_style_is_saved_first_and_only_a_changed_one_is_announced) {
  ASSERT_TRUE(bar_.set_floating_bar_style(settings::FloatingBarStyle::Compact));
  EXPECT_EQ(saved_.size(), 1u);
  EXPECT_TRUE(display_events().empty());

  ASSERT_TRUE(bar_.set_floating_bar_style(settings::FloatingBarStyle::Wide));
  EXPECT_EQ(display_events(), (std::vector<std::string>{R"({"notchWidth":null,"style":"wide"})"}));
  EXPECT_EQ(bar_.hit_area().hit_width, 290);

  save_error_ = "Failed to write settings: disk full";
  auto refused = bar_.set_floating_bar_style(settings::FloatingBarStyle::Compact);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Failed to write settings: disk full");
  EXPECT_EQ(state_->floating_bar_display.get().style, settings::FloatingBarStyle::Wide);
  EXPECT_EQ(display_events().size(), 1u);
}

TEST_F(FloatingBarTest, a_refused_mode_or_a_missing_monitor_moves_nothing) {
  auto& main = app_.window("main");
  main.position = {7, 9};
  for (const char* mode : {"Meeting", "meeting ", "wide"}) {
    auto refused = bar_.set_floating_bar_expanded(mode);
    ASSERT_FALSE(refused) << mode;
    EXPECT_EQ(refused.error(), std::string("invalid floating bar mode: ") + mode);
  }
  EXPECT_EQ(state_->floating_bar_mode.get(), "normal");
  EXPECT_EQ(state_->floating_bar_size.get().width, 380);

  // No monitor at all: the mode is taken, the bar stays where it is.
  auto none = bar_.set_floating_bar_expanded("meeting");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no monitor found for floating bar");
  EXPECT_EQ(bar_.recenter_floating_bar().error(), "no monitor found for floating bar");
  drain();
  EXPECT_EQ(main.position.x, 7);
  EXPECT_EQ(main.position.y, 9);
  EXPECT_EQ(state_->floating_bar_mode.get(), "meeting");
  EXPECT_EQ(bar_.hit_area(), (FloatingBarHitArea{290, true}));
}

TEST_F(FloatingBarTest, a_placement_sets_the_physical_frame_on_the_top_edge_and_the_band_as_input) {
  app_.primary = shell::Monitor{.name = "Xvfb",
                                .position = {0, 0},
                                .size = {2560, 1440},
                                .work_area_position = {0, 0},
                                .work_area_size = {2560, 1440},
                                .scale_factor = 2};
  auto& main = app_.window("main");
  main.native = 0x1200001;
  ASSERT_TRUE(bar_.set_floating_bar_expanded("meeting-detection"));
  drain();
  EXPECT_EQ(main.position.x, 380);
  EXPECT_EQ(main.position.y, 0);
  EXPECT_EQ(main.size.width, 1800);
  EXPECT_EQ(main.size.height, 444);
  // In the window's points: the 290 band over 222, and the strip over the top 32.
  EXPECT_EQ(main.input_shape, (std::vector<shell::LogicalRect>{{305, 0, 290, 222}, {450, 0, 405, 32}}));

  // The same frame again sets nothing, and the band stays as it was.
  main.frames_set = 0;
  const int shapes = main.input_shape_sets;
  ASSERT_TRUE(bar_.recenter_floating_bar());
  drain();
  EXPECT_EQ(main.frames_set, 0);
  EXPECT_EQ(main.input_shape_sets, shapes);

  // Back to "normal": the 72-point band of the compact style, set once, for the new size.
  const int before_normal = main.input_shape_sets;
  ASSERT_TRUE(bar_.set_floating_bar_expanded("normal"));
  drain();
  EXPECT_EQ(main.input_shape_sets, before_normal + 1);
  EXPECT_EQ(main.size.width, 760);
  EXPECT_EQ(main.input_shape.back(), (shell::LogicalRect{154, 0, 72, 34}));
  EXPECT_TRUE(display_events().empty());
}

// The delayed corrections on a manual clock: a visible bar is placed again about 16, 116, 466 and
// 1466 ms after the request, and not a millisecond before each.
TEST(FloatingBarCorrections, a_visible_bar_is_placed_again_at_16_116_466_and_1466_ms) {
  FakeApp app;
  runtime::set_main_loop(&app.loop);
  runtime::ManualClock clock;
  auto state = std::make_shared<AppState>(state::AppStateInit{});
  FloatingBar bar(
      app, [&] { return state; },
      [](const std::function<void(settings::Settings&)>&) -> Result<settings::Settings> { return {}; },
      clock);
  const auto pump_until = [&](const std::function<bool()>& done) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5); !done();) {
      ASSERT_LT(std::chrono::steady_clock::now(), until);
      app.loop.post([&] { app.loop.quit(); });
      app.loop.run();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  };
  auto& main = app.window("main");
  main.native = 0x1200001;
  main.visible = true;
  int width = 1920;
  app.primary = zarn::testing::monitor(0, 0, width, 1080, 1, "screen");
  // Each step asleep until the clock reaches it (a woken one counts until it has resumed).
  const auto next_step = [&] {
    pump_until([&] { return clock.next_deadline() && *clock.next_deadline() > clock.now(); });
  };
  const auto start = clock.now();
  bar.schedule_floating_bar_position_corrections("test");
  for (const int step_at : {16, 116, 466, 1466}) {
    // The display grows before each step, so each placement lands on a new frame.
    width += 100;
    app.primary = zarn::testing::monitor(0, 0, width, 1080, 1, "screen");
    next_step();
    const auto deadline = *clock.next_deadline();
    EXPECT_EQ(deadline - start, std::chrono::milliseconds(step_at));
    const int frames = main.frames_set;
    clock.advance(deadline - clock.now() - std::chrono::milliseconds(1));
    for (int i = 0; i < 5; ++i) pump_until([] { return true; });
    EXPECT_EQ(main.frames_set, frames) << "placed before " << step_at << " ms";
    clock.advance(std::chrono::milliseconds(1));
    pump_until([&] { return main.frames_set == frames + 1; });
    EXPECT_EQ(main.position.x, (width - 380) / 2) << step_at;
  }
  // The corrections end after the fourth; those of a hidden bar place nothing.
  pump_until([&] { return clock.sleepers() == 0; });
  main.visible = false;
  app.primary = zarn::testing::monitor(0, 0, 3000, 1080, 1, "screen");
  const int frames = main.frames_set;
  bar.schedule_floating_bar_position_corrections("hidden");
  for (int step = 0; step < 3; ++step) {
    next_step();
    clock.advance(*clock.next_deadline() - clock.now());
  }
  // The fourth asleep: the first three have run, and what they queued runs now.
  next_step();
  pump_until([] { return true; });
  EXPECT_EQ(main.frames_set, frames);
  clock.advance(*clock.next_deadline() - clock.now());
  runtime::shutdown();
  runtime::set_main_loop(nullptr);
}

}  // namespace
}  // namespace zarn::window_commands
