#pragma once

// The workspace of an X11 desktop: the window manager's hints (the active window, the client
// list), the window's owner by the server's own record of its client (X-Resource) or by the
// window's pid hint, and the window class standing for the application's identity.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result/result.hpp"
#include "platform/workspace/workspace.hpp"

namespace zarn::platform::workspace {

class X11Workspace final : public Workspace {
 public:
  // Connects to `display` (the environment's when empty). Any thread may call the result; calls
  // are serialised on its own connection.
  static Result<std::unique_ptr<X11Workspace>> open(OwnApplication own, const std::string& display = {});
  ~X11Workspace() override;
  X11Workspace(const X11Workspace&) = delete;
  X11Workspace& operator=(const X11Workspace&) = delete;

  std::optional<RunningApplication> frontmost_application() override;
  std::optional<RunningApplication> running_application(std::int32_t pid) override;
  std::optional<FrontmostWindow> frontmost_window() override;
  std::vector<WindowFrame> window_frames(std::int32_t pid) override;
  WindowAccess window_access() override;

  struct Connection;

 private:
  X11Workspace(OwnApplication own, std::unique_ptr<Connection> connection);

  OwnApplication own_;
  std::mutex mu_;
  std::unique_ptr<Connection> x_;
};

}  // namespace zarn::platform::workspace
