#include "platform/keystrokes/xtest_keystrokes.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <utility>
#include <vector>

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

// The modifier keys the server has down now, with the modifier each one sets.
std::vector<std::pair<KeyCode, int>> modifier_keys_down(Display* display) {
  std::vector<std::pair<KeyCode, int>> down;
  char keys[32];
  XQueryKeymap(display, keys);
  XModifierKeymap* map = XGetModifierMapping(display);
  if (!map) return down;
  for (int modifier = 0; modifier < 8; ++modifier) {
    // Caps Lock is a state the user set, not a key held for this moment.
    if (modifier == LockMapIndex) continue;
    for (int i = 0; i < map->max_keypermod; ++i) {
      KeyCode code = map->modifiermap[modifier * map->max_keypermod + i];
      if (code != 0 && (keys[code / 8] & (1 << (code % 8)))) down.emplace_back(code, modifier);
    }
  }
  XFreeModifiermap(map);
  return down;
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

  // The event carries its flags and nothing else: modifiers still held (a shortcut not yet let
  // go) are lifted for the key and put back after it, as they were, wherever the server lets a
  // synthetic release lift them.
  Result<void> post(const KeyEvent& event) override {
    const bool down = event.direction == KeyDirection::Down;
    const bool command = event.flags == EventFlags::Command;
    KeyCode control = XKeysymToKeycode(display_, XK_Control_L);
    if (command && control == 0) return std::unexpected(std::string("The keyboard has no Control key"));
    if (down) {
      std::vector<KeyCode> lifting;
      for (auto [code, modifier] : modifier_keys_down(display_)) {
        if (command && modifier == ControlMapIndex) continue;
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        lifting.push_back(code);
      }
      if (!lifting.empty()) {
        // A key held on another keyboard stays down whatever this one sends. Only what really
        // came up is put back: pressed again here, such a key would stay down after the user
        // lets it go.
        XSync(display_, False);
        char keys[32];
        XQueryKeymap(display_, keys);
        for (KeyCode code : lifting)
          if (!(keys[code / 8] & (1 << (code % 8)))) lifted_.push_back(code);
      }
      if (command) XTestFakeKeyEvent(display_, control, True, CurrentTime);
    }
    XTestFakeKeyEvent(display_, static_cast<unsigned>(event.keycode), down ? True : False, CurrentTime);
    if (!down) {
      if (command) XTestFakeKeyEvent(display_, control, False, CurrentTime);
      for (KeyCode code : lifted_) XTestFakeKeyEvent(display_, code, True, CurrentTime);
      lifted_.clear();
    }
    XSync(display_, False);
    return {};
  }

 private:
  Display* display_;
  std::vector<KeyCode> lifted_;  // lifted at the key's press, put back at its release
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
