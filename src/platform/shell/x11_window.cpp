#include "platform/shell/x11_window.hpp"

#include <gdk/gdkx.h>

namespace zarn::shell::detail {

unsigned long x11_window_id(GdkWindow* window) {
  return window && GDK_IS_X11_WINDOW(window) ? gdk_x11_window_get_xid(window) : 0;
}

}  // namespace zarn::shell::detail
