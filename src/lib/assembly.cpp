#include "lib/assembly.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/json/parse.hpp"
#include "base/logging/debug_mode.hpp"
#include "base/logging/log.hpp"
#include "base/logging/targets.hpp"
#include "base/paths/paths.hpp"
#include "base/runtime/runtime.hpp"
#include "config/config.hpp"
#include "lib/commands.hpp"
#include "lib/control_channel.hpp"
#include "lib/desktop_integration.hpp"
#include "lib/keyboard_command_wiring.hpp"
#include "lib/meeting_detector_wiring.hpp"
#include "lib/meeting_job_command_wiring.hpp"
#include "lib/schema.hpp"
#include "lib/type_export.hpp"
#include "meeting_storage/files.hpp"
#include "platform/audio/pulse_audio_system.hpp"
#include "platform/opener/opener.hpp"
#include "platform/shell/context.hpp"
#include "platform/shell/deep_link.hpp"
#include "platform/shell/desktop_notification.hpp"
#include "platform/shell/plugins_internal.hpp"
#include "platform/shell/single_instance.hpp"
#include "platform/shell/sql.hpp"
#include "settings/settings.hpp"
#include "setup/background.hpp"
#include "setup/deep_links.hpp"
#include "setup/menu.hpp"
#include "setup/tray.hpp"
#include "sql_access/sql_plugin.hpp"
#include "state/app_state.hpp"

#ifdef ZARN_TEST_SEAMS
#include "base/net/http_client.hpp"
#endif

