#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result/result.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/tray_sni.hpp"
#include "setup/steps.hpp"

namespace zarn::setup {

inline constexpr std::string_view kTrayTooltip = "Zarn - Hold Control+Option to record";

struct TrayItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

// The application menu's own items ("Open Zarn"), then "Settings", then "Quit".
std::vector<TrayItem> tray_menu_items();

// "quit" exits with 0 through the application (so the exit-requested run event follows);
// "settings" shows the application window; every other id goes to the application menu's
// handler.
void on_tray_menu_event(shell::AppHandle& app, std::string_view id, const ShowAppWindow& show);

enum class TrayButton { Left, Right, Middle };
enum class TrayButtonState { Down, Up };
enum class TrayEventKind { Click, DoubleClick, Enter, Move, Leave };
struct TrayIconEvent {
  TrayEventKind kind = TrayEventKind::Click;
  TrayButton button = TrayButton::Left;
  TrayButtonState state = TrayButtonState::Up;
};

// A left click, on its release, shows the application window; every other event is ignored.
void on_tray_icon_event(shell::AppHandle& app, const TrayIconEvent& event, const ShowAppWindow& show);

// Builds the tray icon with its menu, tooltip and handlers. The caller keeps it for the process's
// life and destroys it on the main thread; none when there is no session bus to put it on.
// `app` must outlive the icon.
Result<std::unique_ptr<shell::StatusNotifierItem>> setup_tray(shell::AppHandle& app, ShowAppWindow show);

}  // namespace zarn::setup
