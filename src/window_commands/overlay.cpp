/*
 * Places, shows and hides the one overlay window for two users: timed shows and the floating bar's
 * menu. A timed show adds one to overlay_users until its expiry takes it off, and an open menu
 * holds one count of its own; a release that finds the count at one or less hides the window.
 * Interactive shows are also counted in interactive_overlay_users, which decides whether clicks
 * pass through. Where several of these locks are held together, the order is menu flag, shows,
 * interactions, and new code must keep it to avoid a deadlock.
 */
#include "window_commands/overlay.hpp"

#include <algorithm>
#include <utility>

#include "base/runtime/main_thread.hpp"
#include "base/runtime/runtime.hpp"

namespace zarn::window_commands {
namespace {

constexpr const char* kOverlayLabel = "overlay";

// The divisor from physical pixels to points; a scale that is not above 0 counts as 1, so no
// caller divides by zero.
double scale_of(const shell::Monitor& m) { return m.scale_factor > 0 ? m.scale_factor : 1.0; }

// The body on the main thread; a loop that is gone drops it, as the shell's own calls would be.
template <class F>
Result<void> on_main(F&& body) {
  auto done = runtime::run_on_main(std::forward<F>(body));
  if (!done) return {};
  return std::move(*done);
}

}  // namespace

void position_overlay_window(shell::AppHandle& app, shell::Window& overlay, double width, double height,
                             double margin) {
  if (auto bar = app.get_window("main")) {
    auto position = bar->outer_position();
    auto size = bar->outer_size();
    auto monitor = bar->current_monitor();
    if (position && size && monitor) {
      // At scale 2 a bar at x 800 and 240 wide puts a 380-point overlay at 400 + 60 - 190 = 270. A
      // bar at y 100 would give 50 - 240 - 8 = -198, which becomes 0.
      const double s = scale_of(*monitor);
      (void)overlay.set_size({width, height});
      (void)overlay.set_position({position->x / s + (size->width / s) * 0.5 - width * 0.5,
                                  std::max(position->y / s - height - 8.0, 0.0)});
      return;
    }
  }
  auto monitor = overlay.current_monitor();
  if (!monitor) monitor = app.primary_monitor();
  if (!monitor) return;
  // On a 1920 × 1080 monitor at the origin with scale 1, a 380 × 240 overlay with margin 60 lands
  // at 770, 780. Adding the monitor's own position keeps it on that monitor when the origin lies
  // elsewhere.
  const double s = scale_of(*monitor);
  (void)overlay.set_size({width, height});
  (void)overlay.set_position({monitor->position.x / s + (monitor->size.width / s - width) * 0.5,
                              monitor->size.height / s + monitor->position.y / s - height - margin});
}

Overlay::Overlay(shell::AppHandle& app, runtime::Clock& clock) : app_(app), clock_(clock) {}

// Counts the show and puts the window up on the main thread, then starts a task that takes the
// count off after the wait. Every path returns success, even when there is no overlay window.
Result<void> Overlay::show_overlay_window_temporarily(std::shared_ptr<AppState> state,
                                                      std::optional<std::uint64_t> duration_ms,
                                                      std::optional<bool> interactive_arg) {
  const bool interactive = interactive_arg.value_or(false);
  // Capped far beyond any real show, so that the deadline stays inside the clock's range.
  const auto duration = duration_ms
                            ? std::chrono::milliseconds(std::min<std::uint64_t>(*duration_ms, 1ULL << 40))
                            : kOverlayDefaultDuration;
  const bool counted =
      on_main([&]() -> Result<void> {
        auto overlay = app_.get_window(kOverlayLabel);
        // This error only makes `counted` false below; its text never reaches the caller.
        if (!overlay) return std::unexpected(std::string());
        (void)overlay->set_visible_on_all_workspaces(shell::Workspaces::All);
        const bool menu_open = state->floating_menu_open.get();
        bool ignore = false;
        {
          auto shows = state->overlay_users.lock();
          auto interactions = state->interactive_overlay_users.lock();
          *shows = state::saturating_inc(*shows);
          // A passive show lets clicks through only while no interactive show is counted, so it
          // cannot take the clicks away from one that is still up.
          if (interactive)
            *interactions = state::saturating_inc(*interactions);
          else
            ignore = *interactions == 0;
        }
        // While the menu is open the window has the menu's size and focus, so the show is only
        // counted; closing the menu gives the window its panel size if shows remain.
        if (!menu_open) {
          position_overlay_window(app_, *overlay, kOverlayWidth, kOverlayHeight, kOverlayMargin);
          (void)overlay->set_always_on_top(true);
          (void)overlay->set_ignore_cursor_events(ignore);
          (void)overlay->show();
        }
        return {};
      }).has_value();
  // Without an overlay nothing was counted, so there is nothing to expire.
  if (!counted) return {};
  // Everything is passed as a parameter, not captured: the lambda object is gone after this
  // statement, while parameters live in the coroutine's frame. `self` is a reference, so the
  // Overlay must outlive every pending expiry.
  runtime::spawn([](Overlay& self, std::shared_ptr<AppState> state, std::chrono::milliseconds wait,
                    bool interactive) -> boost::asio::awaitable<void> {
    co_await self.clock_.sleep_for(wait);
    self.app_.main_loop().post(
        [&self, state = std::move(state), interactive] { self.expire_on_main(*state, interactive); });
  }(*this, std::move(state), duration, interactive));
  return {};
}

// Each show expires by itself and extends no other: with shows of 3500 ms started at 0 and 1000,
// the expiry at 3500 finds a count of 2 and leaves the window up, and the one at 4500 finds 1 and
// hides it.
void Overlay::expire_on_main(AppState& state, bool interactive) {
  auto menu_open = state.floating_menu_open.lock();
  auto shows = state.overlay_users.lock();
  auto interactions = state.interactive_overlay_users.lock();
  // Read before the decrement, so 1 means that this show was the last user.
  const bool last = *shows <= 1;
  *shows = state::saturating_dec(*shows);
  if (interactive && *interactions > 0) --*interactions;
  auto overlay = app_.get_window(kOverlayLabel);
  // The counters are settled by now, so a missing window does not leave a stale count behind.
  if (!overlay) return;
  if (last) {
    (void)overlay->set_ignore_cursor_events(true);
    (void)overlay->hide();
  } else if (!*menu_open) {
    (void)overlay->set_ignore_cursor_events(*interactions == 0);
  }
}

Result<void> Overlay::show_overlay_for_floating_menu(AppState& state) {
  return on_main([&]() -> Result<void> {
    auto overlay = app_.get_window(kOverlayLabel);
    if (!overlay) return std::unexpected(std::string("Could not find overlay window"));
    std::optional<shell::Monitor> display;
    if (auto bar = app_.get_window("main")) display = bar->current_monitor();
    if (display) {
      const double s = scale_of(*display);
      (void)overlay->set_size({display->size.width / s, display->size.height / s});
      (void)overlay->set_position({display->position.x / s, display->position.y / s});
    } else {
      position_overlay_window(app_, *overlay, kMenuFallbackWidth, kMenuFallbackHeight, kOverlayMargin);
    }
    (void)overlay->set_always_on_top(true);
    (void)overlay->set_ignore_cursor_events(false);
    {
      auto menu_open = state.floating_menu_open.lock();
      auto shows = state.overlay_users.lock();
      // Opening a menu that is already open must not count again, because closing it takes off
      // just one.
      if (!*menu_open) {
        *shows = state::saturating_inc(*shows);
        *menu_open = true;
      }
    }
    (void)overlay->show();
    (void)overlay->set_focus();
    // Without a compositing manager the overlay shows only the menu's panel, not a backdrop
    // over the display: it holds the pointer instead, so a press beside the panel closes it.
    (void)overlay->set_modal(true);
    return {};
  });
}

Result<void> Overlay::hide_overlay_for_floating_menu(AppState& state) {
  return on_main([&]() -> Result<void> {
    const bool ignore = state.interactive_overlay_users.get() == 0;
    bool last = false;
    {
      auto menu_open = state.floating_menu_open.lock();
      auto shows = state.overlay_users.lock();
      if (*menu_open) {
        *menu_open = false;
        // A count of 1 is the menu's own, so the window can go; at 2 a timed show is still
        // running.
        last = *shows <= 1;
        *shows = state::saturating_dec(*shows);
      }
    }
    if (auto overlay = app_.get_window(kOverlayLabel)) {
      (void)overlay->set_modal(false);
      (void)overlay->set_ignore_cursor_events(ignore);
      if (last) {
        (void)overlay->hide();
      } else {
        position_overlay_window(app_, *overlay, kOverlayWidth, kOverlayHeight, kOverlayMargin);
        (void)overlay->show();
      }
    }
    return {};
  });
}

}  // namespace zarn::window_commands
