#include "setup/startup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "base/logging/debug_mode.hpp"
#include "base/logging/log.hpp"
#include "base/logging/targets.hpp"
#include "base/runtime/runtime.hpp"
#include "settings/settings.hpp"
#include "setup/background.hpp"
#include "setup/elapsed.hpp"
#include "state/app_state.hpp"

namespace zarn::setup {
namespace {

namespace log = logging;
using log::kShellPrefix;
using log::targets::kApp;

// A window step's failure is logged with its own text; start-up goes on.
void run_logged(const Step<Result<void>(shell::Window&)>& step, shell::Window& window,
                std::string_view failure) {
  if (!step.built()) return;
  if (auto r = step(window); !r) log::error(kApp, "{} {}{}", kShellPrefix, failure, r.error());
}

void prepare_floating_bar(const StartupSteps& steps, const std::shared_ptr<shell::Window>& main,
                          runtime::Clock& clock, runtime::Clock::Steady::time_point t0) {
  log::debug(kApp, "{} main window found, positioning at monitor top edge", kShellPrefix);
  run_logged(steps.position_floating_bar_on_monitor, *main, "failed to position floating bar on startup: ");
  run_logged(steps.configure_notch_hud_window, *main, "Failed to configure hidden floating bar: ");
  run_logged(steps.set_pointing_hand_cursor, *main, "Failed to set cursor icon: ");
  if (steps.spawn_floating_bar_click_through.built()) steps.spawn_floating_bar_click_through(main);
  log::info(kApp, "{} Floating window prepared in {}", kShellPrefix, elapsed_text(clock.now() - t0));
}

void prepare_overlay(const StartupSteps& steps, shell::AppHandle& app, shell::Window& overlay) {
  run_logged(steps.set_visible_on_all_workspaces, overlay,
             "Failed to make overlay visible on all workspaces: ");
  if (auto primary = app.primary_monitor()) {
    const double s = primary->scale_factor > 0 ? primary->scale_factor : 1.0;
    const double w = primary->size.width / s;
    const double h = primary->size.height / s;
    // X11's global origin is the screen's, not the primary display's: offset by its position.
    const double ox = primary->position.x / s;
    const double oy = primary->position.y / s;
    (void)overlay.set_size(shell::LogicalSize{480.0, 280.0});
    (void)overlay.set_position(shell::LogicalPosition{ox + (w - 480.0) * 0.5, oy + h - 280.0 - 16.0});
  }
  (void)overlay.hide();
  (void)overlay.set_always_on_top(true);
  (void)overlay.set_ignore_cursor_events(true);
}

void prepare_caret(const StartupSteps& steps, shell::AppHandle& app, shell::Window& caret,
                   const AppState& state) {
  run_logged(steps.set_visible_on_all_workspaces, caret,
             "Failed to make caret window visible on all workspaces: ");
  (void)caret.set_always_on_top(true);
  (void)caret.set_ignore_cursor_events(true);
  run_logged(steps.configure_caret_window, caret, "Failed to configure caret window: ");
  if (steps.caret_tracker_set_enabled.built())
    steps.caret_tracker_set_enabled(app, state.caret_dot_enabled());
}

}  // namespace

bool started_hidden(std::span<const std::string> args) {
  return std::ranges::find(args, std::string_view("--hidden")) != args.end();
}

void spawn_show_app_window(shell::AppHandle& app, const ShowAppWindow& show) {
  if (!show) return;
  runtime::spawn([](shell::AppHandle& app, ShowAppWindow show) -> boost::asio::awaitable<void> {
    (void)co_await show(app);
  }(app, show));
}

void maybe_auto_open_app_window(shell::AppHandle& app, std::span<const std::string> args,
                                const ShowAppWindow& show) {
  if (started_hidden(args)) {
    log::info(kApp, "{} Started with --hidden, skipping app window auto-open", kShellPrefix);
    return;
  }
  spawn_show_app_window(app, show);
}

Result<void> initialize(shell::AppHandle& app, const Startup& startup) {
  const StartupSteps& steps = startup.steps;

  // The log level, then the start instant.
  log::set_max_level(log::is_debug_enabled() ? log::LevelFilter::Trace : log::LevelFilter::Info);
  log::info(kApp, "{} Starting fast setup path...", kShellPrefix);
  const auto t0 = startup.clock.now();

  // The accessibility observer's handle of the application.
  if (steps.set_accessibility_app_handle.built()) steps.set_accessibility_app_handle(app);

  // Settings: defaults when the configuration folder is unknown (no log, as the loader already
  // falls back to defaults for an unreadable file).
  settings::Settings loaded = startup.settings.load().value_or(settings::Settings{});

  // The recording flag and the actors of the subsystems that exist.
  state::AppStateInit init;
  init.settings = loaded;
  if (steps.spawn_recording_actor.built()) {
    init.spawn_recording_actor = [spawn =
                                      steps.spawn_recording_actor](std::shared_ptr<std::atomic<bool>> flag) {
      return spawn(std::move(flag));
    };
    init.recording_actor = init.spawn_recording_actor(init.recording_flag);
  }
  if (steps.spawn_meeting_actor.built()) init.meeting_actor = steps.spawn_meeting_actor(app);
  if (steps.spawn_meeting_detector.built())
    init.meeting_detector = steps.spawn_meeting_detector(app, init.meeting_actor);
  if (steps.make_keyboard_monitor.built()) init.keyboard_monitor = steps.make_keyboard_monitor();

  // The complete state, handed over before anything can use it.
  auto state = std::make_shared<AppState>(std::move(init));
  if (startup.state_ready) startup.state_ready(state);

  // Without the floating bar nothing else starts.
  auto main = app.get_window("main");
  if (!main) {
    log::error(kApp, "{} Main window not found during setup", kShellPrefix);
    return {};
  }
  prepare_floating_bar(steps, main, startup.clock, t0);

  // Background work; its handles are not kept.
  spawn_background_initialization(app, state, startup.app_data_dir, steps.background, startup.settings,
                                  startup.clock);
  spawn_meeting_job_runner_interval(app, steps.interval_meeting_job_pass, startup.clock);
  if (steps.spawn_default_input_monitor.built()) steps.spawn_default_input_monitor(app);
  log::debug(kApp, "{} Floating bar setup complete", kShellPrefix);

  // The application menu; a failure ends start-up.
  if (steps.setup_app_menu.built()) TRY(steps.setup_app_menu(app));

  // Display following.
  if (steps.spawn_monitor_reposition_task.built()) steps.spawn_monitor_reposition_task(main);

  // The tray icon; a failure ends start-up.
  if (steps.setup_tray.built()) TRY(steps.setup_tray(app));

  // The other windows.
  if (auto window = app.get_window("app"))
    run_logged(steps.configure_app_titlebar_window, *window, "Failed to configure app titlebar window: ");
  if (auto overlay = app.get_window("overlay")) prepare_overlay(steps, app, *overlay);
  if (auto caret = app.get_window("caret")) prepare_caret(steps, app, *caret, *state);

  // The application window, unless started hidden.
  maybe_auto_open_app_window(app, startup.args, startup.show_app_window);

  // The menu entry, then deep links.
  if (steps.refresh_launcher.built()) steps.refresh_launcher(app);
  if (steps.setup_deep_link_listener.built()) steps.setup_deep_link_listener(app);

#ifdef ZARN_TEST_SEAMS
  // End-to-end tests of the binary that only need start-up end the loop here.
  if (const char* v = std::getenv("ZARN_TEST_EXIT_AFTER_START"); v != nullptr && *v != '\0') {
    app.main_loop().post([&app] { app.exit(0); });
  }
#endif
  return {};
}

Result<void> BackendInitializer::operator()(shell::AppHandle* app, AppState* state, bool /*hold_to_record*/) {
  log::debug(kApp, "{} initialize_backend called", kShellPrefix);
  if (state == nullptr) return {};
  auto monitor = state->keyboard_monitor.lock();
  if (*monitor && (*monitor)->is_running()) {
    log::debug(kApp, "{} Keyboard monitor already initialized", kShellPrefix);
  } else if (*monitor && app != nullptr) {
    (void)(*monitor)->start(*app, state->shortcut, state->recording_block);
    log::debug(kApp, "[keyboard-monitor] Initialized");
  }
  // Still under the monitor's lock, as concurrent calls are serialised on it.
  if (init_app_focus_observer_.built())
    std::call_once(focus_observer_once_, [this] { init_app_focus_observer_(); });
  return {};
}

}  // namespace zarn::setup
