#include "setup/window_state.hpp"

#include "state/window_state.hpp"

namespace zarn::setup {

void save_app_window_state(shell::AppHandle& app) {
  auto window = app.get_window("app");
  if (!window) return;
  double s = 1.0;
  if (auto monitor = window->current_monitor())
    s = monitor->scale_factor;
  else if (auto primary = app.primary_monitor())
    s = primary->scale_factor;
  if (!(s > 0)) s = 1.0;
  auto position = window->outer_position();
  if (!position) position = window->inner_position();
  // The size set back at the next start is the inner one: saving the frame's would grow the
  // window by the window manager's title bar at every start.
  auto size = window->inner_size();
  if (!size) size = window->outer_size();
  if (!position || !size) return;
  state::write_app_window_state(
      {.x = position->x / s, .y = position->y / s, .width = size->width / s, .height = size->height / s});
}

}  // namespace zarn::setup
