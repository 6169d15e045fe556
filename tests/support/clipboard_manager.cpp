// A stand-in for the desktop's clipboard manager: it owns CLIPBOARD_MANAGER, and when the
// clipboard's owner asks it to save (the SAVE_TARGETS conversion an application makes as it
// quits) it copies the clipboard's text, takes the clipboard and serves that text from then on.
// It prints "ready" once it owns its selection, and "saved <bytes>" after each save.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Atoms {
  Atom manager, save_targets, clipboard, targets, utf8, incoming;
};

// Waits for the answer to our own conversion of the clipboard, serving nothing meanwhile (the
// saving application answers it from its own loop).
bool copy_clipboard_text(Display* d, Window self, const Atoms& a, std::string& out) {
  XConvertSelection(d, a.clipboard, a.utf8, a.incoming, self, CurrentTime);
  XFlush(d);
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type != SelectionNotify || e.xselection.selection != a.clipboard) continue;
    if (e.xselection.property == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, self, a.incoming, 0, 1 << 24, True, AnyPropertyType, &type, &format, &count,
                           &after, &data) != Success)
      return false;
    out.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
    return true;
  }
}

void answer(Display* d, const XSelectionRequestEvent& r, Atom property) {
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.requestor = r.requestor;
  reply.xselection.selection = r.selection;
  reply.xselection.target = r.target;
  reply.xselection.property = property;
  reply.xselection.time = r.time;
  XSendEvent(d, r.requestor, False, NoEventMask, &reply);
  XFlush(d);
}

}  // namespace

int main() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  Window self = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  Atoms a{XInternAtom(d, "CLIPBOARD_MANAGER", False), XInternAtom(d, "SAVE_TARGETS", False),
          XInternAtom(d, "CLIPBOARD", False),         XInternAtom(d, "TARGETS", False),
          XInternAtom(d, "UTF8_STRING", False),       XInternAtom(d, "ZARN_TEST_SAVED", False)};
  XSetSelectionOwner(d, a.manager, self, CurrentTime);
  if (XGetSelectionOwner(d, a.manager) != self) return 1;
  std::puts("ready");
  std::fflush(stdout);

  std::string saved;
  bool holding = false;
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == SelectionClear && e.xselectionclear.selection == a.clipboard) holding = false;
    if (e.type != SelectionRequest) continue;
    const XSelectionRequestEvent& r = e.xselectionrequest;
    if (r.selection == a.manager && r.target == a.save_targets) {
      std::string text;
      if (copy_clipboard_text(d, self, a, text)) {
        saved = text;
        XSetSelectionOwner(d, a.clipboard, self, CurrentTime);
        holding = XGetSelectionOwner(d, a.clipboard) == self;
        std::printf("saved %zu\n", saved.size());
        std::fflush(stdout);
      }
      answer(d, r, r.property);
    } else if (r.selection == a.clipboard && holding && r.target == a.targets) {
      Atom offered[] = {a.targets, a.utf8};
      XChangeProperty(d, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(offered), 2);
      answer(d, r, r.property);
    } else if (r.selection == a.clipboard && holding && (r.target == a.utf8 || r.target == XA_STRING)) {
      XChangeProperty(d, r.requestor, r.property, r.target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(saved.data()), static_cast<int>(saved.size()));
      answer(d, r, r.property);
    } else {
      answer(d, r, None);
    }
  }
}
