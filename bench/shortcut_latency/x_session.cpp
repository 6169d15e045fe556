/*
 * Opens two separate X connections, so that a key sent on the first has to pass through the server
 * before the listener on the second sees it. A failed open leaves a null display, so ok() has to
 * be checked before any other call.
 */
#include "x_session.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <poll.h>

namespace zarn::bench {

namespace {
Display* dpy(void* d) { return static_cast<Display*>(d); }
}  // namespace

XKeys::XKeys() : display_(XOpenDisplay(nullptr)) {}
XKeys::~XKeys() {
  if (display_ != nullptr) XCloseDisplay(dpy(display_));
}
void XKeys::key(unsigned x_keycode, bool down) {
  XTestFakeKeyEvent(dpy(display_), x_keycode, down ? True : False, CurrentTime);
  XFlush(dpy(display_));
}
void XKeys::sync() { XSync(dpy(display_), False); }

RawKeyListener::RawKeyListener() : display_(XOpenDisplay(nullptr)) {
  if (display_ == nullptr) return;
  int event = 0, error = 0;
  // The opcode told here is what wait_press matches events against.
  if (!XQueryExtension(dpy(display_), "XInputExtension", &opcode_, &event, &error)) {
    opcode_ = 0;
    return;
  }
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  XISelectEvents(dpy(display_), DefaultRootWindow(dpy(display_)), &mask, 1);
  // The round trip puts the selection in force before a caller can send its first key.
  XSync(dpy(display_), False);
}
RawKeyListener::~RawKeyListener() {
  if (display_ != nullptr) XCloseDisplay(dpy(display_));
}

bool RawKeyListener::wait_press(std::chrono::milliseconds within) {
  Display* d = dpy(display_);
  for (;;) {
    // Events Xlib has already queued would not wake poll, so the queue is drained first.
    while (XPending(d) > 0) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.xcookie.type == GenericEvent && ev.xcookie.extension == opcode_ &&
          ev.xcookie.evtype == XI_RawKeyPress)
        return true;
    }
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(within.count())) <= 0) return false;
  }
}

}  // namespace zarn::bench
