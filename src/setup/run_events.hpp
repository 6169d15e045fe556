#pragma once

#include <chrono>

#include "platform/shell/shell.hpp"

namespace zarn::setup {

// Every run event of the loop, exit included, on the main thread. Never blocks: work that
// waits is started as a task and not awaited.
void handle_run_event(shell::AppHandle& app, shell::RunEvent& event);

// Waits up to `grace` for the exit task started by exit-requested; true when it ended (or none
// was started). The process ends after this whatever the answer.
bool wait_for_exit_task(std::chrono::milliseconds grace);

}  // namespace zarn::setup
