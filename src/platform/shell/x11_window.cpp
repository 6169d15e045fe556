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

}  // namespace zarn::shell::detail
