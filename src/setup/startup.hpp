#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/shell/shell.hpp"

namespace zarn {
class Dispatcher;
}

namespace zarn::setup {

// What the start-up hook needs from the assembly.
struct StartupInputs {
  std::vector<std::string> args;  // the command line, program path first
  std::shared_ptr<Dispatcher> dispatcher;
};

// The start-up hook: runs once on the main thread with the application before the loop takes
// over. Returns an error text that ends start-up.
std::expected<void, std::string> initialize(shell::AppHandle& app, const StartupInputs& inputs);

// The process-wide application handle stored by the hook; null before it ran.
shell::AppHandle* app_handle();

// True when "--hidden" is among the arguments (launched at login).
bool started_hidden(std::span<const std::string> args);

}  // namespace zarn::setup
