#pragma once

// The overlay "overlay": short-lived panels beside the floating bar that expire on their own,
// and the backdrop of the bar's menu that covers the bar's display and takes the keyboard focus.
// The shows and the menu share the three overlay members of the application state; every body
// runs on the main thread, so the counters and the window calls they decide stay in step.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/result/result.hpp"
#include "base/runtime/clock.hpp"
#include "platform/shell/shell.hpp"
#include "state/app_state.hpp"

namespace zarn::window_commands {

// The overlay's sizes and bottom margins, in points.
inline constexpr double kOverlayWidth = 380.0;
inline constexpr double kOverlayHeight = 240.0;
inline constexpr double kMenuFallbackWidth = 700.0;
inline constexpr double kMenuFallbackHeight = 420.0;
inline constexpr double kOverlayMargin = 60.0;
inline constexpr auto kOverlayDefaultDuration = std::chrono::milliseconds(3500);

// Places `overlay` width × height points centred above the floating bar (never above the top of
// the screen), or, when the bar or its display is unknown, centred at the bottom of the
// overlay's own display or the primary one, `margin` points above its bottom edge. Main thread.
void position_overlay_window(shell::AppHandle& app, shell::Window& overlay, double width, double height,
                             double margin);

class Overlay {
 public:
  Overlay(shell::AppHandle& app, runtime::Clock& clock);
  Overlay(const Overlay&) = delete;
  Overlay& operator=(const Overlay&) = delete;

  // Any thread; each runs its body on the main thread.
  // The state is kept by the show's expiry task until it has run.
  Result<void> show_overlay_window_temporarily(std::shared_ptr<AppState> state,
                                               std::optional<std::uint64_t> duration_ms,
                                               std::optional<bool> interactive);
  Result<void> show_overlay_for_floating_menu(AppState& state);
  Result<void> hide_overlay_for_floating_menu(AppState& state);

 private:
  void expire_on_main(AppState& state, bool interactive);

  shell::AppHandle& app_;
  runtime::Clock& clock_;
};

}  // namespace zarn::window_commands
