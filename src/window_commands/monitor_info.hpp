/*
 * Carries one monitor's size, work area and dock state as a plain record, and gives each member
 * the camelCase key it has in the JSON answer.
 */
#pragma once

// The geometry of the monitor that holds the application window, as "get_monitor_info" answers it.

#include <cstdint>

#include "base/json/record.hpp"

namespace zarn::window_commands {

// Physical pixels throughout.
struct MonitorInfo {
  std::uint32_t monitor_width = 0;
  std::uint32_t monitor_height = 0;
  std::uint32_t work_area_width = 0;
  std::uint32_t work_area_height = 0;
  // Signed, unlike the sizes, because a monitor left of or above the desktop's origin has negative
  // coordinates.
  std::int32_t work_area_x = 0;
  std::int32_t work_area_y = 0;
  // A monitor 1080 high with a work area 1040 high gives 40, and dock_visible is then false, as 40
  // is not above 100.
  std::uint32_t dock_height = 0;
  bool dock_visible = false;
  double scale_factor = 1;
  bool is_primary = false;
  bool cursor_on_this_display = false;
  friend bool operator==(const MonitorInfo&, const MonitorInfo&) = default;
};

// A new member needs a field here as well, or it stays out of the JSON.
constexpr auto describe(json::Tag<MonitorInfo>) {
  using M = MonitorInfo;
  return json::record<M>(
      "MonitorInfo", json::field("monitorWidth", &M::monitor_width),
      json::field("monitorHeight", &M::monitor_height),
      json::field("workAreaWidth", &M::work_area_width).doc("Without the panels the desktop reserves"),
      json::field("workAreaHeight", &M::work_area_height), json::field("workAreaX", &M::work_area_x),
      json::field("workAreaY", &M::work_area_y),
      json::field("dockHeight", &M::dock_height).doc("Monitor height minus work-area height, at least 0"),
      json::field("dockVisible", &M::dock_visible).doc("dockHeight is above 100"),
      json::field("scaleFactor", &M::scale_factor), json::field("isPrimary", &M::is_primary),
      json::field("cursorOnThisDisplay", &M::cursor_on_this_display));
}

}  // namespace zarn::window_commands
