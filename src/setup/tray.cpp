/*
 * Builds the tray icon with its menu and routes what is chosen there. Menu choices go through one
 * handler, which deals with quit and settings itself and passes other ids on to the application
 * menu's handler. While no host shows the icon, the same items are handed out for the windows, and
 * an item activated by id takes the same path once the id is found in the list.
 */
#include "setup/tray.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "base/logging/log.hpp"
#include "base/logging/targets.hpp"
#include "setup/menu.hpp"
#include "setup/startup.hpp"

namespace zarn::setup {
namespace {
namespace log = logging;
using log::targets::kApp;
}  // namespace

std::vector<TrayItem> tray_menu_items() {
  std::vector<TrayItem> items;
  for (auto& item : custom_menu_items()) items.push_back({std::move(item.id), std::move(item.text), true});
  items.push_back({"settings", "Settings", true});
  items.push_back({"quit", "Quit", true});
  return items;
}

bool tray_shown(const shell::StatusNotifierItem* item) { return item != nullptr && item->hosted(); }

std::vector<TrayItem> tray_items_for_windows(const shell::StatusNotifierItem* item) {
  if (tray_shown(item)) return {};
  return tray_menu_items();
}

Result<void> activate_tray_item(shell::AppHandle& app, std::string_view id, const ShowAppWindow& show) {
  const auto items = tray_menu_items();
  // Only listed ids pass, so "style_calm", which the menu's handler would act on, is refused here,
  // and an unknown id gives an error instead of being ignored.
  if (std::ranges::find(items, id, &TrayItem::id) == items.end())
    return std::unexpected("Unknown tray item: " + std::string(id));
  on_tray_menu_event(app, id, show);
  return {};
}

void ClosedWindowNotice::on_app_window_closed(bool shown) {
  // A close while the tray is shown does not use up the notice: for shown = true, false, false it
  // is given once, at the second close.
  if (shown || told_) return;
  told_ = true;
  if (notify_) notify_(kClosedWindowSummary, kClosedWindowBody);
}

void on_tray_menu_event(shell::AppHandle& app, std::string_view id, const ShowAppWindow& show) {
  if (id == "quit") {
    log::debug(kApp, "[zarn-tray] Quit menu clicked");
    app.exit(0);
  } else if (id == "settings") {
    log::debug(kApp, "[zarn-tray] Settings menu clicked");
    spawn_show_app_window(app, show);
  } else {
    on_menu_event(app, id, show);
  }
}

void on_tray_icon_event(shell::AppHandle& app, const TrayIconEvent& event, const ShowAppWindow& show) {
  // Acting on the release alone keeps one click, a press and a release, from showing the window
  // twice.
  if (event.kind == TrayEventKind::Click && event.button == TrayButton::Left &&
      event.state == TrayButtonState::Up) {
    spawn_show_app_window(app, show);
  }
}

Result<std::unique_ptr<shell::StatusNotifierItem>> setup_tray(shell::AppHandle& app, ShowAppWindow show) {
  log::debug(kApp, "[zarn-tray] Creating tray icon...");
  shell::TrayIconOptions options;
  options.id = app.context().package.identifier;
  options.title = app.context().package.product_name;
  options.tooltip = std::string(kTrayTooltip);
  const auto& icon = app.context().default_window_icon;
  options.icon = {icon.width, icon.height, icon.rgba};
  for (auto& item : tray_menu_items()) options.menu.push_back({item.id, item.text, item.enabled});
  // Both callbacks hold the application by reference, so it must outlive the item, and keep their
  // own copy of the show function.
  options.on_menu = [&app, show](std::string_view id) { on_tray_menu_event(app, id, show); };
  options.on_click = [&app, show](shell::TrayMouseButton button) {
    // Only the button is filled in; kind and state keep the type's defaults, and the filter in the
    // handler lets a left click through only for Click and Up.
    TrayIconEvent event;
    event.button = button == shell::TrayMouseButton::Left    ? TrayButton::Left
                   : button == shell::TrayMouseButton::Right ? TrayButton::Right
                                                             : TrayButton::Middle;
    on_tray_icon_event(app, event, show);
  };

  auto item = shell::create_status_notifier_item(std::move(options));
  if (!item) log::debug(kApp, "[zarn-tray] {}", item.error());
  if (!item || (*item)->registration() == shell::TrayRegistration::NoWatcher) {
    // No tray host on this desktop is no reason to stop: the icon, if it exists, still waits for a
    // watcher to appear.
    log::warn(kApp, "[zarn-tray] No status notifier available; tray icon not shown");
  }
  // A failed creation is returned as success with a null item, because an error from the tray step
  // ends start-up; tray_shown takes null as not shown.
  if (!item) return std::unique_ptr<shell::StatusNotifierItem>{};
  log::debug(kApp, "[zarn-tray] Tray icon created");
  return std::move(*item);
}

}  // namespace zarn::setup
