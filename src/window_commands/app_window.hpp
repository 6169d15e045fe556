#pragma once

// Bringing up the application window "app": the saved bounds fitted to a display (shrunk to it,
// never below the minimum size, and pulled back inside its edges), or the default size centred
// on it, then shown and focused.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <span>

#include "base/result/result.hpp"
#include "platform/shell/shell.hpp"
#include "state/types.hpp"

namespace zarn::window_commands {

// The window's default and minimum sizes, in points, as its definition gives them.
inline constexpr double kAppDefaultWidth = 1120.0;
inline constexpr double kAppDefaultHeight = 760.0;
inline constexpr double kAppMinWidth = 960.0;
inline constexpr double kAppMinHeight = 640.0;

// The display whose bounds the window is fitted to: the one holding the centre of the saved
// rectangle, so that a window left on a second display comes back there, else `current`.
const shell::Monitor& app_window_display(const std::optional<types::WindowBounds>& saved,
                                         std::span<const shell::Monitor> monitors,
                                         const shell::Monitor& current);

// The window's logical bounds on `monitor`. Saved bounds larger than the display were stored in
// physical pixels by older versions and are converted (their position is not).
types::WindowBounds fit_app_window_bounds(const std::optional<types::WindowBounds>& saved,
                                          const shell::Monitor& monitor);

// Places, sizes, un-minimises, shows and focuses "app" on the main thread; the first failing
// step answers its text and the steps before it stay done. No window: success.
boost::asio::awaitable<Result<void>> show_app_window(shell::AppHandle& app);
// The same on the main thread.
Result<void> show_app_window_on_main(shell::AppHandle& app);

}  // namespace zarn::window_commands
