#pragma once

// Keeps the shell's unmanaged windows above the others. No window manager stacks an
// override-redirect window, so the shell raises them itself: on every show and placement, and
// whenever another top-level window is mapped or restacked (seen on the root window), once per
// batch of such events. They are raised in creation order, so the caret ends above the bar.

#include <gdk/gdk.h>

#include <functional>
#include <vector>

namespace zarn::shell::detail {

class UnmanagedStack {
 public:
  // The visible unmanaged windows, bottom first.
  using Visible = std::function<std::vector<GdkWindow*>()>;

  explicit UnmanagedStack(Visible visible) : visible_(std::move(visible)) {}
  UnmanagedStack(const UnmanagedStack&) = delete;
  UnmanagedStack& operator=(const UnmanagedStack&) = delete;
  ~UnmanagedStack();

  // Starts watching the default display's root window.
  void watch();
  // Raises them now, in order.
  void raise_all();

 private:
  static GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer self);
  static gboolean on_idle(gpointer self);

  Visible visible_;
  GdkWindow* root_ = nullptr;
  guint idle_ = 0;
};

}  // namespace zarn::shell::detail
