/*
 * Does the arithmetic behind the floating bar: mode sizes, the target monitor, the bar's frame and
 * its clickable band. The functions keep no state and touch no window; they work on monitors,
 * sizes and records handed to them. Sizes start in points and are scaled to physical pixels for
 * the frame, while screens and hit bands stay in points. A placement takes x and size from
 * floating_bar_placement, finds its screen with screens_of and best_screen, and gets the top edge
 * from notch_hud_frame.
 */
#include "window_commands/floating_bar_layout.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace zarn::window_commands {
namespace {

struct ModeSize {
  std::string_view mode;
  state::FloatingBarSize size;
};

// Sizes are in points. The 900-point modes are the ones floating_bar_mode_expanded names, so a new
// wide mode with the menu strip has to be added in both places.
constexpr std::array<ModeSize, 7> kModes{{
    {"normal", {380, 34}},
    {"recording", {380, 34}},
    {"detection", {380, 222}},
    {"notification", {380, 222}},
    {"meeting", {900, 34}},
    {"meeting-detection", {900, 222}},
    {"meeting-notification", {900, 222}},
}};

// Rounded half away from zero, saturating at the ends of the signed 32-bit range (none for NaN).
std::int32_t round_saturating(double v) {
  // NaN fails every comparison below and would reach the cast. Converting NaN or an out-of-range
  // double to an integer is undefined, so both are dealt with first.
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

}  // namespace

std::optional<state::FloatingBarSize> floating_bar_mode_size(std::string_view mode) {
  for (const auto& m : kModes)
    if (m.mode == mode) return m.size;
  return std::nullopt;
}

bool floating_bar_mode_expanded(std::string_view mode) {
  return mode == "meeting" || mode == "meeting-detection" || mode == "meeting-notification";
}

// Centres the bar across the monitor in physical pixels. With x 1920, width 2560 and scale 2, a
// 380 by 34 bar becomes 760 by 68 at 1920 + (2560 - 760) / 2 = 2820. Each side is at least 1
// pixel, even at scale 0.
BarPlacement floating_bar_placement(const shell::Monitor& monitor, state::FloatingBarSize size) {
  const double s = monitor.scale_factor;
  const std::int32_t w = std::max(round_saturating(size.width * s), 1);
  const std::int32_t h = std::max(round_saturating(size.height * s), 1);
  // In 64 bits: the difference of two 32-bit values does not fit 32; the division truncates.
  const std::int64_t x =
      static_cast<std::int64_t>(monitor.position.x) + (static_cast<std::int64_t>(monitor.size.width) - w) / 2;
  return BarPlacement{
      static_cast<std::int32_t>(std::clamp<std::int64_t>(x, std::numeric_limits<std::int32_t>::min(),
                                                         std::numeric_limits<std::int32_t>::max())),
      w, h};
}

// The cursor is divided by the scale passed in and the monitor by its own, so both are in points.
// A monitor at x 3840, 3840 wide at scale 2, spans 1920 to 3840; a cursor at 5000 with scale 2 is
// at 2500 and lies inside. Right and bottom edges are exclusive.
bool monitor_contains_cursor_position(const shell::Monitor& monitor, double x, double y,
                                      double cursor_scale) {
  const double m = monitor.scale_factor;
  if (!(cursor_scale > 0) || !(m > 0)) return false;
  const double cx = x / cursor_scale, cy = y / cursor_scale;
  const double left = monitor.position.x / m, top = monitor.position.y / m;
  return left <= cx && cx < left + monitor.size.width / m && top <= cy && cy < top + monitor.size.height / m;
}

// Without following, the primary monitor comes first and the window's own second. With following,
// the monitor under the cursor wins, and the fallback order is reversed: the window's own, then
// the primary.
std::optional<shell::Monitor> resolve_floating_bar_target_monitor(const MonitorQuery& q) {
  if (!q.follow_displays) return q.primary ? q.primary : q.current;
  const double cursor_scale = q.primary ? q.primary->scale_factor : 1.0;
  if (q.cursor && cursor_scale > 0) {
    for (const auto& m : q.monitors)
      if (monitor_contains_cursor_position(m, q.cursor->x, q.cursor->y, cursor_scale)) return m;
  }
  return q.current ? q.current : q.primary;
}

// Keeps the order of the monitors, so an index from best_screen fits both lists.
std::vector<Screen> screens_of(std::span<const shell::Monitor> monitors) {
  std::vector<Screen> out;
  out.reserve(monitors.size());
  for (const auto& m : monitors) {
    const double k = m.scale_factor > 0 ? m.scale_factor : 1.0;
    out.push_back(Screen{
        .frame = {m.position.x / k, m.position.y / k, m.size.width / k, m.size.height / k},
        .visible = {m.work_area_position.x / k, m.work_area_position.y / k, m.work_area_size.width / k,
                    m.work_area_size.height / k},
        .scale = k,
        .notch = std::nullopt,
    });
  }
  return out;
}

// Adds up the pixel distances in x, y and width; 0 is an exact match. For y the nearer of the
// screen's top and its work area's top counts, so a y of 30 below a 30-pixel panel still scores 0
// there.
double screen_score(const Screen& s, std::int32_t monitor_x, std::int32_t monitor_y,
                    std::uint32_t monitor_width) {
  const double k = s.scale;
  const auto dist = [](double v, double target) { return std::fabs(std::round(v) - target); };
  return dist(s.frame.x * k, monitor_x) +
         std::min(dist(s.frame.y * k, monitor_y), dist(s.visible.y * k, monitor_y)) +
         dist(s.frame.width * k, monitor_width);
}

std::optional<std::size_t> best_screen(std::span<const Screen> screens, std::int32_t monitor_x,
                                       std::int32_t monitor_y, std::uint32_t monitor_width) {
  std::optional<std::size_t> best;
  double best_score = 0;
  for (std::size_t i = 0; i < screens.size(); ++i) {
    const double score = screen_score(screens[i], monitor_x, monitor_y, monitor_width);
    if (std::isnan(score)) continue;
    // The strict comparison keeps the earlier screen on a tie.
    if (!best || score < best_score) {
      best = i;
      best_score = score;
    }
  }
  if (!best || best_score > kScreenScoreLimit) return std::nullopt;
  return best;
}

std::optional<double> screen_notch_width(const Screen& s) {
  if (!s.notch) return std::nullopt;
  const ScreenNotch& n = *s.notch;
  const double width = s.frame.width - n.left_width - n.right_width;
  // All parts must be positive for a notch to count: a 1512-point frame with 650 on either side
  // leaves 212.
  if (n.safe_top > 0 && n.left_width > 0 && n.right_width > 0 && width > 0) return width;
  return std::nullopt;
}

PhysicalFrame notch_hud_frame(const Screen& screen, std::int32_t bar_x, std::int32_t bar_width,
                              std::int32_t bar_height) {
  // Uses the top of the whole frame, not of the work area, so the bar sits at the screen's edge.
  // Multiplying by the scale undoes the division in screens_of.
  return PhysicalFrame{bar_x, round_saturating(screen.frame.y * screen.scale), std::max(bar_width, 1),
                       std::max(bar_height, 1)};
}

FloatingBarHitArea floating_bar_hit_area(std::string_view mode, const state::FloatingBarDisplay& display) {
  FloatingBarHitArea area{.hit_width = 290.0, .expanded = floating_bar_mode_expanded(mode)};
  if (display.style == settings::FloatingBarStyle::Compact) {
    if (display.notch_width && mode == "normal") {
      const double n = *display.notch_width;
      // std::min would hand a NaN in first place straight back, hence the separate test. A notch
      // of 212 gives 212, one of 320 is capped at 290.
      area.hit_width = std::isnan(n) ? 290.0 : std::min(n, 290.0);
    } else if (!display.notch_width && (mode == "normal" || mode == "recording")) {
      area.hit_width = 72.0;
    }
  }
  return area;
}

// Returns edges in points, centred on the bar: width 900 with a hit width of 290 gives 305 to 595.
// An expanded bar adds a strip from the centre, 450, to beyond the right edge, no taller than the
// bar itself.
std::vector<BandRect> floating_bar_hit_band(double width, double height, FloatingBarHitArea area) {
  const double cx = width / 2.0;
  const double half = area.hit_width / 2.0;
  const int bottom = static_cast<int>(std::lround(height));
  std::vector<BandRect> out;
  out.push_back(
      {static_cast<int>(std::lround(cx - half)), static_cast<int>(std::lround(cx + half)), 0, bottom});
  if (area.expanded) {
    out.push_back({static_cast<int>(std::lround(cx)),
                   static_cast<int>(std::lround(cx + half + kMenuStripReach)), 0,
                   std::min(bottom, static_cast<int>(kMenuStripHeight))});
  }
  return out;
}

// The new value is stored in every case; the result only tells whether it differs. 200 to none is
// a change, none to none is not.
bool apply_notch(state::FloatingBarDisplay& display, std::optional<double> notch_width) {
  const std::optional<double> old = std::exchange(display.notch_width, notch_width);
  if (!old && !notch_width) return false;
  return !(old && notch_width && *old == *notch_width);
}

}  // namespace zarn::window_commands
