#include "setup/startup.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "lib/command_registry.hpp"
#include "logging/debug_mode.hpp"
#include "logging/log.hpp"
#include "logging/targets.hpp"
#include "runtime/runtime.hpp"

namespace zarn::setup {
namespace {

namespace log = logging;
std::atomic<shell::AppHandle*> g_app{nullptr};

}  // namespace

shell::AppHandle* app_handle() { return g_app.load(std::memory_order_acquire); }

bool started_hidden(std::span<const std::string> args) {
  return std::ranges::find(args, std::string_view("--hidden")) != args.end();
}

std::expected<void, std::string> initialize(shell::AppHandle& app, const StartupInputs& inputs) {
  // The start-up steps, in their order. Each subsystem's step joins here as it is built.
  g_app.store(&app, std::memory_order_release);
  log::set_max_level(log::is_debug_enabled() ? log::LevelFilter::Trace : log::LevelFilter::Info);
  if (inputs.dispatcher) inputs.dispatcher->set_context(CommandContext{.app = &app, .state = nullptr});

  if (!app.get_window("main")) {
    log::error(log::targets::kApp, "{} Floating bar window \"main\" not found", log::kShellPrefix);
    return {};
  }

  if (!started_hidden(inputs.args)) {
    if (auto window = app.get_window("app")) {
      (void)window->show();
      (void)window->set_focus();
    }
  }

#ifdef ZARN_TEST_SEAMS
  // End-to-end tests of the binary that only need start-up end the loop here.
  if (const char* v = std::getenv("ZARN_TEST_EXIT_AFTER_START"); v != nullptr && *v != '\0') {
    app.main_loop().post([&app] { app.exit(0); });
  }
#endif
  return {};
}

}  // namespace zarn::setup
