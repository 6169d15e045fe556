#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result/result.hpp"

namespace zarn::shell {

// A tray icon of our own over D-Bus (org.kde.StatusNotifierItem with a com.canonical.dbusmenu
// menu). Packaged indicators open the menu on a left click; this one reports the click instead.

struct TrayMenuEntry {
  std::string id;
  std::string label;
  bool enabled = true;
};

enum class TrayMouseButton { Left, Right, Middle };

struct TrayIconImage {
  unsigned width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes; anything else falls back to the built-in icon
};

struct TrayIconOptions {
  std::string id;     // the item's Id, stable across runs
  std::string title;  // the item's Title
  std::string tooltip;
  TrayIconImage icon;
  std::vector<TrayMenuEntry> menu;
  // Both run on the thread that created the icon, from its main context.
  std::function<void(std::string_view id)> on_menu;
  // A click released: Activate is the left button, SecondaryActivate the middle, ContextMenu the right.
  std::function<void(TrayMouseButton)> on_click;
  // Empty: the session bus. Tests hand in a private bus of their own.
  std::string bus_address;
};

enum class TrayRegistration {
  WatcherPresent,  // registration was sent to the StatusNotifierWatcher
  NoWatcher,       // no watcher yet; the icon registers when one appears
};

class StatusNotifierItem {
 public:
  virtual ~StatusNotifierItem() = default;
  // How it stood when created.
  virtual TrayRegistration registration() const = 0;
  // Whether a watcher is on the bus now, as it comes and goes; callable from any thread.
  virtual bool hosted() const = 0;
  // The bus name the item registered under.
  virtual const std::string& bus_name() const = 0;
};

// Exports the item on the bus from the calling thread's main context (the GTK main thread in the
// application). Fails only when there is no bus to export on. Destroy it on the same thread.
Result<std::unique_ptr<StatusNotifierItem>> create_status_notifier_item(TrayIconOptions options);

inline constexpr std::string_view kSniItemPath = "/StatusNotifierItem";
inline constexpr std::string_view kSniMenuPath = "/MenuBar";

}  // namespace zarn::shell
