#pragma once

// The application menu and its application-wide event handler. Linux has no global menu bar and
// our windows are undecorated, so the menu is not drawn: its own items ("Open Zarn") are offered
// in the tray's menu, and every item id the tray does not handle itself, the persona styles'
// "style_<id>" included, reaches `on_menu_event`.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/result/result.hpp"
#include "platform/shell/shell.hpp"
#include "setup/steps.hpp"

namespace zarn::setup {

enum class MenuItemKind { Predefined, Custom, Separator };

struct MenuItem {
  MenuItemKind kind = MenuItemKind::Separator;
  std::string id;    // Custom: the event id; Predefined: the standard action ("about", "quit", …)
  std::string text;  // Custom only; predefined items take the system's own texts
};

struct Submenu {
  std::string title;
  std::vector<MenuItem> items;
};

// "Zarn", "Edit", "Window", left to right.
std::vector<Submenu> app_menu_model();

// The menu's own items (not predefined, not separators), top to bottom.
std::vector<MenuItem> custom_menu_items();

// The handler of every menu item's event: "open_app" shows the application window, "style_<id>"
// sends "select-persona-style" {personaId} to "app" only, anything else is ignored.
void on_menu_event(shell::AppHandle& app, std::string_view id, const ShowAppWindow& show);

// Builds the menu. There is no menu bar to install it in (see above); the tray offers its items.
Result<void> setup_app_menu(shell::AppHandle& app);

}  // namespace zarn::setup
