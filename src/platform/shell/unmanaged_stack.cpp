/*
 * Watches the X root window for other top-level windows being mapped, moved or restacked, and
 * answers with a single deferred raise. The filter passes each event on and at most queues an idle
 * callback, which asks for the visible windows afresh.
 */
#include "platform/shell/unmanaged_stack.hpp"

#include <gdk/gdkx.h>

#include <algorithm>

namespace zarn::shell::detail {

UnmanagedStack::~UnmanagedStack() {
  // Both callbacks hold a bare pointer to this object, so neither may outlive it.
  if (idle_ != 0) g_source_remove(idle_);
  if (root_) gdk_window_remove_filter(root_, on_root_event, this);
}

void UnmanagedStack::watch() {
  if (root_) return;
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  root_ = gdk_get_default_root_window();
  // Added to the mask GDK already selects; replacing it would lose those events.
  gdk_window_set_events(root_,
                        static_cast<GdkEventMask>(gdk_window_get_events(root_) | GDK_SUBSTRUCTURE_MASK));
  gdk_window_add_filter(root_, on_root_event, this);
}

void UnmanagedStack::raise_all() {
  for (GdkWindow* w : visible_()) gdk_window_raise(w);
}

GdkFilterReturn UnmanagedStack::on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer self) {
  auto* stack = static_cast<UnmanagedStack*>(self);
  const XEvent* e = static_cast<const XEvent*>(xevent);
  ::Window changed = 0;
  switch (e->type) {
    case MapNotify:
      changed = e->xmap.window;
      break;
    case ConfigureNotify:
      changed = e->xconfigure.window;
      break;
    case CirculateNotify:
      changed = e->xcirculate.window;
      break;
    default:
      return GDK_FILTER_CONTINUE;
  }
  // The raise already queued covers this event too.
  if (stack->idle_ != 0) return GDK_FILTER_CONTINUE;
  const auto ours = stack->visible_();
  if (ours.empty()) return GDK_FILTER_CONTINUE;
  // Our own raises come back here too; they change nothing to answer.
  if (std::ranges::any_of(ours, [&](GdkWindow* w) { return gdk_x11_window_get_xid(w) == changed; }))
    return GDK_FILTER_CONTINUE;
  stack->idle_ = g_idle_add(on_idle, stack);
  return GDK_FILTER_CONTINUE;
}

gboolean UnmanagedStack::on_idle(gpointer self) {
  auto* stack = static_cast<UnmanagedStack*>(self);
  // Cleared first: the source ends on return, and the destructor must not remove it again.
  stack->idle_ = 0;
  stack->raise_all();
  return G_SOURCE_REMOVE;
}

}  // namespace zarn::shell::detail
