/*
 * Sends synthetic keys and buttons through XTEST, flushing after each event because Xlib would
 * otherwise keep it in its output buffer.
 */
#include "platform/event_tap/xtest_driver.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace zarn::platform::event_tap::testing {

namespace {
Display* dpy(void* d) { return static_cast<Display*>(d); }
}  // namespace

XTestDriver::XTestDriver() : display_(XOpenDisplay(nullptr)) {}
XTestDriver::~XTestDriver() {
  if (display_ != nullptr) XCloseDisplay(dpy(display_));
}

// Needs ok() to be true, as does button(): the display goes to Xlib unchecked.
void XTestDriver::key(unsigned x_keycode, bool down) {
  XTestFakeKeyEvent(dpy(display_), x_keycode, down ? True : False, CurrentTime);
  XFlush(dpy(display_));
}

void XTestDriver::button(unsigned number, bool down) {
  XTestFakeButtonEvent(dpy(display_), number, down ? True : False, CurrentTime);
  XFlush(dpy(display_));
}

}  // namespace zarn::platform::event_tap::testing
