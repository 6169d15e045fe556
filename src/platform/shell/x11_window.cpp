/*
 * Bridges GDK windows and displays to the Xlib calls that find, move and test the keyboard focus.
 * Each function first checks that it was handed an X11 object, and otherwise answers 0 or false or
 * does nothing, so calls under another GDK backend are harmless. Window ids travel as plain
 * numbers, with 0 for no window.
 */
#include "platform/shell/x11_window.hpp"

#include <gdk/gdkx.h>

namespace zarn::shell::detail {

unsigned long x11_window_id(GdkWindow* window) {
  return window && GDK_IS_X11_WINDOW(window) ? gdk_x11_window_get_xid(window) : 0;
}

bool x11_has_randr(GdkDisplay* display) {
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  int opcode = 0, event = 0, error = 0;
  return XQueryExtension(gdk_x11_display_get_xdisplay(display), "RANDR", &opcode, &event, &error) != 0;
}

unsigned long x11_input_focus(GdkDisplay* display) {
  if (!display || !GDK_IS_X11_DISPLAY(display)) return 0;
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(gdk_x11_display_get_xdisplay(display), &focus, &revert);
  // None is already 0, so only PointerRoot needs folding into it.
  return focus == PointerRoot ? 0 : focus;
}

bool x11_set_input_focus(GdkDisplay* display, unsigned long window) {
  if (!display || !GDK_IS_X11_DISPLAY(display) || window == 0) return false;
  // This pop waits for the server's verdict, so an error from the asynchronous request below is
  // caught here.
  gdk_x11_display_error_trap_push(display);
  XSetInputFocus(gdk_x11_display_get_xdisplay(display), window, RevertToParent, CurrentTime);
  return gdk_x11_display_error_trap_pop(display) == 0;
}

void x11_focus_pointer_root(GdkDisplay* display) {
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  XSetInputFocus(gdk_x11_display_get_xdisplay(display), PointerRoot, RevertToPointerRoot, CurrentTime);
}

bool x11_is_inside(GdkDisplay* display, unsigned long window, unsigned long ancestor) {
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = gdk_x11_display_get_xdisplay(display);
  gdk_x11_display_error_trap_push(display);
  bool inside = false;
  for (Window w = window; w != 0 && !inside;) {
    if (w == ancestor) {
      inside = true;
      break;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(x, w, &root, &parent, &children, &n)) break;
    // Xlib allocates a fresh child list each round, though only the parent is wanted.
    if (children) XFree(children);
    // The root has no parent; it was compared above first, so it can still match as the ancestor.
    if (w == root) break;
    w = parent;
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  return inside;
}

}  // namespace zarn::shell::detail
