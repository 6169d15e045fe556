#pragma once

#include "platform/shell/shell.hpp"

namespace zarn::setup {

// Every run event of the loop, exit included, on the main thread.
void handle_run_event(shell::AppHandle& app, shell::RunEvent& event);

}  // namespace zarn::setup
