/*
 * Turns tap events and modifier lists into short strings, so that tests can compare a whole event
 * sequence as text. The modifier overload keeps the list's own order, so a comparison also checks
 * that order.
 */
#pragma once

// Events as the tests write them: "down ShiftLeft", "up KeyA", "button-down left", "scroll 0,-1".

#include <string>

#include "platform/event_tap/tap_types.hpp"

namespace zarn::platform::event_tap::testing {

// Any value but Left and Right reads as "middle", so these strings do not tell further buttons
// apart.
inline std::string button_text(TapButton b) {
  return b == TapButton::Left ? "left" : b == TapButton::Right ? "right" : "middle";
}

inline std::string describe(const TapEvent& e) {
  struct V {
    std::string operator()(const KeyDown& k) const { return "down " + key_name(k.key); }
    std::string operator()(const KeyUp& k) const { return "up " + key_name(k.key); }
    std::string operator()(const ButtonDown& b) const { return "button-down " + button_text(b.button); }
    std::string operator()(const ButtonUp& b) const { return "button-up " + button_text(b.button); }
    std::string operator()(const Scroll& s) const {
      return "scroll " + std::to_string(s.delta_x) + "," + std::to_string(s.delta_y);
    }
  };
  return std::visit(V{}, e);
}

inline std::string describe(const ModifierList& m) {
  std::string out = "[";
  for (auto k : m) {
    // A size above 1 means a name already follows the bracket; an empty list gives "[]".
    if (out.size() > 1) out += ", ";
    out += key_name(k);
  }
  return out + "]";
}

}  // namespace zarn::platform::event_tap::testing
