#include "lib/accessibility_wiring.hpp"

#include <unistd.h>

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

Result<void> ShellContextEvents::emit_context_changed(json::EventMessage event) {
  app_.send(std::move(event));
  return {};
}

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

AccessibilityAssembly::AccessibilityAssembly(DesktopLayers layers, runtime::MainLoop& windows_loop,
                                             shell::AppHandle& app, runtime::Clock& clock)
    : layers_(std::move(layers)),
      apps_(*layers_.api, *layers_.workspace),
      text_(apps_),
      probes_(apps_, text_),
      paste_window_(clock),
      events_(app),
      observer_(apps_, text_, paste_window_, events_, clock, static_cast<std::int32_t>(::getpid())),
      permissions_(*layers_.api, *layers_.keystrokes, *layers_.workspace),
      clipboard_(*layers_.pasteboard, *layers_.keystrokes, windows_loop, probes_,
                 std::string(paths::kBundleIdentifier), clock) {}

AccessibilityAssembly::~AccessibilityAssembly() { layers_.thread->stop(); }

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
            return clipboard::paste_remote_text(
                ax.clipboard(), ax.pasteboard(), ax.paste_window(), text,
                auto_paste ? clipboard::AutoPaste::On : clipboard::AutoPaste::Off,
                enter_mode ? clipboard::EnterMode::On : clipboard::EnterMode::Off);
          },
          Blocking::Yes)
      .add("paste_clipboard", [&ax]() { return ax.clipboard().perform_paste(); }, Blocking::Yes);
}

}  // namespace zarn
