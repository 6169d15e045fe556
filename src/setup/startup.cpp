#include "setup/startup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "base/json/parse.hpp"
#include "base/logging/debug_mode.hpp"
#include "base/logging/log.hpp"
#include "base/logging/targets.hpp"
#include "base/paths/paths.hpp"
#include "base/runtime/clock.hpp"
#include "base/runtime/runtime.hpp"
#include "meeting_jobs/events.hpp"
#include "settings/settings.hpp"
#include "setup/background.hpp"
#include "setup/elapsed.hpp"
#include "setup/services.hpp"
#include "state/app_state.hpp"

namespace zarn::setup {
namespace {

namespace log = logging;
using log::kShellPrefix;
using log::targets::kApp;

std::atomic<shell::AppHandle*> g_app{nullptr};
std::once_flag g_focus_observer_once;

// Meeting-job changes go to every window.
void install_meeting_job_events(shell::AppHandle& app) {
  meeting_jobs::set_event_emitter(
      [&app](const std::string& event, const std::string& payload) -> std::expected<void, std::string> {
        auto parsed = json::parse_payload(payload);
        if (!parsed) return std::unexpected(std::string("event payload is not JSON"));
        app.emit(event, std::move(*parsed));
        return {};
      });
}

void prepare_floating_bar(const std::shared_ptr<shell::Window>& main,
                          std::chrono::steady_clock::time_point t0) {
  const auto& svc = services();
  log::debug(kApp, "{} main window found, positioning at monitor top edge", kShellPrefix);
  if (svc.position_floating_bar_on_monitor) {
    if (auto r = svc.position_floating_bar_on_monitor(*main); !r)
      log::error(kApp, "{} failed to position floating bar on startup: {}", kShellPrefix, r.error());
  }
  if (svc.configure_notch_hud_window) {
    if (auto r = svc.configure_notch_hud_window(*main); !r)
      log::error(kApp, "{} Failed to configure hidden floating bar: {}", kShellPrefix, r.error());
  }
  if (svc.set_pointing_hand_cursor) {
    if (auto r = svc.set_pointing_hand_cursor(*main); !r)
      log::error(kApp, "{} Failed to set cursor icon: {}", kShellPrefix, r.error());
  }
  if (svc.spawn_floating_bar_click_through) svc.spawn_floating_bar_click_through(main);
  log::info(kApp, "{} Floating window prepared in {}", kShellPrefix,
            elapsed_text(std::chrono::steady_clock::now() - t0));
}

void prepare_overlay(shell::AppHandle& app, shell::Window& overlay) {
  const auto& svc = services();
  if (svc.set_visible_on_all_workspaces) {
    if (auto r = svc.set_visible_on_all_workspaces(overlay); !r)
      log::error(kApp, "{} Failed to make overlay visible on all workspaces: {}", kShellPrefix, r.error());
  }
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

void prepare_caret(shell::AppHandle& app, shell::Window& caret, const AppState& state) {
  const auto& svc = services();
  if (svc.set_visible_on_all_workspaces) {
    if (auto r = svc.set_visible_on_all_workspaces(caret); !r)
      log::error(kApp, "{} Failed to make caret window visible on all workspaces: {}", kShellPrefix,
                 r.error());
  }
  (void)caret.set_always_on_top(true);
  (void)caret.set_ignore_cursor_events(true);
  if (svc.configure_caret_window) {
    if (auto r = svc.configure_caret_window(caret); !r)
      log::error(kApp, "{} Failed to configure caret window: {}", kShellPrefix, r.error());
  }
  if (svc.caret_tracker_set_enabled) svc.caret_tracker_set_enabled(app, state.caret_dot_enabled());
}

}  // namespace

shell::AppHandle* app_handle() { return g_app.load(std::memory_order_acquire); }

bool started_hidden(std::span<const std::string> args) {
  return std::ranges::find(args, std::string_view("--hidden")) != args.end();
}

void spawn_show_app_window(shell::AppHandle& app) {
  const auto& show = services().show_app_window;
  if (!show) return;
  runtime::spawn([](shell::AppHandle& app) -> boost::asio::awaitable<void> {
    (void)co_await services().show_app_window(app);
  }(app));
}

void maybe_auto_open_app_window(shell::AppHandle& app, std::span<const std::string> args) {
  if (started_hidden(args)) {
    log::info(kApp, "{} Started with --hidden, skipping app window auto-open", kShellPrefix);
    return;
  }
  spawn_show_app_window(app);
}

std::expected<void, std::string> initialize(shell::AppHandle& app, const StartupInputs& inputs) {
  const auto& svc = services();

  // 1-2.
  log::set_max_level(log::is_debug_enabled() ? log::LevelFilter::Trace : log::LevelFilter::Info);
  log::info(kApp, "{} Starting fast setup path...", kShellPrefix);
  const auto t0 = std::chrono::steady_clock::now();

  // 3. The process-wide handle, for the accessibility observer and for our own callers.
  g_app.store(&app, std::memory_order_release);
  if (svc.set_accessibility_app_handle) svc.set_accessibility_app_handle(app);
  install_meeting_job_events(app);

  // 4. Settings: defaults when the configuration folder is unknown (no log, as the loader
  // already falls back to defaults for an unreadable file).
  settings::Settings loaded = settings::load_settings().value_or(settings::Settings{});

  // 5-7. The flag and the actors; each slot stays empty until its subsystem exists.
  state::AppStateInit init;
  init.settings = loaded;
  init.spawn_recording_actor = svc.spawn_recording_actor;
  if (svc.spawn_recording_actor) init.recording_actor = svc.spawn_recording_actor(init.recording_flag);
  if (svc.spawn_meeting_actor) init.meeting_actor = svc.spawn_meeting_actor(app);
  if (svc.spawn_meeting_detector) init.meeting_detector = svc.spawn_meeting_detector(app, init.meeting_actor);
  if (svc.make_keyboard_monitor) init.keyboard_monitor = svc.make_keyboard_monitor();

  // 8. Install the state; a second record would be dropped.
  auto state = std::make_shared<AppState>(std::move(init));
  if (!state::install(state)) state = state::installed();
  if (inputs.dispatcher) inputs.dispatcher->set_context(CommandContext{.app = &app, .state = state});

  // 9. Without the floating bar nothing else starts.
  auto main = app.get_window("main");
  if (!main) {
    log::error(kApp, "{} Main window not found during setup", kShellPrefix);
    return {};
  }

  // 10.
  prepare_floating_bar(main, t0);

  // 11-13. Background work; its handles are not kept.
  std::optional<std::filesystem::path> app_data_dir;
  if (auto dir = paths::app_data_dir()) app_data_dir = std::move(*dir);
  spawn_background_initialization(app, app_data_dir);
  spawn_meeting_job_runner_interval(app);

  // 14.
  if (svc.default_input_monitor_spawn) svc.default_input_monitor_spawn(app);
  log::debug(kApp, "{} Floating bar setup complete", kShellPrefix);

  // 16. The application menu; a failure ends start-up.
  if (svc.setup_app_menu) {
    if (auto menu = svc.setup_app_menu(app); !menu) return std::unexpected(menu.error());
  }

  // 17. Display following.
  if (svc.spawn_monitor_reposition_task) svc.spawn_monitor_reposition_task(main);

  // 18. The tray icon; a failure ends start-up.
  if (svc.setup_tray) {
    if (auto tray = svc.setup_tray(app); !tray) return std::unexpected(tray.error());
  }

  // 19-21. The other windows.
  if (auto window = app.get_window("app"); window && svc.configure_app_titlebar_window) {
    if (auto r = svc.configure_app_titlebar_window(*window); !r)
      log::error(kApp, "{} Failed to configure app titlebar window: {}", kShellPrefix, r.error());
  }
  if (auto overlay = app.get_window("overlay")) prepare_overlay(app, *overlay);
  if (auto caret = app.get_window("caret")) prepare_caret(app, *caret, *state);

  // 22.
  maybe_auto_open_app_window(app, inputs.args);

  // 23. Deep links.
  if (svc.setup_deep_link_listener) svc.setup_deep_link_listener(app);

#ifdef ZARN_TEST_SEAMS
  // End-to-end tests of the binary that only need start-up end the loop here.
  if (const char* v = std::getenv("ZARN_TEST_EXIT_AFTER_START"); v != nullptr && *v != '\0') {
    app.main_loop().post([&app] { app.exit(0); });
  }
#endif
  // 24.
  return {};
}

std::expected<void, std::string> initialize_backend(const CommandContext& ctx, bool /*hold_to_record*/) {
  log::debug(kApp, "{} initialize_backend called", kShellPrefix);
  if (!ctx.state) return {};
  auto monitor = ctx.state->keyboard_monitor.lock();
  if (*monitor && (*monitor)->is_running()) {
    log::debug(kApp, "{} Keyboard monitor already initialized", kShellPrefix);
  } else if (*monitor && ctx.app) {
    (void)(*monitor)->start(*ctx.app, ctx.state->shortcut, ctx.state->recording_block);
    log::debug(kApp, "[keyboard-monitor] Initialized");
  }
  // Still under the monitor's lock, as concurrent calls are serialised on it.
  if (const auto& observe = services().init_app_focus_observer)
    std::call_once(g_focus_observer_once, observe);
  return {};
}

}  // namespace zarn::setup
