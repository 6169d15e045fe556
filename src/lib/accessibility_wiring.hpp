#pragma once

// The accessibility subsystem's part of the object graph: the desktop layers (the workspace on
// the X display, the accessibility thread with the AT-SPI element layer, XTEST keystrokes) and
// the readers, probes, paste window, focus observer and permission checks on them. Built before
// the windows' loop runs, as the element layer's bus connection requires.

#include <atomic>
#include <functional>
#include <memory>

#include "accessibility/app_context.hpp"
#include "accessibility/caret_tracker.hpp"
#include "accessibility/edit_probes.hpp"
#include "accessibility/focus_observer.hpp"
#include "accessibility/paste_window.hpp"
#include "accessibility/permissions.hpp"
#include "accessibility/text_context.hpp"
#include "clipboard/clipboard.hpp"
#include "command_registry/command_registry.hpp"
#include "platform/accessibility/accessibility_thread.hpp"
#include "platform/keystrokes/keystrokes.hpp"
#include "platform/pasteboard/pasteboard.hpp"
#include "platform/shell/shell.hpp"
#include "platform/workspace/workspace.hpp"

namespace zarn {

// "context-changed" to every window through the application handle.
class ShellContextEvents final : public accessibility::ContextEvents {
 public:
  explicit ShellContextEvents(shell::AppHandle& app) : app_(app) {}
  Result<void> emit_context_changed(json::EventMessage event) override;

 private:
  shell::AppHandle& app_;
};

// The caret dot's window "caret": an unmanaged window of the shell, moved, raised above the
// floating bar and hidden on the windows' loop.
class ShellCaretWindow final : public accessibility::CaretWindow {
 public:
  explicit ShellCaretWindow(shell::AppHandle& app) : app_(app) {}
  void post(std::function<void()> work) override;
  bool exists() override;
  std::vector<accessibility::CaretScreen> screens() override;
  Result<void> move_and_raise(accessibility::CaretOrigin origin) override;
  Result<void> hide() override;

 private:
  shell::AppHandle& app_;
};

// The desktop layers the subsystem stands on. The element layer makes its calls on `thread`.
struct DesktopLayers {
  std::unique_ptr<platform::accessibility::AccessibilityThread> thread;
  std::unique_ptr<platform::workspace::Workspace> workspace;
  std::unique_ptr<platform::accessibility::AccessibilityApi> api;
  std::unique_ptr<platform::keystrokes::Keystrokes> keystrokes;
  // The clipboard; the paste flow and the pages' clipboard plugin share it.
  std::unique_ptr<platform::pasteboard::Pasteboard> pasteboard;
};

// The product's: the X display's workspace (or none without a display), AT-SPI, XTEST, and the
// CLIPBOARD through GTK on `windows_loop`.
DesktopLayers open_desktop_layers(runtime::MainLoop& windows_loop);

class AccessibilityAssembly {
 public:
  // `windows_loop` runs the keystrokes; `app` carries the observer's events and the caret
  // window; `clock` stamps captures and the paste window and paces the paste confirmation;
  // `recording` tells the caret dot that a take records.
  AccessibilityAssembly(DesktopLayers layers, runtime::MainLoop& windows_loop, shell::AppHandle& app,
                        runtime::Clock& clock, accessibility::RecordingFlag recording);
  // The accessibility thread stops before what its queued work uses goes.
  ~AccessibilityAssembly();
  AccessibilityAssembly(const AccessibilityAssembly&) = delete;
  AccessibilityAssembly& operator=(const AccessibilityAssembly&) = delete;

  platform::keystrokes::Keystrokes& keystrokes() { return *layers_.keystrokes; }
  platform::pasteboard::Pasteboard& pasteboard() { return *layers_.pasteboard; }
  platform::workspace::Workspace& workspace() { return *layers_.workspace; }
  accessibility::AppContextReader& apps() { return apps_; }
  accessibility::TextContextReader& text() { return text_; }
  accessibility::EditProbes& probes() { return probes_; }
  accessibility::PasteWindow& paste_window() { return paste_window_; }
  accessibility::FocusObserver& observer() { return observer_; }
  accessibility::CaretTracker& caret() { return caret_; }
  accessibility::Permissions& permissions() { return permissions_; }
  // The paste road: snapshots, keystrokes and the confirmation.
  clipboard::Clipboard& clipboard() { return clipboard_; }

 private:
  DesktopLayers layers_;
  accessibility::AppContextReader apps_;
  accessibility::TextContextReader text_;
  accessibility::EditProbes probes_;
  accessibility::PasteWindow paste_window_;
  ShellContextEvents events_;
  ShellCaretWindow caret_window_;
  accessibility::CaretTracker caret_;
  accessibility::FocusObserver observer_;
  accessibility::Permissions permissions_;
  clipboard::Clipboard clipboard_;
};

// The ten context commands and the two permission checks. `accessibility` outlives the registry.
void register_accessibility_commands(CommandRegistry& registry, AccessibilityAssembly& accessibility);

}  // namespace zarn
