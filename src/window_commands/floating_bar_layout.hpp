#pragma once

// The floating bar's geometry as pure functions of what the shell reports: the size of each
// mode, the target display, the bar's physical frame, the screen that a shell monitor stands
// for, the click-through hit area and the band of the window that catches clicks.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/shell/shell.hpp"
#include "state/app_state.hpp"

namespace zarn::window_commands {

// The size a mode gives the bar, in points; none for a name outside the table (matched exactly).
std::optional<state::FloatingBarSize> floating_bar_mode_size(std::string_view mode);
// The meeting modes, whose menu strip catches clicks too.
bool floating_bar_mode_expanded(std::string_view mode);

// The size used before the shared state exists.
inline constexpr state::FloatingBarSize kStatelessBarSize{120.0, 20.0};

// The bar's physical left edge and size on a monitor.
struct BarPlacement {
  std::int32_t x = 0;
  std::int32_t width = 1;
  std::int32_t height = 1;
  friend bool operator==(const BarPlacement&, const BarPlacement&) = default;
};
BarPlacement floating_bar_placement(const shell::Monitor& monitor, state::FloatingBarSize size);

// Half-open in both directions: the left and top edges belong to the monitor, the right and
// bottom ones do not. False for a cursor scale or monitor scale that is not above 0.
bool monitor_contains_cursor_position(const shell::Monitor& monitor, double x, double y, double cursor_scale);

// What the target-display rule reads from the shell.
struct MonitorQuery {
  bool follow_displays = false;
  std::optional<shell::PhysicalPosition> cursor;  // none: the query failed
  std::vector<shell::Monitor> monitors;
  std::optional<shell::Monitor> primary;
  std::optional<shell::Monitor> current;  // the bar window's own
};
std::optional<shell::Monitor> resolve_floating_bar_target_monitor(const MonitorQuery& query);

// A display as the placement matches it, in points with y growing downwards from the top of the
// X screen (so the distance below the primary top is the y itself).
struct ScreenRect {
  double x = 0, y = 0, width = 0, height = 0;
};
// The camera housing of a display: the two top areas beside it and the safe-area top inset.
struct ScreenNotch {
  double left_width = 0, right_width = 0, safe_top = 0;
};
struct Screen {
  ScreenRect frame;
  ScreenRect visible;
  double scale = 1;
  std::optional<ScreenNotch> notch;  // none: the display has no top areas at all
};

// X11 displays have no camera housing: every screen reports none.
std::vector<Screen> screens_of(std::span<const shell::Monitor> monitors);
// The distance between a screen and a shell monitor, in physical pixels.
double screen_score(const Screen& screen, std::int32_t monitor_x, std::int32_t monitor_y,
                    std::uint32_t monitor_width);
// The best-matching screen: the lowest score, the earlier one on a tie, a score that does not
// compare never winning. None when there is no screen or the best is above the limit.
std::optional<std::size_t> best_screen(std::span<const Screen> screens, std::int32_t monitor_x,
                                       std::int32_t monitor_y, std::uint32_t monitor_width);
inline constexpr double kScreenScoreLimit = 160.0;
// The notch width in points when the screen has one.
std::optional<double> screen_notch_width(const Screen& screen);

// The bar's physical frame on a screen: the given left edge and size, its top edge on the
// screen's top edge.
struct PhysicalFrame {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const PhysicalFrame&, const PhysicalFrame&) = default;
};
PhysicalFrame notch_hud_frame(const Screen& screen, std::int32_t bar_x, std::int32_t bar_width,
                              std::int32_t bar_height);

// The hit area: the width in points of the centred band that catches clicks, and whether the
// menu strip catches them too.
struct FloatingBarHitArea {
  double hit_width = 290.0;
  bool expanded = false;
  friend bool operator==(const FloatingBarHitArea&, const FloatingBarHitArea&) = default;
};
FloatingBarHitArea floating_bar_hit_area(std::string_view mode, const state::FloatingBarDisplay& display);

// A rectangle of the window in points, half-open: [x0, x1) × [y0, y1).
struct BandRect {
  int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  friend bool operator==(const BandRect&, const BandRect&) = default;
};
// How far the menu strip reaches past the band's right edge, and how tall it is, in points.
inline constexpr double kMenuStripReach = 260.0;
inline constexpr double kMenuStripHeight = 32.0;
// The parts of a window `width` × `height` points that catch clicks: the band over the whole
// height, centred, and when expanded the strip from the centre to the band's right edge plus the
// reach over the top rows.
std::vector<BandRect> floating_bar_hit_band(double width, double height, FloatingBarHitArea area);

// Sets the notch of the record; true when that changed it (a width that is not a number always
// does).
bool apply_notch(state::FloatingBarDisplay& display, std::optional<double> notch_width);

}  // namespace zarn::window_commands
