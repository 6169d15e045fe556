// The floating bar's geometry: modes, placement, the target display, the screen match, the hit
// area and its band, and when the display record counts as changed.

#include "window_commands/floating_bar_layout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/monitors.hpp"

namespace zarn::window_commands {
namespace {

// NaN compares false with everything, itself included. The cases below use it to show which way
// each comparison falls when its input is not a number.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using zarn::testing::monitor;

// Sizes are in points, before any monitor scale is applied. The two lookups are checked together,
// so a mode added to one but not to the other fails here.
TEST(FloatingBarModes, every_mode_has_its_size_and_only_exact_names_are_known) {
  struct Case {
    const char* mode;
    double width, height;
    bool expanded;
  };
  const Case cases[] = {
      {"normal", 380, 34, false},
      {"recording", 380, 34, false},
      {"detection", 380, 222, false},
      {"notification", 380, 222, false},
      {"meeting", 900, 34, true},
      {"meeting-detection", 900, 222, true},
      {"meeting-notification", 900, 222, true},
  };
  for (const auto& c : cases) {
    auto size = floating_bar_mode_size(c.mode);
    // Fatal on purpose: the next two lines dereference the optional, so an unknown mode has to end
    // the test first.
    ASSERT_TRUE(size) << c.mode;
    EXPECT_EQ(size->width, c.width) << c.mode;
    EXPECT_EQ(size->height, c.height) << c.mode;
    EXPECT_EQ(floating_bar_mode_expanded(c.mode), c.expanded) << c.mode;
  }
  // Near misses: wrong case, a trailing space, the empty string, an underscore for the hyphen. No
  // trimming or case folding takes place, so each one has to be refused.
  for (const char* unknown : {"Meeting", "NORMAL", "normal ", "", "meeting_detection", "expanded"}) {
    EXPECT_FALSE(floating_bar_mode_size(unknown)) << unknown;
    EXPECT_FALSE(floating_bar_mode_expanded(unknown)) << unknown;
  }
}

// The size is multiplied by the monitor's scale, then half of the leftover width is added to the
// monitor's left edge. At scale 2, 900 × 34 becomes 1800 × 68 and x is (2560 - 1800) / 2 = 380. At
// 1.5, 380 becomes 570 and x is 675.
TEST(FloatingBarPlacement, the_bar_is_centred_in_physical_pixels_with_truncating_halves) {
  struct Case {
    shell::Monitor monitor;
    state::FloatingBarSize size;
    // Left edge, width and height, in that order. The left edge is absolute, so a monitor that
    // does not start at 0 shifts it, and it goes negative when the bar is wider than the monitor:
    // (300 - 380) / 2 = -40.
    BarPlacement expected;
  };
  const Case cases[] = {
      {monitor(0, 0, 2560, 1440, 2), {900, 34}, {380, 1800, 68}},            // "meeting" at scale 2
      {monitor(100, 0, 1512, 982, 1), {380, 34}, {100 + 566, 380, 34}},      // normal
      {monitor(-1511, 0, 1511, 982, 1), {380, 34}, {-1511 + 565, 380, 34}},  // 1131 / 2 truncates
      {monitor(0, 0, 300, 200, 1), {380, 34}, {-40, 380, 34}},               // wider than its monitor
      {monitor(0, 0, 1920, 1080, 1), {0.2, 0}, {959, 1, 1}},                 // never below one pixel
      {monitor(0, 0, 1920, 1080, 1.5), {380, 34}, {675, 570, 51}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(floating_bar_placement(c.monitor, c.size), c.expected)
        << c.monitor.size.width << " at " << c.monitor.scale_factor;
  }
}

// The cursor is divided by the scale passed in, while a monitor's origin and size are divided by
// that monitor's own scale, and the two are compared in points. With following on, the order is
// the monitor under the cursor, then the current one, then the primary. With following off, it is
// the primary, then the current one.
TEST(FloatingBarTargetDisplay, the_cursor_rule_is_half_open_and_falls_back_in_order) {
  const auto left = monitor(0, 0, 2560, 1440, 2, "left");
  // Containment: the left and top edges belong to a monitor, the right and bottom do not.
  EXPECT_TRUE(monitor_contains_cursor_position(left, 0, 0, 2));
  // 2560 / 2 is 1280 points, exactly where the monitor ends, so it is outside. 2559 / 2 is 1279.5
  // and still inside.
  EXPECT_FALSE(monitor_contains_cursor_position(left, 2560, 10, 2));
  EXPECT_TRUE(monitor_contains_cursor_position(left, 2559, 1439, 2));
  EXPECT_FALSE(monitor_contains_cursor_position(left, 10, 1440, 2));
  // A scale of zero, whether the cursor's here or the monitor's on the next line, contains
  // nothing, even though the point itself lies well within the bounds.
  EXPECT_FALSE(monitor_contains_cursor_position(left, 10, 10, 0));
  EXPECT_FALSE(monitor_contains_cursor_position(monitor(0, 0, 100, 100, 0), 10, 10, 1));
  EXPECT_FALSE(monitor_contains_cursor_position(left, 10, 10, kNaN));

  struct Case {
    const char* what;
    MonitorQuery query;
    std::optional<std::string> expected;
  };
  // In the cases that expect "current" this monitor is missing from the list searched by cursor,
  // so the name can only come from the fallback.
  const auto current = monitor(0, 1440, 800, 600, 1, "current");
  const auto flat_left = monitor(0, 0, 2560, 1440, 1, "left");
  const auto flat_right = monitor(2560, 0, 1920, 1080, 1, "right");
  // At its own scale of 2 this monitor spans 1280 to 2240 points, so it still meets the scale-2
  // left one without a gap. A cursor at 2600 is 1300 points and falls here.
  const auto hidpi_right = monitor(2560, 0, 1920, 1080, 2, "right");
  const Case cases[] = {
      {"cursor on the right monitor",
       {true, shell::PhysicalPosition{2600, 10}, {flat_left, flat_right}, flat_left, current},
       "right"},
      {"cursor on the left monitor's right edge belongs to the right one",
       {true, shell::PhysicalPosition{2560, 10}, {flat_left, flat_right}, flat_left, current},
       "right"},
      // Divided by the primary's scale 2 and each monitor's own: 1279.5 points is still left.
      {"cursor scaled by the primary, left",
       {true, shell::PhysicalPosition{2559, 10}, {left, hidpi_right}, left, current},
       "left"},
      {"cursor scaled by the primary, right",
       {true, shell::PhysicalPosition{2600, 10}, {left, hidpi_right}, left, current},
       "right"},
      {"cursor query failed: the current monitor",
       {true, std::nullopt, {left, hidpi_right}, left, current},
       "current"},
      {"cursor on no monitor: the current monitor",
       {true, shell::PhysicalPosition{-50, -50}, {left, hidpi_right}, left, current},
       "current"},
      {"nothing but the primary", {true, std::nullopt, {left}, left, std::nullopt}, "left"},
      {"following off: the primary even though the bar sits elsewhere",
       {false, shell::PhysicalPosition{2600, 10}, {left, hidpi_right}, left, hidpi_right},
       "left"},
      {"following off without a primary: the current monitor",
       {false, std::nullopt, {hidpi_right}, std::nullopt, hidpi_right},
       "right"},
      {"no monitor at all",
       {true, shell::PhysicalPosition{0, 0}, {}, std::nullopt, std::nullopt},
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = resolve_floating_bar_target_monitor(c.query);
    // An empty expectation has to be settled before the fatal check below, which would otherwise
    // fail on the correct result.
    if (!c.expected) {
      EXPECT_FALSE(got) << c.what;
      continue;
    }
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(got->name, *c.expected) << c.what;
  }
}

// Builds a screen in points whose visible part starts at visible_y and ends at the frame's bottom.
// With y 1000, height 1080 and visible_y 1150, the visible height is 930 and both end at 2080. The
// notch is left empty, and tests that need one set it afterwards.
Screen screen(double x, double y, double width, double height, double scale, double visible_y) {
  return Screen{.frame = {x, y, width, height},
                .visible = {x, visible_y, width, height - (visible_y - y)},
                .scale = scale,
                .notch = std::nullopt};
}

TEST(FloatingBarScreenMatch, the_lowest_score_wins_ties_keep_the_first_and_nan_never_wins) {
  struct Case {
    const char* what;
    std::vector<Screen> screens;
    // The monitor being looked for, in physical pixels, whereas the screens are in points. The
    // expected value is an index into the screens, or empty when none is close enough.
    std::int32_t x, y;
    std::uint32_t width;
    std::optional<std::size_t> expected;
  };
  const Case cases[] = {
      {"exact match of the second",
       {screen(0, 0, 1280, 720, 2, 0), screen(2560, 0, 1920, 1080, 1, 0)},
       2560,
       0,
       1920,
       1},
      {"a tie keeps the first",
       {screen(0, 0, 1920, 1080, 1, 0), screen(0, 0, 1920, 1080, 1, 0)},
       0,
       0,
       1920,
       0},
      {"not a number never wins",
       {screen(kNaN, 0, 1920, 1080, 1, 0), screen(0, 0, 1920, 1090, 1, 0)},
       0,
       0,
       1920,
       1},
      {"only not a number: none", {screen(kNaN, 0, 1920, 1080, 1, 0)}, 0, 0, 1920, std::nullopt},
      {"160 still matches", {screen(160, 0, 1920, 1080, 1, 0)}, 0, 0, 1920, 0},
      {"over 160 fails", {screen(161, 0, 1920, 1080, 1, 0)}, 0, 0, 1920, std::nullopt},
      // The monitor's y is the top of the visible frame, not of the frame: the smaller wins.
      {"a visible-frame match", {screen(0, 1000, 1920, 1080, 1, 1150)}, 0, 1150, 1920, 0},
      {"no screen", {}, 0, 0, 1920, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(best_screen(c.screens, c.x, c.y, c.width), c.expected) << c.what;
  // A score is a distance in physical pixels: each point of a scale-2 screen counts twice.
  EXPECT_EQ(screen_score(screen(10, 0, 1280, 720, 2, 0), 0, 0, 2560), 20.0);
}

// Frame and work area are both divided by the monitor's scale: 2560 becomes 1280, 3840 becomes
// 1920, and the work area's top of 120 becomes a visible y of 60.
TEST(FloatingBarScreenMatch, shell_monitors_become_screens_in_points_without_a_notch) {
  shell::Monitor m = monitor(2560, 0, 3840, 2160, 2);
  m.work_area_position = {2560, 120};
  m.work_area_size = {3840, 2040};
  const auto screens = screens_of(std::vector<shell::Monitor>{m});
  // Has to stop the test on a wrong count, because the lines below index the first element.
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens[0].frame.x, 1280);
  EXPECT_EQ(screens[0].frame.width, 1920);
  EXPECT_EQ(screens[0].visible.y, 60);
  EXPECT_FALSE(screen_notch_width(screens[0]));
  EXPECT_EQ(best_screen(screens, 2560, 120, 3840), 0u);
  // The bar's top edge is the screen's, whatever monitor y matched.
  EXPECT_EQ(notch_hud_frame(screens[0], 3500, 1800, 68), (PhysicalFrame{3500, 0, 1800, 68}));
  // A width of 0 and a height of -4 are both raised to one pixel. The y of 300 comes from the
  // screen's frame.
  EXPECT_EQ(notch_hud_frame(screen(0, 300, 800, 600, 1, 300), 10, 0, -4), (PhysicalFrame{10, 300, 1, 1}));
}

// The notch width is what the left and right top areas leave of the frame's width, in points: 1512
// - 650 - 650 = 212. The scale of 2 plays no part. Two areas of 756 leave 0, which counts as no
// notch.
TEST(FloatingBarScreenMatch, a_notch_counts_only_with_both_top_areas_an_inset_and_a_width_left) {
  struct Case {
    const char* what;
    std::optional<ScreenNotch> notch;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {"a notch", ScreenNotch{650, 650, 32}, 1512.0 - 1300},
      {"no top areas", std::nullopt, std::nullopt},
      {"no inset", ScreenNotch{650, 650, 0}, std::nullopt},
      {"no left area", ScreenNotch{0, 650, 32}, std::nullopt},
      {"no right area", ScreenNotch{650, 0, 32}, std::nullopt},
      {"nothing left between them", ScreenNotch{756, 756, 32}, std::nullopt},
  };
  for (const auto& c : cases) {
    Screen s = screen(0, 0, 1512, 982, 2, 0);
    s.notch = c.notch;
    EXPECT_EQ(screen_notch_width(s), c.expected) << c.what;
  }
}

// Only compact "normal" and "recording" bars get below 290. Without a notch both are 72. With one,
// "normal" takes the notch's width up to 290, so 200 stays 200 and 350 becomes 290, while
// "recording" goes straight to 290. A notch that is not a number also gives 290.
TEST(FloatingBarHitArea, the_width_table_takes_the_first_matching_row) {
  using settings::FloatingBarStyle;
  struct Case {
    FloatingBarStyle style;
    std::optional<double> notch;
    const char* mode;
    double width;
    bool expanded;
  };
  const Case cases[] = {
      {FloatingBarStyle::Compact, std::nullopt, "normal", 72, false},
      {FloatingBarStyle::Compact, std::nullopt, "recording", 72, false},
      {FloatingBarStyle::Compact, 200.0, "normal", 200, false},
      {FloatingBarStyle::Compact, 350.0, "normal", 290, false},
      {FloatingBarStyle::Compact, kNaN, "normal", 290, false},
      {FloatingBarStyle::Compact, 200.0, "recording", 290, false},
      {FloatingBarStyle::Compact, std::nullopt, "detection", 290, false},
      {FloatingBarStyle::Wide, std::nullopt, "normal", 290, false},
      {FloatingBarStyle::Wide, 200.0, "recording", 290, false},
      {FloatingBarStyle::Compact, std::nullopt, "meeting", 290, true},
      {FloatingBarStyle::Compact, std::nullopt, "meeting-detection", 290, true},
      {FloatingBarStyle::Wide, 120.0, "meeting-notification", 290, true},
  };
  for (const auto& c : cases) {
    const auto area = floating_bar_hit_area(c.mode, {.notch_width = c.notch, .style = c.style});
    EXPECT_EQ(area.hit_width, c.width) << c.mode << " notch " << c.notch.value_or(-1);
    EXPECT_EQ(area.expanded, c.expanded) << c.mode;
  }
}

// A band rectangle holds left, right, top and bottom edges, not a position and a size. A 290 band
// in a 900 window runs from 450 - 145 = 305 to 595, and the strip from 450 to 450 + 145 + 260 =
// 855.
TEST(FloatingBarHitArea, the_band_is_centred_and_expanded_bars_add_the_menu_strip) {
  // W 72 in a window centred at 1000: [964, 1036) over the whole height.
  EXPECT_EQ(floating_bar_hit_band(2000, 34, {72, false}), (std::vector<BandRect>{{964, 1036, 0, 34}}));
  // "normal" compact in its own 380-point window.
  EXPECT_EQ(floating_bar_hit_band(380, 34, {72, false}), (std::vector<BandRect>{{154, 226, 0, 34}}));
  // "meeting-detection": 900 × 222, W 290, and the strip from the centre to 145 + 260 past it,
  // over the top 32 points.
  EXPECT_EQ(floating_bar_hit_band(900, 222, {290, true}),
            (std::vector<BandRect>{{305, 595, 0, 222}, {450, 855, 0, 32}}));
  // A bar lower than the strip: the strip is the bar's height.
  EXPECT_EQ(floating_bar_hit_band(900, 20, {290, true}),
            (std::vector<BandRect>{{305, 595, 0, 20}, {450, 855, 0, 20}}));
}

// Each call compares the new notch with the stored one and stores it, so the steps of a case
// depend on their order.
TEST(FloatingBarDisplayRecord, only_a_changed_notch_counts_as_a_change) {
  struct Step {
    std::optional<double> notch;
    bool changed;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"the same notch twice: one change", {{200.0, true}, {200.0, false}}},
      {"flat then flat: none", {{std::nullopt, false}, {std::nullopt, false}}},
      {"notched to flat: one change each way", {{200.0, true}, {std::nullopt, true}, {std::nullopt, false}}},
      {"another width", {{200.0, true}, {210.0, true}}},
      {"not a number is always a change", {{kNaN, true}, {kNaN, true}}},
  };
  for (const auto& c : cases) {
    // Starts without a notch, which is why a first flat report is no change. The style differs
    // from what a compact bar would have, so the last check can tell whether a notch update
    // touched it.
    state::FloatingBarDisplay display{.notch_width = std::nullopt, .style = settings::FloatingBarStyle::Wide};
    for (const auto& step : c.steps) {
      EXPECT_EQ(apply_notch(display, step.notch), step.changed) << c.what;
      // Compares presence rather than value, since a stored NaN would never equal the NaN that was
      // passed in.
      EXPECT_EQ(display.notch_width.has_value(), step.notch.has_value()) << c.what;
    }
    EXPECT_EQ(display.style, settings::FloatingBarStyle::Wide) << c.what;
  }
}

}  // namespace
}  // namespace zarn::window_commands
