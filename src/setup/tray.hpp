#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/record.hpp"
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

constexpr auto describe(json::Tag<TrayItem>) {
  return json::record<TrayItem>("TrayItem", json::field("id", &TrayItem::id),
                                json::field("text", &TrayItem::text),
                                json::field("enabled", &TrayItem::enabled));
}

// The application menu's own items ("Open Zarn"), then "Settings", then "Quit".
std::vector<TrayItem> tray_menu_items();

// Whether the tray icon is in front of the person: there is one and a tray host holds it.
bool tray_shown(const shell::StatusNotifierItem* item);

// What the windows' menus offer in the tray's place: the tray's own items while no tray is shown,
// none while one is (the tray is where they live then).
std::vector<TrayItem> tray_items_for_windows(const shell::StatusNotifierItem* item);

// Runs one of the tray's items from a window's menu, as a click in the tray's menu does; an id the
// tray does not offer is refused.
Result<void> activate_tray_item(shell::AppHandle& app, std::string_view id, const ShowAppWindow& show);

// With no tray shown, a closed application window leaves nothing on the screen that leads back to
// it: the first such close of a run tells the person, once, how to open it again or quit.
class ClosedWindowNotice {
 public:
  using Notify = std::function<void(std::string_view summary, std::string_view body)>;
  explicit ClosedWindowNotice(Notify notify) : notify_(std::move(notify)) {}

  // The application window was just hidden by a close; `shown` is the tray as it stands now.
  void on_app_window_closed(bool shown);

 private:
  Notify notify_;
  bool told_ = false;
};

inline constexpr std::string_view kClosedWindowSummary = "Zarn is still running";
inline constexpr std::string_view kClosedWindowBody =
    "Start Zarn again from your applications to open its window. To quit, right-click the floating "
    "bar and choose Quit.";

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
