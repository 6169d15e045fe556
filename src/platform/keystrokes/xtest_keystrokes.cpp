#include "platform/keystrokes/xtest_keystrokes.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

// X names its empty value None, which is also a key flag here.
#undef None

namespace zarn::platform::keystrokes {

namespace {

KeySym keysym_of(VirtualKey key) {
  switch (key) {
    case VirtualKey::V:
      return XK_v;
    case VirtualKey::Return:
      return XK_Return;
    case VirtualKey::Delete:
      return XK_BackSpace;
  }
  return NoSymbol;
}

class XTestSource final : public EventSource {
 public:
  explicit XTestSource(Display* display) : display_(display) {}
  ~XTestSource() override { XCloseDisplay(display_); }

  Result<KeyEvent> create_keyboard_event(VirtualKey key, KeyDirection direction) override {
    KeyCode code = XKeysymToKeycode(display_, keysym_of(key));
    if (code == 0) return std::unexpected(std::string("The keyboard has no key for it"));
    return KeyEvent{key, direction, EventFlags::None, code};
  }

  Result<void> post(const KeyEvent& event) override {
    const bool down = event.direction == KeyDirection::Down;
    const bool command = event.flags == EventFlags::Command;
    KeyCode control = XKeysymToKeycode(display_, XK_Control_L);
    if (command && control == 0) return std::unexpected(std::string("The keyboard has no Control key"));
    // The modifier goes down before the key and comes up after it.
    if (command && down) XTestFakeKeyEvent(display_, control, True, CurrentTime);
    XTestFakeKeyEvent(display_, static_cast<unsigned>(event.keycode), down ? True : False, CurrentTime);
    if (command && !down) XTestFakeKeyEvent(display_, control, False, CurrentTime);
    XSync(display_, False);
    return {};
  }

 private:
  Display* display_;
};

}  // namespace

XTestKeystrokes::XTestKeystrokes(std::string display) : display_(std::move(display)) {}

Result<std::unique_ptr<EventSource>> XTestKeystrokes::create_event_source() {
  Display* display = XOpenDisplay(display_.empty() ? nullptr : display_.c_str());
  if (!display) return std::unexpected(std::string("The X display cannot be opened"));
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(display);
    return std::unexpected(std::string("The X server does not let this client synthesise input"));
  }
  return std::unique_ptr<EventSource>(std::make_unique<XTestSource>(display));
}

bool XTestKeystrokes::can_post_events() { return create_event_source().has_value(); }

}  // namespace zarn::platform::keystrokes
