#pragma once

// The X11 side of a GDK window, kept in a file of its own: Xlib's macros (Bool, None, Status)
// must not meet the rest of the shell's headers.

#include <gdk/gdk.h>

namespace zarn::shell::detail {

// The X window id, or 0 for a window that is not an X11 one.
unsigned long x11_window_id(GdkWindow* window);

// Whether the X server of `display` has RandR, which reports display changes.
bool x11_has_randr(GdkDisplay* display);

}  // namespace zarn::shell::detail
