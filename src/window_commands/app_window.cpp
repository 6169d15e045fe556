/*
 * Chooses a display and bounds for the window "app" and brings it up there. show_app_window hops
 * to the main thread and waits for show_app_window_on_main, which loads the saved bounds, has
 * app_window_display pick a monitor and fit_app_window_bounds work out the rectangle, then applies
 * it step by step. Monitors are measured in physical pixels, so logical_rect converts them before
 * they are compared with saved bounds. The choosing functions work on their arguments alone.
 */
#include "window_commands/app_window.hpp"

#include <algorithm>
#include <chrono>
#include <string>

#include "base/logging/log.hpp"
#include "base/result/result.hpp"
#include "base/runtime/main_thread.hpp"
#include "state/window_state.hpp"

namespace zarn::window_commands {
namespace {

namespace log = logging;

// How long the command waits for the main thread: a loop that stalls longer is a fault.
constexpr auto kMainThreadLimit = std::chrono::seconds(10);

struct Rect {
  double x, y, width, height;
};

// Position and size are both divided by the monitor's own scale. A scale of zero, below zero or
// NaN counts as 1, so the division cannot spoil the bounds.
Rect logical_rect(const shell::Monitor& m) {
  const double s = m.scale_factor > 0 ? m.scale_factor : 1.0;
  return {m.position.x / s, m.position.y / s, m.size.width / s, m.size.height / s};
}

Result<void> step(Result<void> done, std::string_view what) {
  if (!done) return std::unexpected(std::string(what) + done.error());
  return {};
}

}  // namespace

const shell::Monitor& app_window_display(const std::optional<types::WindowBounds>& saved,
                                         std::span<const shell::Monitor> monitors,
                                         const shell::Monitor& current) {
  if (!saved) return current;
  const double cx = saved->x + saved->width * 0.5;
  const double cy = saved->y + saved->height * 0.5;
  // Right and bottom edges are exclusive: with two 1920-point displays side by side, a centre at x
  // = 1920 belongs to the second. The result refers into `monitors` or to `current`, so these must
  // outlive its use.
  for (const auto& m : monitors) {
    const Rect r = logical_rect(m);
    if (cx >= r.x && cx < r.x + r.width && cy >= r.y && cy < r.y + r.height) return m;
  }
  return current;
}

types::WindowBounds fit_app_window_bounds(const std::optional<types::WindowBounds>& saved,
                                          const shell::Monitor& monitor) {
  const double s = monitor.scale_factor > 0 ? monitor.scale_factor : 1.0;
  const auto [X, Y, W, H] = logical_rect(monitor);
  if (!saved) {
    const double width = std::max(std::min(W, kAppDefaultWidth), std::min(W, kAppMinWidth));
    const double height = std::max(std::min(H, kAppDefaultHeight), std::min(H, kAppMinHeight));
    return {.x = X + std::max((W - width) * 0.5, 0.0),
            .y = Y + std::max((H - height) * 0.5, 0.0),
            .width = width,
            .height = height};
  }
  double w = saved->width;
  double h = saved->height;
  // One oversized side is enough to convert both. On a 1440 by 900 point display at scale 2, a
  // saved 2240 by 1520 becomes 1120 by 760.
  if (w > W || h > H) {
    w = std::min(std::max(w / s, kAppMinWidth), W);
    h = h / s;
  }
  // The display is applied after the minimum and so wins when it is the smaller of the two. As
  // width never exceeds W, the right-hand limit X + W - width cannot fall left of X.
  const double width = std::min(std::max(w, kAppMinWidth), W);
  const double height = std::min(std::max(h, kAppMinHeight), H);
  return {.x = std::min(std::max(saved->x, X), X + W - width),
          .y = std::min(std::max(saved->y, Y), Y + H - height),
          .width = width,
          .height = height};
}

Result<void> show_app_window_on_main(shell::AppHandle& app) {
  auto window = app.get_window("app");
  if (!window) return {};
  const auto saved = state::load_app_window_state();
  auto current = window->current_monitor();
  if (!current) current = app.primary_monitor();
  if (!current) return std::unexpected(std::string("No monitor found"));
  const auto monitors = app.available_monitors();
  const auto bounds = fit_app_window_bounds(saved, app_window_display(saved, monitors, *current));
  TRY(step(window->set_position({bounds.x, bounds.y}), "Failed to set window position: "));
  TRY(step(window->set_size({bounds.width, bounds.height}), "Failed to set window size: "));
  // The window manager draws the title bar: there is nothing to configure on it.
  if (window->is_minimized()) TRY(step(window->unminimize(), "Failed to unminimize window: "));
  TRY(step(window->show(), "Failed to show window: "));
  TRY(step(window->set_focus(), "Failed to set focus: "));
  return {};
}

boost::asio::awaitable<Result<void>> show_app_window(shell::AppHandle& app) {
  auto shown =
      co_await runtime::post_to_main([&app] { return show_app_window_on_main(app); }).wait(kMainThreadLimit);
  // The outer result says whether the main thread answered in time; the inner one carries the
  // body's own error and is passed on unchanged.
  if (!shown)
    co_return std::unexpected(std::string(shown.error() == runtime::MainCallError::TimedOut
                                              ? "app window show timed out"
                                              : "app window show did not complete"));
  co_return std::move(*shown);
}

}  // namespace zarn::window_commands
