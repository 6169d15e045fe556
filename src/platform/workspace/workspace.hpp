#pragma once

// The running applications and the frontmost one, as the desktop's window manager knows them:
// what the accessibility readers ask of "the workspace" when the element tree cannot say.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarn::platform::workspace {

struct RunningApplication {
  std::int32_t pid = 0;
  // The application's identity: its GTK application id, else its window class; empty when the
  // application shows no window that says.
  std::string bundle_identifier;
  // The name to show: the window class, else the executable's file name.
  std::string localized_name;
  // The executable, from the process table; empty when it cannot be read.
  std::string executable;

  friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

struct FrontmostWindow {
  std::uint32_t id = 0;
  std::int32_t pid = 0;  // 0 when the window does not say
  std::string title;
};

// Where a top-level window sits on the screen, its manager's frame included, in physical pixels.
struct WindowFrame {
  std::int32_t x = 0, y = 0;
  std::int32_t width = 0, height = 0;

  friend bool operator==(const WindowFrame&, const WindowFrame&) = default;
};

// Whether this process may read other applications' windows (titles, classes, owners).
enum class WindowAccess { Permitted, NoDisplay };

class Workspace {
 public:
  virtual ~Workspace() = default;
  // The application whose window has the focus; none when no window has it.
  virtual std::optional<RunningApplication> frontmost_application() = 0;
  // The running application with this pid; none when there is no such process.
  virtual std::optional<RunningApplication> running_application(std::int32_t pid) = 0;
  virtual std::optional<FrontmostWindow> frontmost_window() = 0;
  // The frames of the windows the application with this pid shows; empty when it shows none or
  // they cannot be read.
  virtual std::vector<WindowFrame> window_frames(std::int32_t pid) = 0;
  virtual WindowAccess window_access() = 0;
};

// This process, which the desktop knows by its pid: its identity is the application's own,
// whatever its windows say.
struct OwnApplication {
  std::int32_t pid = 0;
  std::string bundle_identifier;
  std::string localized_name;
};

}  // namespace zarn::platform::workspace
