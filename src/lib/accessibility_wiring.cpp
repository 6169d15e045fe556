/*
 * Connects the accessibility objects to the Linux desktop and to the application shell, then
 * offers them as named commands. open_desktop_layers builds the platform side, and
 * AccessibilityAssembly takes ownership of it and builds the readers, caret, observer, permissions
 * and clipboard on top by reference. The shell adapters pass context events and caret window calls
 * on to the app handle. The commands refer to the assembly, so it has to outlive the registry that
 * holds them.
 */
#include "lib/accessibility_wiring.hpp"

#include <unistd.h>

#include <cmath>
#include <string>

#include "base/logging/log.hpp"
#include "base/paths/paths.hpp"
#include "clipboard/remote_paste.hpp"
#include "platform/accessibility/atspi_accessibility.hpp"
#include "platform/keystrokes/xtest_keystrokes.hpp"
#include "platform/pasteboard/gtk_pasteboard.hpp"
#include "platform/workspace/no_display_workspace.hpp"
#include "platform/workspace/x11_workspace.hpp"

namespace zarn {
namespace {

using accessibility::AskUser;

std::unique_ptr<platform::workspace::Workspace> open_workspace() {
  auto x11 = platform::workspace::X11Workspace::open(platform::workspace::OwnApplication{
      .pid = static_cast<std::int32_t>(::getpid()),
      .bundle_identifier = std::string(paths::kBundleIdentifier),
      .localized_name = "Zarn",
  });
  if (x11) return std::move(*x11);
  logging::warn(accessibility::kLogTarget, "[accessibility] no display for the workspace: {}", x11.error());
  return std::make_unique<platform::workspace::NoDisplayWorkspace>();
}

AskUser ask(bool prompt) { return prompt ? AskUser::Yes : AskUser::No; }

}  // namespace

// Success means only that the event was handed to the shell; this method has no failure path.
Result<void> ShellContextEvents::emit_context_changed(json::EventMessage event) {
  app_.send(std::move(event));
  return {};
}

void ShellCaretWindow::post(std::function<void()> work) { app_.main_loop().post(std::move(work)); }

bool ShellCaretWindow::exists() { return app_.get_window("caret") != nullptr; }

// Converts the shell's monitors one for one, in the order it lists them. The frame is the whole
// monitor, the work area is the part the shell reports as such, and the coordinates are passed on
// unscaled.
std::vector<accessibility::CaretScreen> ShellCaretWindow::screens() {
  std::vector<accessibility::CaretScreen> out;
  for (const shell::Monitor& m : app_.available_monitors()) {
    out.push_back({
        .frame = {double(m.position.x), double(m.position.y), double(m.size.width), double(m.size.height)},
        .work_area = {double(m.work_area_position.x), double(m.work_area_position.y),
                      double(m.work_area_size.width), double(m.work_area_size.height)},
        .scale = m.scale_factor,
    });
  }
  return out;
}

namespace {

// Looks the window up on each call instead of keeping it, so a window destroyed in the meantime is
// noticed. A missing window and one with no native id yet share one error text; a destroyed one
// has its own.
Result<std::shared_ptr<shell::Window>> caret_native_window(shell::AppHandle& app) {
  auto window = app.get_window("caret");
  if (!window) return std::unexpected(std::string("NSWindow handle was null"));
  if (window->is_destroyed())
    return std::unexpected(std::string("failed to get NSWindow handle: window destroyed"));
  if (window->native_id() == 0) return std::unexpected(std::string("NSWindow handle was null"));
  return window;
}

}  // namespace

Result<void> ShellCaretWindow::move_and_raise(accessibility::CaretOrigin origin) {
  auto window = TRY(caret_native_window(app_));
  // The position is set before the window is shown, so it does not first appear at its old place.
  // Rounding goes to the nearest pixel, where a plain cast would cut towards zero: 10.6 becomes
  // 11, not 10.
  TRY(window->set_physical_position(
      {static_cast<int>(std::lround(origin.x)), static_cast<int>(std::lround(origin.y))}));
  // Showing an unmanaged window raises every one of them in creation order: the caret ends above
  // the floating bar.
  if (!window->is_visible()) return window->show();
  return window->raise_window();
}

// Hiding a window that is already hidden succeeds, but a missing or destroyed window is still an
// error.
Result<void> ShellCaretWindow::hide() {
  auto window = TRY(caret_native_window(app_));
  if (!window->is_visible()) return {};
  return window->hide();
}

// The thread and workspace come first because the accessibility layer is built on references to
// both. Each layer sits behind a unique_ptr, so moving the struct leaves the objects at their
// addresses and those references stay valid.
DesktopLayers open_desktop_layers(runtime::MainLoop& windows_loop) {
  DesktopLayers layers;
  layers.thread = std::make_unique<platform::accessibility::AccessibilityThread>();
  layers.workspace = open_workspace();
  layers.api =
      std::make_unique<platform::accessibility::AtspiAccessibility>(*layers.thread, *layers.workspace);
  layers.keystrokes = std::make_unique<platform::keystrokes::XTestKeystrokes>();
  layers.pasteboard = std::make_unique<platform::pasteboard::GtkPasteboard>(windows_loop);
  return layers;
}

// Members are initialised in the order the class declares them, whatever the order of this list,
// so layers_ must be declared ahead of the members that dereference it, and each object ahead of
// those built on it. The layers parameter is empty once moved from, which is why everything below
// reads layers_ instead.
AccessibilityAssembly::AccessibilityAssembly(DesktopLayers layers, runtime::MainLoop& windows_loop,
                                             shell::AppHandle& app, runtime::Clock& clock,
                                             accessibility::RecordingFlag recording)
    : layers_(std::move(layers)),
      apps_(*layers_.api, *layers_.workspace),
      text_(apps_),
      probes_(apps_, text_),
      paste_window_(clock),
      events_(app),
      caret_window_(app),
      caret_(
          text_, paste_window_, caret_window_,
          [api = layers_.api.get()](std::chrono::milliseconds delay, std::function<void()> fn) {
            // Delayed caret work goes through the accessibility layer by raw pointer; layers_ owns
            // that object, so the pointer is good for as long as the assembly keeps its layers.
            api->post_after(delay, std::move(fn));
          },
          std::move(recording)),
      observer_(apps_, text_, paste_window_, events_, caret_, clock, static_cast<std::int32_t>(::getpid())),
      permissions_(*layers_.api, *layers_.keystrokes, *layers_.workspace),
      clipboard_(*layers_.pasteboard, *layers_.keystrokes, windows_loop, probes_,
                 std::string(paths::kBundleIdentifier), clock) {}

// A destructor's body runs before its members are destroyed, so the accessibility thread is told
// to stop while the objects its work may use still exist.
AccessibilityAssembly::~AccessibilityAssembly() { layers_.thread->stop(); }

// The names and argument lists here are what callers of the commands depend on. Commands are
// marked Blocking::Yes except ax_get_cached_context. Each lambda fetches its object from the
// assembly when it runs and keeps no state of its own.
void register_accessibility_commands(CommandRegistry& registry, AccessibilityAssembly& ax) {
  registry
      .add(
          "ax_set_context_capture_enabled",
          [&ax](bool enabled) { ax.observer().set_observer_enabled(enabled); }, Blocking::Yes)
      .add(
          "ax_get_browser_context", [&ax]() { return ax.apps().get_browser_context(); }, Blocking::Yes)
      .add(
          "ax_capture_fresh_context", [&ax]() { return ax.observer().capture_fresh_context(); },
          Blocking::Yes)
      .add("ax_get_cached_context", [&ax]() { return ax.observer().get_cached_context(); })
      .add(
          "ax_get_cached_app_info", [&ax]() { return ax.observer().get_cached_app_info(); }, Blocking::Yes)
      .add(
          "ax_get_frontmost_app", [&ax]() { return ax.apps().get_frontmost_app(); }, Blocking::Yes)
      .add(
          "ax_get_focused_text", [&ax]() { return ax.text().get_focused_text(); }, Blocking::Yes)
      .add(
          "ax_get_selected_text", [&ax]() { return ax.text().get_selected_text(); }, Blocking::Yes)
      .add(
          "ax_get_text_after_cursor", [&ax]() { return ax.text().get_text_after_cursor(); }, Blocking::Yes)
      .add(
          "ax_get_text_before_cursor", [&ax]() { return ax.text().get_text_before_cursor(); }, Blocking::Yes)
      .add(
          "check_accessibility_permission",
          [&ax](bool prompt) { return ax.permissions().check_permission(ask(prompt)); }, Blocking::Yes)
      .add(
          "check_automation_permission",
          [&ax](bool prompt) { return ax.permissions().check_automation_permission_impl(ask(prompt)); },
          Blocking::Yes)
      // Both wait for the keystroke on the windows' loop; the remote paste also for its verdict.
      .add(
          "paste_remote_text",
          [&ax](std::string text, bool auto_paste, bool enter_mode) {
            // The two flags become separate enum types here, so swapping them in this call would
            // not compile.
            return clipboard::paste_remote_text(
                ax.clipboard(), ax.pasteboard(), ax.paste_window(), text,
                auto_paste ? clipboard::AutoPaste::On : clipboard::AutoPaste::Off,
                enter_mode ? clipboard::EnterMode::On : clipboard::EnterMode::Off);
          },
          Blocking::Yes)
      .add("paste_clipboard", [&ax]() { return ax.clipboard().perform_paste(); }, Blocking::Yes);
}

}  // namespace zarn
