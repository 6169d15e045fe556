#include "lib/run.hpp"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "base/logging/debug_mode.hpp"
#include "base/logging/log.hpp"
#include "base/logging/targets.hpp"
#include "base/runtime/clock.hpp"
#include "base/runtime/runtime.hpp"
#include "command_registry/command_registry.hpp"
#include "config/config.hpp"
#include "error_reports/client.hpp"
#include "lib/assembly.hpp"
#include "lib/commands.hpp"
#include "meeting_jobs/commands.hpp"
#include "meeting_jobs/store.hpp"
#include "platform/opener/opener.hpp"
#include "platform/shell/context.hpp"
#include "platform/shell/shell.hpp"
#include "setup/run_events.hpp"
#include "setup/services.hpp"
#include "setup/startup.hpp"

#ifdef ZARN_TEST_SEAMS
#include "base/net/http_client.hpp"
#endif

namespace zarn {
namespace {

namespace log = logging;
constexpr auto kReportFlushTimeout = std::chrono::seconds(2);
constexpr auto kExitGrace = std::chrono::milliseconds(1500);
constexpr auto kRuntimeStopGrace = std::chrono::milliseconds(1000);

// A failure that ends start-up: said on stderr, reported when error reporting is up.
[[noreturn]] void fatal(const std::string& message, int code) {
  std::fprintf(stderr, "fatal: %s\n", message.c_str());
  log::error(log::targets::kApp, "{} {}", log::kShellPrefix, message);
  if (auto client = sentry::current()) {
    (void)client->capture_message(message, sentry::Level::fatal);
    client->flush(kReportFlushTimeout);
  }
  std::fflush(stdout);
  std::_Exit(code);
}

// The generated context is built on a thread with an 8 MiB stack of its own; a failure there
// ends the process with 101 before any window exists.
shell::AppContext build_context() {
  auto context = shell::generate_context_on_large_stack();
  if (!context) {
    std::fprintf(stderr, "The generated application context failed during creation: %s\n",
                 context.error().c_str());
    std::fflush(stdout);
    std::_Exit(101);
  }
  return std::move(*context);
}

std::shared_ptr<sentry::Client> start_error_reporting() {
  const auto& dsn = config::CONFIG().sentry_dsn;
  if (!dsn) return nullptr;
  auto client = sentry::start(*dsn, sentry::release_name());
  if (!client) {
    log::warn(log::targets::kApp, "{} Error reporting not started: {}", log::kShellPrefix, client.error());
    return nullptr;
  }
  log::set_frontend_error_reporter(
      [](const std::string& message) { sentry::capture_message(message, sentry::Level::error); });
  return *client;
}

#ifdef ZARN_TEST_SEAMS
void apply_test_seams() {
  if (const char* ca = std::getenv("ZARN_TEST_CA_FILE"); ca != nullptr && *ca != '\0') {
    net::testing::set_extra_ca_file(ca);
  }
}
#endif

[[noreturn]] void end_process(int code, const std::shared_ptr<sentry::Client>& reporter) {
  // The exit task talks to the actors over their channels and is not awaited by the loop, but
  // letting static destruction run while runtime threads still use the objects it destroys
  // crashes the process. So: a short grace for the exit task, the log and the error reports
  // flushed, one bounded attempt at an orderly runtime stop, and then the process ends without
  // running static destructors.
  (void)setup::wait_for_exit_task(kExitGrace);
  if (reporter) reporter->flush(kReportFlushTimeout);
  auto stopped = std::make_shared<std::promise<void>>();
  auto stopped_future = stopped->get_future();
  std::thread([stopped] {
    runtime::shutdown();
    stopped->set_value();
  }).detach();
  (void)stopped_future.wait_for(kRuntimeStopGrace);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

// "meeting-job-changed" goes to every window once the application exists.
Result<void> emit_to_windows(const std::string& event, const std::string& payload) {
  shell::AppHandle* app = setup::app_handle();
  if (app == nullptr) return {};
  auto parsed = nlohmann::json::parse(payload, nullptr, false);
  if (parsed.is_discarded()) return std::unexpected(std::string("event payload is not JSON"));
  app->emit(event, std::move(parsed));
  return {};
}

// The job runner is not built yet: a retry starts no pass.
void runner_not_built(const std::optional<std::string>&) {
  log::debug(log::targets::kApp, "[meeting-jobs] No job runner yet; pass not started");
}

}  // namespace

int run(std::span<char* const> args) {
  // Log writes to a closed pipe must not kill the process.
  ::signal(SIGPIPE, SIG_IGN);
#ifdef ZARN_TEST_SEAMS
  apply_test_seams();
#endif

  // 1. Configuration first: it loads ".env" and fixes every value before anything else reads
  // the environment. Its lines wait in the log's buffer until the file target exists.
  (void)config::CONFIG();

  // The meeting job store and its commands, which live as long as the process; the start-up
  // steps of background initialisation call into the store.
  meeting_jobs::JobStore jobs{meeting_jobs::resolve_job_paths(), runtime::system_clock(), emit_to_windows};
  meeting_jobs::JobCommands job_commands{jobs, runner_not_built, opener::reveal};
  setup::services().import_renderer_queue = [&jobs](const std::filesystem::path&) {
    return jobs.import_renderer_queue();
  };
  setup::services().resume_scan = [&jobs](shell::AppHandle&, const std::filesystem::path&) {
    jobs.resume_scan();
  };

  // 2. The registry, and its typed-signature export once.
  auto registry = std::make_shared<CommandRegistry>();
  register_commands(*registry, job_commands);
  (void)export_signatures();

  // 3. Error reporting, only when the configuration holds an address.
  std::shared_ptr<sentry::Client> reporter = start_error_reporting();

  // 4. System information (written only in debug mode).
  log::log_system_info();

  // 5-6. The shell with its plugins, the start-up hook and the command handler.
  auto dispatcher = std::make_shared<Dispatcher>(registry);
  shell::Builder builder = assemble_shell(dispatcher, reporter, args);

  // 7. The generated context on its own thread.
  shell::AppContext context = build_context();

  // 8. The application.
  auto app = builder.build(std::move(context));
  if (!app) fatal("failed to build the application: " + app.error(), 1);

  // 9. The loop; every run event goes to the run-event handler.
  const int code = (*app)->run(setup::handle_run_event);

  end_process(code, reporter);
}

}  // namespace zarn
