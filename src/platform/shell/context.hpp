#pragma once

// The build-time description of the application that the shell reads once at assembly.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/result/result.hpp"
#include "platform/shell/assets.hpp"
#include "platform/shell/capability.hpp"
#include "platform/shell/csp.hpp"
#include "platform/shell/platform_facts.hpp"

namespace zarn::shell {

// Pages are served under this scheme; "zarn" itself is the deep-link scheme.
inline constexpr std::string_view kAppScheme = "zarn-app";
inline constexpr std::string_view kAppOrigin = "zarn-app://localhost";

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
  static std::optional<SemVer> parse(std::string_view text);
};

struct PackageInfo {
  std::string product_name;
  std::string version;
  SemVer semver;
  std::string identifier;
};

struct Size {
  double width = 0, height = 0;
};

enum class TitleBarStyle { Visible, Overlay };

// Managed windows are framed, placed and focused by the window manager. The others are
// unmanaged (override-redirect) X11 windows the shell places and raises itself, shown on every
// workspace and in no taskbar; the kind also names their window type for compositors.
enum class WindowKind { Managed, Notification, Tooltip };

struct WindowConfig {
  std::string label;
  WindowKind kind = WindowKind::Managed;
  std::string url;  // application-relative page
  std::string title;
  Size size;
  std::optional<Size> min_size;
  bool create = true;
  bool visible = false;
  bool focus = false;
  bool focusable = true;
  bool center = false;
  bool resizable = false;
  bool maximizable = true, minimizable = true, closable = true;
  bool fullscreen = false, maximized = false;
  bool decorations = false;
  bool transparent = false;
  bool shadow = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  // Kept as configured; X11 has no meaning for these, the shell records them only.
  bool title_hidden = true;
  bool accept_first_mouse = false;
  bool content_protected = false;
  bool drag_drop_enabled = true;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  std::optional<std::string> theme;              // "dark"
  std::optional<std::uint32_t> background_rgba;  // 0xRRGGBBAA
};

struct AssetProtocol {
  bool enabled = true;
  std::vector<std::string> scope;  // "$TEMP/zarn/**"
};

struct DeepLinkConfig {
  std::vector<std::string> schemes;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;
};

struct WindowIcon {
  unsigned width = 32, height = 32;
  std::vector<std::uint8_t> rgba;
};

struct AppContext {
  PackageInfo package;
  std::vector<WindowConfig> windows;
  ContentSecurityPolicy csp;
  AssetProtocol asset_protocol;
  Capability capability;
  DeepLinkConfig deep_link;
  UpdaterConfig updater;
  std::vector<std::string> bundle_icons;
  WindowIcon default_window_icon;
  PlatformFacts platform;
  bool macos_private_api = true;
  const AssetTable* assets = nullptr;

  const WindowConfig* window(std::string_view label) const;
};

// Builds the context from what the build produced. Fails when the embedded front end lacks a
// window's document or the package identity does not parse. Test builds take the update key from
// ZARN_TEST_UPDATER_PUBKEY when it is set; release builds have no such switch.
Result<AppContext> generate_context();

// `generate_context` on a thread of its own with an 8 MiB stack, joined before it returns. A
// thread that cannot be created fails with "unable to create thread with 8MiB stack"; an
// exception on the thread becomes a failure too.
Result<AppContext> generate_context_on_large_stack();

// The same, over another asset table (tests).
Result<AppContext> generate_context(const AssetTable& assets);

}  // namespace zarn::shell
