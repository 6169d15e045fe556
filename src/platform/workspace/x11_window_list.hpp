#pragma once

// The window list of an X11 desktop: the window manager's client list (the top-level windows when
// no manager runs), each window's WM_CLASS, _NET_WM_PID, _GTK_APPLICATION_ID and title. Requests
// are pipelined and every reply is waited for with the caller's deadline, so a stopped server
// ends a listing at the deadline; the connection is kept, and made again after it failed. A listing
// asks the server to report changes of what it read, so whether anything changed is known without
// another listing.

#include <memory>
#include <string>

#include "platform/workspace/window_list.hpp"

namespace zarn::platform::workspace {

class X11WindowList final : public WindowList {
 public:
  // `display` empty: the environment's. Connects on first use.
  explicit X11WindowList(std::string display = {});
  ~X11WindowList() override;
  X11WindowList(const X11WindowList&) = delete;
  X11WindowList& operator=(const X11WindowList&) = delete;

  // One caller at a time (the meeting detector's thread).
  std::expected<std::vector<WindowInfo>, WindowListError> list_windows(
      std::chrono::steady_clock::time_point deadline) override;
  // Reads the events the server sent since, without waiting for any.
  bool changed_since_listing() override;

  struct Connection;
  struct Pending;

 private:
  std::string display_;
  std::unique_ptr<Connection> x_;
  std::shared_ptr<Pending> pending_;
};

}  // namespace zarn::platform::workspace
