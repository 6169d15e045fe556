#include "setup/tray.hpp"

#include <utility>

#include "base/logging/log.hpp"
#include "base/logging/targets.hpp"
#include "platform/shell/tray_sni.hpp"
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
  if (event.kind == TrayEventKind::Click && event.button == TrayButton::Left &&
      event.state == TrayButtonState::Up) {
    spawn_show_app_window(app);
  }
}

std::expected<void, std::string> setup_tray(shell::AppHandle& app) {
  log::debug(log::targets::kApp, "{} [zarn-tray] Creating tray icon...", log::kShellPrefix);
  shell::TrayIconOptions options;
  options.id = app.context().package.identifier;
  options.title = app.context().package.product_name;
  options.tooltip = std::string(kTrayTooltip);
  const auto& icon = app.context().default_window_icon;
  options.icon = {icon.width, icon.height, icon.rgba};
  for (auto& item : tray_menu_items()) options.menu.push_back({item.id, item.text, item.enabled});
  // The app outlives the icon, which is kept for the life of the process.
  options.on_menu = [&app](std::string_view id) { on_tray_menu_event(app, id); };
  options.on_click = [&app](shell::TrayMouseButton button) {
    TrayIconEvent event;
    event.button = button == shell::TrayMouseButton::Left    ? TrayButton::Left
                   : button == shell::TrayMouseButton::Right ? TrayButton::Right
                                                             : TrayButton::Middle;
    on_tray_icon_event(app, event);
  };

  auto item = shell::create_status_notifier_item(std::move(options));
  if (!item) log::debug(log::targets::kApp, "{} [zarn-tray] {}", log::kShellPrefix, item.error());
  if (!item || (*item)->registration() == shell::TrayRegistration::NoWatcher) {
    // No tray host on this desktop is no reason to stop: the icon, if it exists, still waits for a
    // watcher to appear.
    log::warn(log::targets::kApp, "{} [zarn-tray] No status notifier available; tray icon not shown",
              log::kShellPrefix);
  }
  if (item) {
    // Never destroyed at exit, so it is not torn down off the main thread; a second set-up
    // replaces the first icon rather than leaving two on the bus.
    static shell::StatusNotifierItem* kept = nullptr;
    delete std::exchange(kept, item->release());
    log::debug(log::targets::kApp, "{} [zarn-tray] Tray icon created", log::kShellPrefix);
  }
  return {};
}

}  // namespace zarn::setup
