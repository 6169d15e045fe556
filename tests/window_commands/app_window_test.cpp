// The application window comes back where the user left it: saved bounds are fitted to the
// display holding them (shrunk, never below the minimum, pulled back inside), a file that does
// not read centres the default size, and the steps of the show run in order on the window.

#include "window_commands/app_window.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/runtime/runtime.hpp"
#include "state/window_state.hpp"
#include "support/fake_app.hpp"
#include "support/monitors.hpp"
#include "support/temp_config.hpp"

namespace zarn::window_commands {
namespace {

using types::WindowBounds;
using zarn::testing::monitor;

struct FitCase {
  const char* name;
  std::optional<WindowBounds> saved;
  shell::Monitor monitor;
  WindowBounds expected;
};

TEST(AppWindowFit, saved_bounds_are_fitted_to_the_display_and_none_centre_the_default_size) {
  const std::vector<FitCase> cases{
      {"no file, 1440 x 900", std::nullopt, monitor(0, 0, 1440, 900, 1, "a"), {160, 70, 1120, 760}},
      {"no file, 1280 x 720", std::nullopt, monitor(0, 0, 1280, 720, 1, "a"), {80, 0, 1120, 720}},
      {"no file, scale 2 on a second display",
       std::nullopt,
       monitor(2880, 0, 2880, 1800, 2, "b"),
       {1440 + 160, 70, 1120, 760}},
      {"below the minimum",
       WindowBounds{100, 50, 800, 600},
       monitor(0, 0, 1440, 900, 1, "a"),
       {100, 50, 960, 640}},
      {"off the right edge",
       WindowBounds{3000, 50, 1120, 760},
       monitor(0, 0, 1440, 900, 1, "a"),
       {320, 50, 1120, 760}},
      {"above and left of the display",
       WindowBounds{-400, -30, 1000, 700},
       monitor(0, 0, 1440, 900, 1, "a"),
       {0, 0, 1000, 700}},
      {"physical pixels of older versions",
       WindowBounds{10, 20, 2400, 1600},
       monitor(0, 0, 2880, 1800, 2, "a"),
       {10, 20, 1200, 800}},
      {"larger than a small display",
       WindowBounds{0, 0, 1400, 700},
       monitor(0, 0, 1280, 720, 1, "a"),
       {0, 0, 1280, 700}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fit_app_window_bounds(c.saved, c.monitor), c.expected) << c.name;
  }
}

TEST(AppWindowFit, the_display_holding_the_saved_centre_is_the_one_fitted_to) {
  const std::vector<shell::Monitor> monitors{monitor(0, 0, 1920, 1080, 1, "DP-1"),
                                             monitor(1920, 0, 2560, 1440, 1, "HDMI-1")};
  const shell::Monitor& primary = monitors[0];
  // Left on the second display: fitted there, not pulled back onto the primary.
  const WindowBounds second{2400, 300, 1120, 760};
  EXPECT_EQ(app_window_display(second, monitors, primary).name, "HDMI-1");
  EXPECT_EQ(fit_app_window_bounds(second, app_window_display(second, monitors, primary)), second);
  // The centre on no display (that display is gone): the current one, as before.
  const WindowBounds gone{5000, 300, 1120, 760};
  EXPECT_EQ(app_window_display(gone, monitors, primary).name, "DP-1");
  EXPECT_EQ(fit_app_window_bounds(gone, primary), (WindowBounds{800, 300, 1120, 760}));
  // Straddling both: the centre decides.
  EXPECT_EQ(app_window_display(WindowBounds{1500, 0, 1120, 760}, monitors, primary).name, "HDMI-1");
  EXPECT_EQ(app_window_display(WindowBounds{1000, 0, 1120, 760}, monitors, primary).name, "DP-1");
}

class AppWindowShow : public zarn::testing::TempConfigHome {
 protected:
  AppWindowShow() {
    runtime::set_main_loop(&app_.loop);
    app_.primary = monitor(0, 0, 1440, 900, 1, "DP-1");
    app_.monitors = std::vector<shell::Monitor>{*app_.primary, monitor(1440, 0, 1920, 1080, 1, "HDMI-1")};
  }
  ~AppWindowShow() override { runtime::set_main_loop(nullptr); }
  std::filesystem::path bounds_file() const { return zarn_dir() / "app_window_state.json"; }
  zarn::testing::FakeWindow& window() { return app_.window("app"); }
  void expect_at(double x, double y, double w, double h, const std::string& why) {
    ASSERT_TRUE(window().logical_position && window().logical_size) << why;
    EXPECT_EQ(window().logical_position->x, x) << why;
    EXPECT_EQ(window().logical_position->y, y) << why;
    EXPECT_EQ(window().logical_size->width, w) << why;
    EXPECT_EQ(window().logical_size->height, h) << why;
  }

  zarn::testing::FakeApp app_;
};

TEST_F(AppWindowShow, a_bounds_file_that_does_not_read_centres_the_default_size) {
  const std::vector<std::pair<const char*, const char*>> files{
      {"truncated", R"({"x":240.0,"y":120.0,"width":11)"},
      {"trailing text", R"({"x":240.0,"y":120.0,"width":1120.0,"height":760.0} x)"},
      {"a second object", R"({"x":240.0,"y":120.0,"width":1120.0,"height":760.0}{})"},
      {"a member missing", R"({"x":240.0,"y":120.0,"width":1120.0})"},
      {"not JSON", "bounds"},
  };
  for (const auto& [why, text] : files) {
    write(bounds_file(), text);
    window().logical_position.reset();
    ASSERT_TRUE(show_app_window_on_main(app_)) << why;
    expect_at(160, 70, 1120, 760, why);
  }
  std::filesystem::remove(bounds_file());
  ASSERT_TRUE(show_app_window_on_main(app_));
  expect_at(160, 70, 1120, 760, "no file");

  // Blanks, tabs and line ends after the object are allowed.
  write(bounds_file(), "{\"x\":240.0,\"y\":120.0,\"width\":1000.0,\"height\":700.0} \t\r\n");
  ASSERT_TRUE(show_app_window_on_main(app_));
  expect_at(240, 120, 1000, 700, "trailing white space");
}

TEST_F(AppWindowShow, the_window_is_placed_shown_unminimised_and_focused) {
  state::write_app_window_state({1800, 200, 1120, 760});
  EXPECT_EQ(read(bounds_file()), R"({"x":1800.0,"y":200.0,"width":1120.0,"height":760.0})");
  window().minimized = true;
  // The command from the runtime, its steps on this (main) thread.
  std::optional<Result<void>> shown;
  runtime::spawn([](shell::AppHandle& app, std::optional<Result<void>>& out,
                    runtime::PlainMainLoop& loop) -> boost::asio::awaitable<void> {
    out = co_await show_app_window(app);
    loop.post([&loop] { loop.quit(); });
  }(app_, shown, app_.loop));
  app_.loop.run();
  ASSERT_TRUE(shown && *shown);
  // Back on the second display where it was left.
  expect_at(1800, 200, 1120, 760, "saved on the second display");
  EXPECT_FALSE(window().minimized);
  EXPECT_TRUE(window().visible);
  EXPECT_TRUE(window().focused);

  // Without a display at all the show stops before touching the window.
  app_.primary.reset();
  app_.monitors.reset();
  window().visible = false;
  auto none = show_app_window_on_main(app_);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No monitor found");
  EXPECT_FALSE(window().visible);
  // Without the window, nothing to do.
  zarn::testing::FakeApp empty({"main"});
  EXPECT_TRUE(show_app_window_on_main(empty));
}

}  // namespace
}  // namespace zarn::window_commands