namespace zarn {
namespace {

namespace log = logging;
using setup::NotBuiltYet;

constexpr auto kReportFlushTimeout = std::chrono::seconds(2);
// How long the exit task may still talk to the actors once the loop has ended.
constexpr auto kExitGrace = std::chrono::milliseconds(1500);
// The last guard of an orderly end: a runtime that cannot be stopped in this time (a task that
// never yields) no longer holds the process.
constexpr auto kShutdownGuard = std::chrono::seconds(5);

// Before any window exists: a second launch hands its arguments to the running instance and ends
// here with 0. Without a usable socket this instance runs on its own.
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

net::CurlTransport product_transport() {
#ifdef ZARN_TEST_SEAMS
  if (const char* ca = std::getenv("ZARN_TEST_CA_FILE"); ca != nullptr && *ca != '\0')
    return net::CurlTransport(std::filesystem::path(ca));
#endif
  return net::CurlTransport();
}

std::shared_ptr<error_reports::Client> start_error_reporting(net::Transport& http) {
  const auto& dsn = config::CONFIG().sentry_dsn;  // already built
  if (!dsn) return nullptr;
  auto client = error_reports::start(*dsn, error_reports::release_name(), http);
  if (!client) {
    log::warn(log::targets::kApp, "{} Error reporting not started: {}", log::kShellPrefix, client.error());
    return nullptr;
  }
  return *client;
}

Result<std::filesystem::path> resolve_config_dir() {
  auto dir = paths::config_dir();
  if (!dir) return std::unexpected(std::string("No config dir"));
  return std::move(*dir);
}

std::optional<std::filesystem::path> resolve_app_data_dir() {
  auto dir = paths::app_data_dir();
  if (!dir) return std::nullopt;
  return std::move(*dir);
}

// The job store's folders with meeting storage's temporary recording folder, where a deleted job's
// takes and recovery folder lie.
meeting_jobs::JobPaths job_paths() {
  meeting_jobs::JobPaths paths = meeting_jobs::resolve_job_paths();
  paths.recording_dir = meeting_storage::resolve_temp_recording_dir();
  return paths;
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

}  // namespace

shell::Builder assemble_shell(shell::plugins::SecondInstance on_second_instance,
                              shell::single_instance::InstanceSocket instance,
                              std::shared_ptr<shell::deep_link::DeepLinks> deep_links,
                              std::shared_ptr<error_reports::Client> reporter, shell::SetupHook setup,
                              shell::CommandHandler commands, platform::pasteboard::Pasteboard* pasteboard,
                              std::shared_ptr<shell::plugins::UpdaterBackend> updater) {
  namespace plugins = shell::plugins;
  shell::Builder builder;
  auto file_handles = plugins::file_handles();
  builder.plugin(shell::single_instance::plugin(std::move(on_second_instance), std::move(instance)))
      .plugin(plugins::log())
      .plugin(plugins::opener())
      .plugin(plugins::fs(file_handles))
      // Closes the file handles that scoped file access opened ("plugin:resources|close").
      .plugin(plugins::resources(file_handles))
      .plugin(pasteboard ? plugins::clipboard(*pasteboard) : plugins::clipboard())
      .plugin(plugins::dialog())
      .plugin(shell::deep_link::plugin(std::move(deep_links)))
      .plugin(plugins::autostart({"--hidden"}));
  if (reporter) {
    builder.plugin(plugins::sentry(plugins::ErrorReportForwarder{
        .envelope =
            [reporter](std::string envelope) { return reporter->capture_envelope(std::move(envelope)); },
        .breadcrumb = {},
    }));
  }
  builder.plugin(plugins::permissions())
      .plugin(plugins::updater(std::move(updater)))
      .plugin(shell::sql::plugin(std::make_shared<sql_access::SqlPlugin>()));
  builder.setup(std::move(setup));
  builder.invoke_handler(std::move(commands));
  return builder;
}

meeting_jobs::EventEmitter page_events(shell::AppHandle& app) {
  return [&app](json::EventMessage event) -> Result<void> {
    app.send(std::move(event));
    return {};
  };
}

Assembly::Assembly(std::vector<std::string> args)
    : args_(std::move(args)),
      config_(config::CONFIG()),
      http_(product_transport()),
      services_{.clock = runtime::system_clock(),
                .http = http_,
                .app = {},
                .app_data_dir = resolve_app_data_dir(),
                .config_dir = resolve_config_dir()},
      deep_links_(std::make_shared<shell::deep_link::DeepLinks>(shell::deep_link::links_in(args_))),
      accounts_(services_.config_dir
                    ? Result<std::filesystem::path>(*services_.config_dir / auth_storage::kFileName)
                    : services_.config_dir),
      // A changed worker token empties the realtime socket slots (their sockets carry the old one).
      worker_tokens_(accounts_,
                     [this]() -> boost::asio::awaitable<void> {
                       co_await runtime::spawn_blocking([this] { dictation_.clear_connections(); });
                     }),
      // The state exists before the caret dot is switched on, which starts its attempts.
      accessibility_(open_desktop_layers(services_.app.main_loop()), services_.app.main_loop(), services_.app,
                     services_.clock,
                     [this] { return state_ && state_->recording_flag && state_->recording_flag->load(); }),
      backend_([this] { accessibility_.observer().init_app_focus_observer(); }),
      audio_(std::make_unique<audio::PulseAudioSystem>(), services_.app, settings_, services_.clock),
      dictation_(config_, audio_, accessibility_, accounts_, worker_tokens_, settings_, services_.app,
                 services_.http, services_.clock),
      // Meeting-job changes go to every window.
      jobs_(job_paths(), services_.clock, page_events(services_.app)),
      job_commands_(
          jobs_, [this](const std::optional<std::string>& workspace) { start_meeting_job_pass(workspace); },
          opener::reveal),
      meeting_storage_({jobs_.paths().recording_dir, services_.app_data_dir}, jobs_, services_.clock),
      transcription_(services_.http, accounts_, worker_tokens_, settings_, config_.transcription_api_url),
      meeting_transcripts_({services_.http, accounts_, transcription_.auth, transcription_.folders,
                            services_.clock, config_.transcription_api_url}),
      meeting_runner_({.jobs = jobs_,
                       .http = services_.http,
                       .accounts = accounts_,
                       .folders = transcription_.folders,
                       .transcripts = meeting_transcripts_,
                       .api_base_url = config_.api_url,
                       .retry_pending_journals =
                           [this](const std::filesystem::path& dir, std::size_t limit) {
                             return meeting_storage_.retry_pending_meeting_journals(dir, limit);
                           }}),
      sign_in_(config_, services_.http),
      floating_bar_(
          services_.app, [this] { return state_; },
          [this](const std::function<void(settings::Settings&)>& change) { return settings_.update(change); },
          services_.clock),
      overlay_(services_.app, services_.clock),
      registry_(std::make_shared<CommandRegistry>()),
      show_app_window_([](shell::AppHandle& app) { return window_commands::show_app_window(app); }),
      closed_window_notice_([this](std::string_view summary, std::string_view body) {
        shell::AppHandle& app = services_.app;
        shell::send_desktop_notification(app.context().package.product_name, summary, body);
      }) {
  // The configuration's lines wait in the log's buffer until the file target exists.

  // The registry, and its typed-signature export once.
  register_commands(*registry_, CommandModules{.settings = settings_,
                                               .accounts = accounts_,
                                               .worker_tokens = worker_tokens_,
                                               .backend = backend_,
                                               .accessibility = accessibility_,
                                               .audio = audio_,
                                               .meeting_jobs = job_commands_,
                                               .meeting_storage = meeting_storage_,
                                               .transcription = transcription_,
                                               .sign_in = sign_in_.sign_in,
                                               .updates = updates_.updates(),
                                               .clock = services_.clock,
                                               // Read at call time: the client starts below,
                                               // before any command is dispatched.
                                               .report_frontend_error = [this](const std::string& line) {
                                                 if (reporter_)
                                                   (void)reporter_->capture_message(
                                                       line, error_reports::Level::Error);
                                               }});
  register_dictation_commands(*registry_, dictation_);
  register_window_commands(*registry_, floating_bar_, overlay_);
  // The tray's place in the windows' menus where no tray is shown. Both run on the main thread,
  // where the tray is made and its own clicks arrive.
  registry_->add("get_tray_items_for_windows", [this] { return setup::tray_items_for_windows(tray_.get()); })
      .add("activate_tray_item", [this](const CommandContext& ctx, std::string id) -> Result<void> {
        if (!ctx.app) return std::unexpected(std::string("Application handle unavailable"));
        return setup::activate_tray_item(*ctx.app, id, show_app_window_);
      });
  register_meeting_detector_commands(*registry_);
  register_meeting_runner_commands(*registry_, meeting_runner_);
  register_meeting_recording_commands(
      *registry_, [this](const std::optional<std::string>& workspace) { start_meeting_job_pass(workspace); });
  (void)export_signatures(described_types());

  // Error reporting, only when the configuration holds an address.
  reporter_ = start_error_reporting(services_.http);

  // System information (written only in debug mode).
  log::log_system_info();

  // Our folder under the temporary root must be ours: a link or another user's folder planted
  // there is refused (and nothing is written there); the private folder takes its place.
  if (auto refused = paths::refused_shared_temp_folder()) {
    log::warn(log::targets::kApp, "{} Shared temporary folder refused, using the private one: {}",
              log::kShellPrefix, *refused);
  }
  if (auto temp = paths::zarn_temp_dir(); !temp) {
    log::error(log::targets::kApp, "{} Temporary folder refused: {}", log::kShellPrefix, temp.error());
  }
}

Assembly::~Assembly() = default;

void Assembly::start_meeting_job_pass(std::optional<std::string> workspace) {
  meeting_runner_.spawn_pass(std::move(workspace));
}

[[noreturn]] void Assembly::fatal(const std::string& message, int code) {
  std::fprintf(stderr, "fatal: %s\n", message.c_str());
  log::error(log::targets::kApp, "{} {}", log::kShellPrefix, message);
  if (reporter_) {
    (void)reporter_->capture_message(message, error_reports::Level::Fatal);
    reporter_->flush(kReportFlushTimeout);
  }
  std::fflush(stdout);
  std::_Exit(code);
}

setup::Startup Assembly::startup() {
  ObservedApp& app = services_.app;
  setup::ShowAppWindow show = show_app_window_;
  setup::BackgroundSteps background{
      .database = [schema = app_schema()](
                      const std::optional<std::filesystem::path>& dir) { setup::open_database(dir, schema); },
      .list_audio_devices = [this] { return audio_.devices().list_audio_devices(); },
      .current_default_input_label = [this] { return audio_.devices().current_default_input_label(); },
      .import_renderer_queue = [this](const std::filesystem::path&) { return jobs_.import_renderer_queue(); },
      .import_recovery_manifests =
          [this](const std::filesystem::path& dir) {
            return meeting_storage_.import_recovery_manifests(dir);
          },
      .resume_scan = [this](shell::AppHandle&, const std::filesystem::path&) { jobs_.resume_scan(); },
      .sweep_orphan_attempt_dirs =
          [this](const std::filesystem::path& dir) {
            return meeting_storage_.sweep_orphan_attempt_dirs(dir);
          },
      .run_meeting_job_pass =
          [this](shell::AppHandle&, std::optional<std::string> workspace) {
            start_meeting_job_pass(std::move(workspace));
          },
  };
  setup::Startup startup{
      .args = args_,
      .app_data_dir = services_.app_data_dir,
      .clock = services_.clock,
      .settings = settings_,
      .show_app_window = show,
      .state_ready = [this](std::shared_ptr<AppState> state) { on_state_ready(std::move(state)); },
      .steps = setup::StartupSteps{
          // The observer sends through the services' handle, attached before this step.
          .set_accessibility_app_handle = [](shell::AppHandle&) {},
          .spawn_recording_actor =
              [this](std::shared_ptr<std::atomic<bool>> flag) { return dictation_.spawn(std::move(flag)); },
          // The stop reaches the shell through the services' handle, which lets go of it at exit.
          .spawn_meeting_actor = [this](shell::AppHandle&) { return meetings_.spawn(services_.app); },
          .spawn_meeting_detector =
              [this](shell::AppHandle& app, state::MeetingActorHandle actor) {
                return spawn_meeting_detector(app, services_.clock, std::move(actor),
                                              audio_.stream_counter());
              },
          // Its relay reads the state only after a start, which comes once the state exists.
          .make_keyboard_monitor =
              [this] {
                return make_keyboard_monitor(services_.clock,
                                             [this]() -> std::shared_ptr<const std::atomic<bool>> {
                                               return state_ ? state_->recording_flag : nullptr;
                                             });
              },
          .position_floating_bar_on_monitor = [this](shell::Window& main) -> Result<void> {
            return floating_bar_.position_floating_bar_on_monitor(services_.app.get_window(main.label()),
                                                                  std::nullopt);
          },
          .configure_notch_hud_window = [this](shell::Window& main) -> Result<void> {
            return floating_bar_.configure_notch_hud_window(services_.app.get_window(main.label()));
          },
          .set_pointing_hand_cursor = [](shell::Window& main) -> Result<void> {
            return main.set_cursor_icon(shell::CursorIcon::Pointer);
          },
          .spawn_floating_bar_click_through =
              [this](std::shared_ptr<shell::Window> main) {
                floating_bar_.spawn_floating_bar_click_through(std::move(main));
              },
          .spawn_default_input_monitor =
              [this](shell::AppHandle&) {
                if (auto* audio = audio_.stateful()) audio->default_input.spawn();
              },
          .setup_app_menu = setup::setup_app_menu,
          .spawn_monitor_reposition_task =
              [this](std::shared_ptr<shell::Window> main) {
                setup::spawn_monitor_reposition_task(services_.app, state_, bar_placement(std::move(main)),
                                                     services_.clock);
              },
          .setup_tray = [this, show](shell::AppHandle& app) -> Result<void> {
            tray_ = TRY(setup::setup_tray(app, show));
            return {};
          },
          .configure_app_titlebar_window = [this](shell::Window& app_window) -> Result<void> {
            return floating_bar_.configure_app_titlebar_window(services_.app.get_window(app_window.label()));
          },
          .set_visible_on_all_workspaces = [](shell::Window& window) -> Result<void> {
            return window.set_visible_on_all_workspaces(shell::Workspaces::All);
          },
          .configure_caret_window = [this](shell::Window& caret) -> Result<void> {
            return floating_bar_.configure_caret_window(services_.app.get_window(caret.label()));
          },
          .caret_tracker_set_enabled = [this](shell::AppHandle&,
                                              bool enabled) { accessibility_.caret().set_enabled(enabled); },
          .refresh_launcher =
              [this](shell::AppHandle& app) {
                spawn_launcher_refresh(*app.context().assets, launcher_stop_.get_token());
              },
          .setup_deep_link_listener =
              [this, &app, show](shell::AppHandle&) { setup::setup_listener(app, *deep_links_, show); },
          .background = std::move(background),
          .interval_meeting_job_pass =
              [this](shell::AppHandle&, std::optional<std::string> workspace) {
                start_meeting_job_pass(std::move(workspace));
              },
      },
  };
#ifdef ZARN_TEST_SEAMS
  // End-to-end tests of a failed start-up: the tray step refuses, as a broken desktop would.
  if (const char* v = std::getenv("ZARN_TEST_FAIL_STARTUP"); v != nullptr && *v != '\0') {
    startup.steps.setup_tray = [](shell::AppHandle&) -> Result<void> {
      return std::unexpected(std::string("the test refused the tray"));
    };
  }
#endif
  return startup;
}

setup::BarPlacement Assembly::bar_placement(std::shared_ptr<shell::Window> main) {
  return setup::BarPlacement{
      .resolve_floating_bar_target_monitor =
          [this, main] { return floating_bar_.resolve_floating_bar_target_monitor(*main); },
      .position_floating_bar_on_monitor =
          [this, main](std::optional<shell::Monitor> target) {
            return floating_bar_.position_floating_bar_on_monitor(main, std::move(target));
          },
      .available_monitors = [this] { return services_.app.available_monitors(); },
      .floating_bar_monitor = [main] { return main->current_monitor(); },
      .schedule_floating_bar_position_corrections =
          [this](std::string_view reason) {
            floating_bar_.schedule_floating_bar_position_corrections(reason);
          },
  };
}

void Assembly::on_state_ready(std::shared_ptr<AppState> state) {
  state_ = std::move(state);
  audio_.attach(state_);
  updates_.attach(state_);
  dispatcher_ =
      std::make_unique<Dispatcher>(registry_, CommandContext{.app = &services_.app, .state = state_});
  run_events_ = std::make_unique<setup::RunEvents>(state_, show_app_window_, [this] {
    closed_window_notice_.on_app_window_closed(setup::tray_shown(tray_.get()));
  });
  channel_ = ControlChannel::from_environment(*dispatcher_, services_.app);
}

void Assembly::on_setup(shell::AppHandle& app) {
  services_.app.attach(app);
  if (auto started = setup::initialize(services_.app, startup()); !started) {
    fatal("start-up failed: " + started.error(), 1);
  }
}

void Assembly::on_second_instance(std::vector<std::string> argv) {
  shell::AppHandle& app = services_.app;
  if (auto window = app.get_window("app"); !window) {
    log::warn(log::targets::kApp, "{} second-instance launch: app window not found", log::kShellPrefix);
  } else {
    if (window->is_minimized()) (void)window->unminimize();
    (void)window->show();
    (void)window->set_focus();
  }
  deep_links_->dispatch(app, shell::deep_link::links_in(argv));
}

void Assembly::wind_down(int code) {
  const auto deadline = std::chrono::steady_clock::now() + kExitGrace;
  auto left = [deadline] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()));
  };
  if (run_events_) (void)run_events_->wait_for_exit_task(left());
  // The exit task's stop and shutdown end the meeting actor. One still at work when the grace is
  // over (a long stop) would use what is destroyed below: the process ends first instead, and
  // the recording it cut short is restored at the next start.
  if (!meetings_.wait_for_actor_end(left())) {
    log::warn(log::targets::kApp, "{} Meeting actor still busy at exit; ending the process",
              log::kShellPrefix);
    if (reporter_) reporter_->flush(kReportFlushTimeout);
    std::fflush(nullptr);
    std::_Exit(code);
  }
  channel_.reset();
  if (reporter_) reporter_->flush(kReportFlushTimeout);
  // The tasks still pending (the interval, a command mid-way) hold references into this graph:
  // the runtime stops before anything they use is destroyed.
  auto stopped = std::make_shared<std::promise<void>>();
  auto guard = std::thread([done = stopped->get_future()]() mutable {
    if (done.wait_for(kShutdownGuard) != std::future_status::ready) {
      std::fputs("fatal: the task runtime did not stop; ending the process\n", stderr);
      std::fflush(nullptr);
      std::_Exit(1);
    }
  });
  // The menu entry's icons are drawn on the blocking pool, which the shutdown waits for.
  launcher_stop_.request_stop();
  runtime::shutdown();
  stopped->set_value();
  guard.join();
  // The tray icon is destroyed on the main thread, as it was made.
  tray_.reset();
  run_events_.reset();
  dispatcher_.reset();
}

