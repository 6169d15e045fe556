#include "setup/tray.hpp"

#include "logging/log.hpp"
#include "logging/targets.hpp"
#include "setup/startup.hpp"

namespace zarn::setup {
namespace {
namespace log = logging;
}

std::vector<TrayItem> tray_menu_items() { return {{"settings", "Settings", true}, {"quit", "Quit", true}}; }

void on_tray_menu_event(shell::AppHandle& app, std::string_view id) {
  if (id == "quit") {
    log::debug(log::targets::kApp, "{} [zarn-tray] Quit menu clicked", log::kShellPrefix);
    app.exit(0);
  } else if (id == "settings") {
    log::debug(log::targets::kApp, "{} [zarn-tray] Settings menu clicked", log::kShellPrefix);
    spawn_show_app_window(app);
  }
}

void on_tray_icon_event(shell::AppHandle& app, const TrayIconEvent& event) {
  if (event.kind == TrayEventKind::Click && event.button == TrayButton::Left && event.state == TrayButtonState::Up) {
    spawn_show_app_window(app);
  }
}

std::expected<void, std::string> setup_tray(shell::AppHandle&) {
  log::debug(log::targets::kApp, "{} [zarn-tray] Creating tray icon...", log::kShellPrefix);
  // The status-notifier icon on the session bus is not built yet: the desktop shows no tray,
  // which is also what a session without a tray host gets, and start-up goes on.
  log::warn(log::targets::kApp, "{} [zarn-tray] No status notifier available; tray icon not shown",
            log::kShellPrefix);
  return {};
}

}  // namespace zarn::setup
