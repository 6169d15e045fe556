#pragma once

// The application shell: GTK 3 + WebKitGTK 4.1 windows on X11, the embedded front end under
// the application scheme, calls from the pages, events both ways, run events and plugins.
// Every call here runs on the main thread unless it says otherwise.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/event.hpp"
#include "base/json/value.hpp"
#include "base/result/result.hpp"
#include "base/runtime/main_loop.hpp"
#include "platform/shell/context.hpp"
#include "platform/shell/invoke.hpp"

namespace zarn::shell {

struct LogicalPosition {
  double x = 0, y = 0;
};
struct PhysicalPosition {
  int x = 0, y = 0;
};
struct LogicalSize {
  double width = 0, height = 0;
};
struct PhysicalSize {
  int width = 0, height = 0;
};

// A rectangle of a window in logical pixels (points), its origin at the window's top left.
struct LogicalRect {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const LogicalRect&, const LogicalRect&) = default;
};

// A rectangle of a window with rounded corners, in logical pixels. The radii run top left, top
// right, bottom right, bottom left; radii too large for their sides shrink together, as CSS has it.
struct RoundedRect {
  double x = 0, y = 0, width = 0, height = 0;
  std::array<double, 4> radii{};
};

struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  PhysicalPosition work_area_position;
  PhysicalSize work_area_size;
  double scale_factor = 1;
};

enum class RunEventKind {
  Ready,                 // the start-up hooks ran; the loop takes over
  ExitRequested,         // preventable; `exit_code` is set when `AppHandle::exit` asked
  Exit,                  // the loop is ending; the last event
  WindowCloseRequested,  // preventable
  WindowDestroyed,
  Moved,
  Resized,
  Focused,
  ScaleFactorChanged,
  Reopen,                // the Dock icon on macOS; never raised here
  WebProcessTerminated,  // the window's page died with its web process; the shell reloads it
};

class RunEvent {
 public:
  explicit RunEvent(RunEventKind k, std::string window = {}) : kind(k), label(std::move(window)) {}

  RunEventKind kind;
  std::string label;             // window events
  std::optional<int> exit_code;  // ExitRequested
  PhysicalPosition position;     // Moved
  PhysicalSize size;             // Resized, ScaleFactorChanged
  bool focused = false;          // Focused
  double scale_factor = 1;       // ScaleFactorChanged

  // Keeps the application running (ExitRequested) or the window open (WindowCloseRequested).
  void prevent_exit() { prevented_ = true; }
  void prevent_close() { prevented_ = true; }
  bool prevented() const { return prevented_; }

 private:
  bool prevented_ = false;
};

class AppHandle;