int Assembly::run() {
  // Before any window exists; a second launch ends here.
  auto instance = claim_single_instance(args_);
  // The log's file target: "zarn.log" in the log directory, receiving the lines logged so far.
  if (auto file = log::install_file_target(); !file) {
    log::warn(log::targets::kApp, "{} Log file unavailable: {}", log::kShellPrefix, file.error());
  }

  shell::Builder builder = assemble_shell(
      [this](shell::AppHandle&, std::vector<std::string> argv, std::string /*cwd*/) {
        on_second_instance(std::move(argv));
      },
      std::move(instance), deep_links_, reporter_, [this](shell::AppHandle& app) { on_setup(app); },
      [this](shell::Invoke& call) { return dispatcher_ && dispatcher_->handle(call); },
      &accessibility_.pasteboard(), updates_.plugin_backend());

  shell::AppContext context = build_context();
  auto app = builder.build(std::move(context));
  if (!app) fatal("failed to build the application: " + app.error(), 1);

  // Every run event goes to the run-event handler, through the handle the modules were given.
  const int code = (*app)->run([this](shell::AppHandle&, shell::RunEvent& event) {
    if (run_events_) run_events_->handle(services_.app, event);
  });
  // The loop has ended and the shell's windows are still there: a paste confirmation under way
  // puts nothing back, what we hold on the clipboard goes to a clipboard manager, and then
  // nothing reaches the shell's handle or its loop any more, whichever thread still sends (the
  // shell is destroyed before the modules that send).
  accessibility_.clipboard().shut_down();
  accessibility_.pasteboard().store();
  services_.app.detach();
  wind_down(code);
  return code;
}

}  // namespace zarn
