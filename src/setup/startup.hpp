#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "command_registry/command_registry.hpp"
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
// over. An error (a failed menu or tray) ends start-up.
std::expected<void, std::string> initialize(shell::AppHandle& app, const StartupInputs& inputs);

// The process-wide application handle stored by the hook; null before it ran.
shell::AppHandle* app_handle();

// True when an argument is exactly "--hidden" (launched at login).
bool started_hidden(std::span<const std::string> args);

// Shows the application window unless "--hidden" was given.
void maybe_auto_open_app_window(shell::AppHandle& app, std::span<const std::string> args);

// The show-application-window task: awaits the window subsystem's show and discards its result.
void spawn_show_app_window(shell::AppHandle& app);

// "initialize_backend" [holdToRecord]: starts the keyboard monitor unless it runs, and the
// focus observer once per process. Always succeeds.
std::expected<void, std::string> initialize_backend(const CommandContext& ctx, bool hold_to_record);

}  // namespace zarn::setup
