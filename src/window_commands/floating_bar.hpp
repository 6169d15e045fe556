#pragma once

// The floating bar "main" and the other unmanaged windows: their native set-up, the bar's
// placement and modes, its click-through band, its display record and the bar commands. On
// X11 the bar, overlay and caret are override-redirect windows (the shell's window kinds), so
// what macOS does with levels and panel flags is done here by raising and by the X server's
// input shape: every click is tested against the band by the server itself, with no poller.
//
// Functions named "on main" run on the main thread only; the others may run anywhere and hop
// there themselves.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result/result.hpp"
#include "base/runtime/clock.hpp"
#include "platform/shell/shell.hpp"
#include "state/app_state.hpp"
#include "window_commands/floating_bar_layout.hpp"
#include "window_commands/monitor_info.hpp"

namespace zarn::window_commands {

// The shared state once it exists; null before.
using StateLookup = std::function<std::shared_ptr<AppState>()>;
// Loads, changes and saves the settings under the one settings lock.
using SettingsUpdate =
    std::function<Result<settings::Settings>(const std::function<void(settings::Settings&)>& change)>;

class FloatingBar {
 public:
  FloatingBar(shell::AppHandle& app, StateLookup state, SettingsUpdate update_settings,
              runtime::Clock& clock);
  FloatingBar(const FloatingBar&) = delete;
  FloatingBar& operator=(const FloatingBar&) = delete;

  // Native set-up. Each queues its work on the main thread and returns at once.
  // The X window id; "NSWindow handle was null" for a window without one.
  static Result<unsigned long> get_ns_window(const shell::Window& window);
  Result<void> configure_caret_window(std::shared_ptr<shell::Window> window);
  Result<void> configure_notch_hud_window(std::shared_ptr<shell::Window> window);
  // The window manager draws the application window's buttons: nothing to move.
  Result<void> configure_app_titlebar_window(std::shared_ptr<shell::Window> window);
  Result<void> position_notch_hud_window(std::shared_ptr<shell::Window> window, std::int32_t monitor_x,
                                         std::int32_t monitor_y, std::uint32_t monitor_width,
                                         std::int32_t bar_x, std::int32_t bar_width, std::int32_t bar_height,
                                         double scale);

  // Placement, on main.
  Result<void> position_floating_bar_on_monitor(std::shared_ptr<shell::Window> window,
                                                std::optional<shell::Monitor> monitor);
  std::optional<shell::Monitor> resolve_floating_bar_target_monitor(const shell::Window& window);
  // Re-places a visible bar about 16, 116, 466 and 1466 ms from now; returns at once.
  void schedule_floating_bar_position_corrections(std::string_view reason);
  // Sets the band from the current hit area; the X server does the rest.
  void spawn_floating_bar_click_through(std::shared_ptr<shell::Window> window);

  // The commands.
  Result<void> set_floating_bar_expanded(const std::string& mode);
  boost::asio::awaitable<Result<void>> show_floating_bar();
  Result<void> show_floating_bar_on_main_thread();
  Result<void> hide_floating_bar();
  Result<void> hide_floating_bar_now();
  Result<void> recenter_floating_bar();
  boost::asio::awaitable<Result<void>> check_initial_floating_bar_visibility(bool show_floating_bar);
  Result<MonitorInfo> get_monitor_info();
  state::FloatingBarDisplay get_floating_bar_display(AppState& state) const;
  Result<void> set_floating_bar_style(settings::FloatingBarStyle style);

  // The display record and the hit area.
  // On main, from the placement: the notch of the bar's display.
  void record_floating_bar_display(bool has_notch, double notch_width);
  void update_floating_bar_display(const std::function<void(state::FloatingBarDisplay&)>& change);
  void update_floating_bar_hit_width();
  void set_floating_bar_hit_area(bool expanded, double width);
  FloatingBarHitArea hit_area() const;

 private:
  // The band for a bar `width` × `height` points; set on the window only when it differs from
  // the one set last.
  void apply_hit_band_on_main(shell::Window& window, std::optional<state::FloatingBarSize> size);
  // Stores the hit area; true when it changed.
  bool store_hit_area(FloatingBarHitArea next);
  void emit_display(const state::FloatingBarDisplay& display);
  Result<void> hide_main_on_main();

  shell::AppHandle& app_;
  StateLookup state_;
  SettingsUpdate update_settings_;
  runtime::Clock& clock_;

  mutable std::mutex hit_area_mu_;
  FloatingBarHitArea hit_area_;

  // Main thread only: the bar's last placed size and the band last set on it.
  std::optional<state::FloatingBarSize> band_size_;
  std::optional<std::vector<BandRect>> applied_band_;
};

}  // namespace zarn::window_commands
