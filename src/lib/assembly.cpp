#include "lib/assembly.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/logging/log.hpp"
#include "base/logging/targets.hpp"
#include "command_registry/command_registry.hpp"
#include "platform/shell/deep_link.hpp"
#include "platform/shell/plugins.hpp"
#include "platform/shell/plugins_internal.hpp"
#include "platform/shell/single_instance.hpp"
#include "platform/shell/sql.hpp"
#include "setup/startup.hpp"

namespace zarn {
namespace {

namespace log = logging;

// A second launch hands over its arguments; the running instance brings its window forward and
// passes on the links it was started with.
void on_second_instance(shell::AppHandle& app, std::vector<std::string> argv, std::string /*cwd*/) {
  auto window = app.get_window("app");
  if (!window) {
    log::warn(log::targets::kApp, "{} second-instance launch: app window not found", log::kShellPrefix);
  } else {
    if (window->is_minimized()) (void)window->unminimize();
    (void)window->show();
    (void)window->set_focus();
  }
  shell::deep_link::dispatch(app, shell::deep_link::links_in(argv));
}

// Before any window exists: a second launch hands its arguments to the running instance and
// ends here with 0. Without a usable socket this instance runs on its own.
shell::single_instance::InstanceSocket claim_single_instance(const std::vector<std::string>& argv) {
  std::error_code ec;
  shell::single_instance::Launch launch{.argv = argv, .cwd = std::filesystem::current_path(ec).native()};
  auto claimed = shell::single_instance::claim(launch);
  if (!claimed) {
    log::warn(log::targets::kApp, "{} Single-instance check unavailable: {}", log::kShellPrefix,
              claimed.error());
    return {};
  }
  if (claimed->role == shell::single_instance::Role::Secondary) {
    log::info(log::targets::kApp, "{} Another instance is running; handed over the launch",
              log::kShellPrefix);
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return std::move(claimed->socket);
}

}  // namespace

shell::Builder assemble_shell(std::shared_ptr<Dispatcher> dispatcher,
                              std::shared_ptr<sentry::Client> reporter, std::span<char* const> args) {
  namespace plugins = shell::plugins;
  shell::Builder builder;
  const std::vector<std::string> argv(args.begin(), args.end());
  auto instance_socket = claim_single_instance(argv);
  shell::deep_link::set_current(shell::deep_link::links_in(argv));
  builder.plugin(shell::single_instance::plugin(on_second_instance, std::move(instance_socket)));
  // The log's file target: "zarn.log" in the log directory, receiving the lines logged so far.
  if (auto file = log::install_file_target(); !file) {
    log::warn(log::targets::kApp, "{} Log file unavailable: {}", log::kShellPrefix, file.error());
  }
  builder.plugin(plugins::log()).plugin(plugins::opener());
  auto file_handles = plugins::file_handles();
  builder
      .plugin(plugins::fs(file_handles))
      // Closes the file handles that scoped file access opened ("plugin:resources|close").
      .plugin(plugins::resources(file_handles))
      .plugin(plugins::clipboard())
      .plugin(plugins::dialog())
      .plugin(shell::deep_link::plugin())
      .plugin(plugins::autostart({"--hidden"}));
  if (reporter) {
    builder.plugin(plugins::sentry(plugins::ErrorReportForwarder{
        .envelope =
            [reporter](std::string envelope) { return reporter->capture_envelope(std::move(envelope)); },
        .breadcrumb = {},
    }));
  }
  builder.plugin(plugins::permissions()).plugin(plugins::updater()).plugin(shell::sql::plugin());

  setup::StartupInputs inputs{.args = std::vector<std::string>(args.begin(), args.end()),
                              .dispatcher = dispatcher};
  builder.setup([inputs = std::move(inputs)](shell::AppHandle& app) {
    if (auto started = setup::initialize(app, inputs); !started) {
      log::error(log::targets::kApp, "{} Start-up failed: {}", log::kShellPrefix, started.error());
      app.exit(1);
    }
  });
  builder.invoke_handler(dispatcher->handler());
  return builder;
}

}  // namespace zarn
