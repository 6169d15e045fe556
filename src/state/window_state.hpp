#pragma once

// The application window's bounds file, "app_window_state.json" in the configuration folder:
// the window's last position and size in logical points, written at every move and resize.

#include <filesystem>
#include <optional>

#include "state/types.hpp"

namespace zarn::state {

inline constexpr const char* kAppWindowStateFile = "app_window_state.json";

// The file in the configuration folder, which is created (0777 before the umask) when missing;
// none without a configuration directory.
std::optional<std::filesystem::path> window_state_path();

// The saved bounds; none when the file is missing, unreadable, not a WindowBounds or followed by
// anything but blanks, tabs and line ends. Logs nothing.
std::optional<types::WindowBounds> load_app_window_state();

// Replaces the file with the compact text of `bounds`. Once per move event during a drag, so it
// is not flushed to disk: a crash keeps the last bounds that reached it, never a part of one.
// Failures are ignored.
void write_app_window_state(const types::WindowBounds& bounds);

}  // namespace zarn::state
