/*
 * Fakes key events through XTEST over an X connection the object owns.
 */
#include "e2e/shortcut/xtest_keys.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace zarn::e2e {

XTestKeys::XTestKeys() : display_(XOpenDisplay(nullptr)) {}

XTestKeys::~XTestKeys() {
  if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

void XTestKeys::key(unsigned x_keycode, bool down) {
  auto* d = static_cast<Display*>(display_);
  XTestFakeKeyEvent(d, x_keycode, down ? True : False, CurrentTime);
  // Xlib buffers requests, so without this the event could wait here unsent.
  XFlush(d);
}

}  // namespace zarn::e2e
