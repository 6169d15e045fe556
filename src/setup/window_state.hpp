#pragma once

#include "platform/shell/shell.hpp"

namespace zarn::setup {

// Writes the current position and size of "app", in logical points, to its bounds file. Nothing
// is reported: a window, a size or a folder that cannot be had leaves the file as it was.
void save_app_window_state(shell::AppHandle& app);

}  // namespace zarn::setup
