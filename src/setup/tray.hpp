#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/shell.hpp"

namespace zarn::setup {

inline constexpr std::string_view kTrayTooltip = "Zarn - Hold Control+Option to record";

struct TrayItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

// "Settings", then "Quit".
std::vector<TrayItem> tray_menu_items();

// "quit" exits with 0 through the application (so the exit-requested run event follows);
// "settings" shows the application window; anything else is ignored.
void on_tray_menu_event(shell::AppHandle& app, std::string_view id);

enum class TrayButton { Left, Right, Middle };
enum class TrayButtonState { Down, Up };
enum class TrayEventKind { Click, DoubleClick, Enter, Move, Leave };
struct TrayIconEvent {
  TrayEventKind kind = TrayEventKind::Click;
  TrayButton button = TrayButton::Left;
  TrayButtonState state = TrayButtonState::Up;
};

// A left click, on its release, shows the application window; every other event is ignored.
void on_tray_icon_event(shell::AppHandle& app, const TrayIconEvent& event);

// Builds the tray icon with its menu, tooltip and handlers and keeps it for the process's life.
std::expected<void, std::string> setup_tray(shell::AppHandle& app);

}  // namespace zarn::setup
