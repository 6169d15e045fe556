#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/shell/shell.hpp"
#include "state/types.hpp"

namespace zarn::setup {

inline constexpr const char* kAppWindowStateFile = "app_window_state.json";

// "app_window_state.json" in the configuration folder.
std::expected<std::filesystem::path, std::string> app_window_state_path();

// Writes the current position and size of "app", in logical units, to its bounds file, in
// place. Failures are logged at warn; nothing is returned.
void save_app_window_state(shell::AppHandle& app);

// The saved bounds; none when the file is missing or does not read as WindowBounds.
std::optional<types::WindowBounds> load_app_window_state();

}  // namespace zarn::setup
