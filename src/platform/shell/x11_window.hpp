#pragma once

// The X11 side of a GDK window, kept in a file of its own: Xlib's macros (Bool, None, Status)
// must not meet the rest of the shell's headers.

#include <gdk/gdk.h>

namespace zarn::shell::detail {

// The X window id, or 0 for a window that is not an X11 one.
unsigned long x11_window_id(GdkWindow* window);

// Whether the X server of `display` has RandR, which reports display changes.
bool x11_has_randr(GdkDisplay* display);

// The X window holding the keyboard focus; 0 for none or PointerRoot.
unsigned long x11_input_focus(GdkDisplay* display);
// Gives `window` the keyboard focus, reverting to its parent when it goes. A window that is gone
// or not viewable by then is ignored (the error is trapped): false.
bool x11_set_input_focus(GdkDisplay* display, unsigned long window);
// Gives the keyboard focus to whatever window the pointer is over, as X starts.
void x11_focus_pointer_root(GdkDisplay* display);
// Whether `window` is `ancestor` or lies inside it.
bool x11_is_inside(GdkDisplay* display, unsigned long window, unsigned long ancestor);

}  // namespace zarn::shell::detail
