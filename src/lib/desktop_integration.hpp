#pragma once

// The composition root's side of Zarn's place on the desktop: what the menu entry starts, the
// icon it shows (the product's SVG in the embedded front end), and `zarn --uninstall`.

#include <cstdio>
#include <filesystem>
#include <stop_token>

#include "platform/shell/assets.hpp"

namespace zarn {

// What the menu entry starts for `executable`: the AppRun of the AppDir it was installed from,
// which an update swaps in place, or else the executable itself.
std::filesystem::path launcher_program(const std::filesystem::path& executable);

// Refreshes the menu entry and its icons on the blocking pool; failures are logged.
void spawn_launcher_refresh(const shell::AssetTable& assets, std::stop_token stop);

// Removes what the application wrote for the desktop, says on `out` what went and where the
// user's data and settings stay, and each failure on `err`. Returns the exit code.
int uninstall(std::FILE* out, std::FILE* err);

}  // namespace zarn
