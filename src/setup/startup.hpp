#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result/result.hpp"
#include "base/runtime/clock.hpp"
#include "platform/shell/shell.hpp"
#include "settings/settings.hpp"
#include "setup/steps.hpp"

namespace zarn {
struct AppState;
}

namespace zarn::setup {

// What the start-up hook is given by the assembly.
struct Startup {
  std::vector<std::string> args;  // the command line, program path first
  // The application data directory from the path resolver; none when it gave none.
  std::optional<std::filesystem::path> app_data_dir;
  runtime::Clock& clock;
  settings::SettingsStore& settings;
  ShowAppWindow show_app_window;
  // Receives the shared state the moment it exists, before anything can use it.
  std::function<void(std::shared_ptr<AppState>)> state_ready;
  StartupSteps steps;
};

// The start-up hook: runs once on the main thread with the application before the loop takes
// over. An error (a failed menu or tray) ends start-up.
Result<void> initialize(shell::AppHandle& app, const Startup& startup);

// True when an argument is exactly "--hidden" (launched at login).
bool started_hidden(std::span<const std::string> args);

// Shows the application window unless "--hidden" was given.
void maybe_auto_open_app_window(shell::AppHandle& app, std::span<const std::string> args,
                                const ShowAppWindow& show);

// The show-application-window task: runs the show on the shared runtime and discards its result.
void spawn_show_app_window(shell::AppHandle& app, const ShowAppWindow& show);

// "initialize_backend" [holdToRecord]: starts the keyboard monitor unless it runs, and the focus
// observer once per process. Always succeeds.
class BackendInitializer {
 public:
  explicit BackendInitializer(Step<void()> init_app_focus_observer)
      : init_app_focus_observer_(std::move(init_app_focus_observer)) {}

  Result<void> operator()(shell::AppHandle* app, AppState* state, bool hold_to_record);

 private:
  Step<void()> init_app_focus_observer_;
  std::once_flag focus_observer_once_;
};

}  // namespace zarn::setup