enum class CursorIcon { Default, Pointer };
enum class Workspaces { Current, All };

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual const WindowConfig& config() const = 0;

  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<void> minimize() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> toggle_maximize() = 0;
  // Asks to close, as the window manager's close button does (raises WindowCloseRequested).
  virtual Result<void> close() = 0;
  virtual Result<void> set_position(LogicalPosition p) = 0;
  virtual Result<void> set_physical_position(PhysicalPosition p) = 0;
  virtual Result<void> set_size(LogicalSize s) = 0;
  virtual Result<void> set_physical_size(PhysicalSize s) = 0;
  virtual Result<void> set_always_on_top(bool on) = 0;
  virtual Result<void> set_ignore_cursor_events(bool ignore) = 0;
  // The pointer's shape over the window, its page included.
  virtual Result<void> set_cursor_icon(CursorIcon icon) {
    return std::unexpected(std::string("this window has no cursor"));
  }
  // Puts the window above the others; unmanaged windows keep their order among themselves.
  virtual Result<void> raise_window() { return {}; }
  // Moves and resizes in one request, and raises an unmanaged window that is visible.
  virtual Result<void> set_frame(PhysicalPosition position, PhysicalSize size) {
    if (auto moved = set_physical_position(position); !moved) return moved;
    return set_physical_size(size);
  }
  // The parts of the window that take pointer input; the X server lets clicks elsewhere through
  // to whatever lies beneath. None: the whole window takes input.
  virtual Result<void> set_input_shape(std::optional<std::vector<LogicalRect>> rects) {
    return std::unexpected(std::string("this window has no input shape"));
  }
  // What the page of a transparent window draws. Without a compositing manager the X server
  // shows a clear pixel as black, so the window then shows exactly these shapes (its bounding
  // shape) and lets clicks elsewhere through; with one, it shows whole. Until its page reports,
  // a transparent window draws nothing.
  virtual Result<void> set_drawn_region(std::vector<RoundedRect> shapes) {
    return std::unexpected(std::string("this window has no drawn region"));
  }
  // A modal window takes every pointer press while it is shown: one outside what it draws gives
  // the keyboard focus back to the window that had it, which its page hears as a blur. Needed
  // only without a compositing manager, where the window shows no backdrop to catch such presses;
  // with one it changes nothing. A hide ends it.
  virtual Result<void> set_modal(bool modal) {
    return std::unexpected(std::string("this window cannot be modal"));
  }
  // Shown on every workspace (sticky, desktop 0xFFFFFFFF) or on the current one only.
  virtual Result<void> set_visible_on_all_workspaces(Workspaces workspaces) {
    return std::unexpected(std::string("this window has no workspaces"));
  }

  virtual Result<PhysicalPosition> outer_position() const = 0;
  virtual Result<PhysicalPosition> inner_position() const = 0;
  virtual Result<PhysicalSize> outer_size() const = 0;
  virtual Result<PhysicalSize> inner_size() const = 0;
  virtual double scale_factor() const = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_focused() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_destroyed() const = 0;
  virtual std::optional<Monitor> current_monitor() const = 0;
  // The X11 window id, for tests and tools that look the window up from outside.
  virtual unsigned long native_id() const = 0;

  // Runs script in the window's page; tests only reach for this.
  virtual void eval(std::string script) = 0;
  // The same, answering the script's value as JSON text ("null" for none) or its exception.
  virtual void evaluate(std::string script, std::function<void(Result<std::string>)> done) {
    done(std::unexpected(std::string("this window runs no script")));
  }
  // A PNG of what the window shows, written to `path`.
  virtual void snapshot(std::string path, std::function<void(Result<void>)> done) = 0;
  // Ends the web process of the window's page as a crash would; tests only reach for this.
  virtual Result<void> terminate_web_process() {
    return std::unexpected(std::string("this window has no web process"));
  }
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual const AppContext& context() const = 0;
  virtual std::shared_ptr<Window> get_window(std::string_view label) const = 0;
  virtual std::vector<std::shared_ptr<Window>> windows() const = 0;
  virtual std::vector<Monitor> available_monitors() const = 0;
  virtual std::optional<Monitor> primary_monitor() const = 0;
  virtual std::optional<PhysicalPosition> cursor_position() const = 0;
  // Main thread. Calls `changed` on the main thread whenever a display is added or removed or
  // changes its geometry or scale, until the handle goes (let it go on the main thread). Fails,
  // with the reason, when the display server reports no display changes.
  virtual Result<std::shared_ptr<void>> observe_monitors(std::function<void()> changed) {
    return std::unexpected(std::string("this application has no displays to observe"));
  }

  // Any thread. A described event, to every window or to the windows whose listeners accept its
  // label.
  virtual void send(json::EventMessage event) = 0;
  // Any thread. Raises ExitRequested with the code; unless prevented, the loop ends with it.
  virtual void exit(int code) = 0;
  // The main loop the GTK loop implements.
  virtual runtime::MainLoop& main_loop() = 0;
};

// A plugin owns the commands "plugin:<name>|<command>".
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Once, on the main thread, after the windows exist and before the start-up hook.
  virtual void setup(AppHandle& app) {}
  // A call that the capability let through; `command` is the part after "|". False: unknown.
  virtual bool handle(std::string_view command, Invoke& call, AppHandle& app) { return false; }
  // Main thread. The document `document` of window `label` went away (a reload, a navigation or
  // the window's end): whatever the plugin keeps for it goes with it.
  virtual void document_ended(std::string_view label, std::uint64_t document) {}
};

using SetupHook = std::function<void(AppHandle&)>;
using RunEventHandler = std::function<void(AppHandle&, RunEvent&)>;

class App {
 public:
  virtual ~App() = default;
  virtual AppHandle& handle() = 0;
  // Calls the start-up hook, then runs the loop until it ends; every run event goes to
  // `on_event`, Exit last. Returns the exit code.
  virtual int run(RunEventHandler on_event) = 0;
};

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(CommandHandler handler);
  // Opens the display and creates the context's windows, hidden. Main thread only.
  Result<std::unique_ptr<App>> build(AppContext context);

  // The plugin names in registration order.
  std::vector<std::string> plugin_names() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zarn::shell
