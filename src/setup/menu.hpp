#pragma once

// The application menu and its application-wide event handler. Linux has no global menu bar
// and our windows are undecorated, so the model is kept for the shell (and the context menus
// built at run time) rather than drawn as a GtkMenuBar.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/shell.hpp"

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

// The handler of every menu item's event: "open_app" shows the application window, "style_<id>"
// sends "select-persona-style" {personaId} to "app" only, anything else is ignored.
void on_menu_event(shell::AppHandle& app, std::string_view id);

// Builds the menu, installs it as the application menu and registers `on_menu_event`.
std::expected<void, std::string> setup_app_menu(shell::AppHandle& app);

// The installed menu; empty before `setup_app_menu`.
std::vector<Submenu> installed_app_menu();

}  // namespace zarn::setup
