#include "lib/assembly.hpp"

#include <string>
#include <vector>

#include "lib/command_registry.hpp"
#include "logging/log.hpp"
#include "logging/targets.hpp"
#include "platform/shell/plugins.hpp"
#include "setup/startup.hpp"

namespace zarn {
namespace {

namespace log = logging;

// A second launch hands over its arguments; the running instance brings its window forward.
void on_second_instance(shell::AppHandle& app, std::vector<std::string> /*argv*/, std::string /*cwd*/) {
  if (auto window = app.get_window("app")) {
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus();
  }
}

}  // namespace

shell::Builder assemble_shell(std::shared_ptr<Dispatcher> dispatcher, std::shared_ptr<sentry::Client> reporter,
                              std::span<char* const> args) {
  namespace plugins = shell::plugins;
  shell::Builder builder;
  builder.plugin(plugins::single_instance(on_second_instance));
  // The log's file target: "zarn.log" in the log directory, receiving the lines logged so far.
  if (auto file = log::install_file_target(); !file) {
    log::warn(log::targets::kApp, "{} Log file unavailable: {}", log::kShellPrefix, file.error());
  }
  builder.plugin(plugins::log())
      .plugin(plugins::opener())
      .plugin(plugins::fs())
      .plugin(plugins::clipboard())
      .plugin(plugins::dialog())
      .plugin(plugins::deep_link())
      .plugin(plugins::autostart({"--hidden"}));
  if (reporter) {
    builder.plugin(plugins::sentry(plugins::ErrorReportForwarder{
        .envelope = [reporter](std::string envelope) { return reporter->capture_envelope(std::move(envelope)); },
        .breadcrumb = {},
    }));
  }
  builder.plugin(plugins::permissions()).plugin(plugins::updater()).plugin(plugins::sql());

  setup::StartupInputs inputs{.args = std::vector<std::string>(args.begin(), args.end()), .dispatcher = dispatcher};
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
