#include "platform/event_tap/conversions.hpp"

#include <array>

namespace zarn::platform::event_tap {

namespace {

struct Family {
  TapKey left;
  TapKey right;
  std::uint64_t left_bit;
  std::uint64_t right_bit;
  std::uint64_t generic;
  std::uint16_t left_code;
  std::uint16_t right_code;
};

// Family order control, option, command, shift: the order of the modifier list.
constexpr std::array<Family, 4> kFamilies{{
    {TapKey::named(KeyId::ControlLeft), TapKey::named(KeyId::ControlRight), flags::kControlLeft,
     flags::kControlRight, flags::kControl, codes::kControlLeft, codes::kControlRight},
    {TapKey::named(KeyId::Alt), TapKey::named(KeyId::AltGr), flags::kOptionLeft, flags::kOptionRight,
     flags::kOption, codes::kAlt, codes::kAltGr},
    {TapKey::named(KeyId::MetaLeft), TapKey::named(KeyId::MetaRight), flags::kCommandLeft,
     flags::kCommandRight, flags::kCommand, codes::kMetaLeft, codes::kMetaRight},
    {TapKey::named(KeyId::ShiftLeft), TapKey::named(KeyId::ShiftRight), flags::kShiftLeft, flags::kShiftRight,
     flags::kShift, codes::kShiftLeft, codes::kShiftRight},
}};

constexpr std::uint16_t kLastNamedCode = 126;

// Code → key for 0..126; `Unknown` where the keyboard has no named key.
constexpr std::array<KeyId, kLastNamedCode + 1> kKeysByCode = [] {
  std::array<KeyId, kLastNamedCode + 1> t{};
  t.fill(KeyId::Unknown);
  using enum KeyId;
  const std::pair<std::uint16_t, KeyId> entries[] = {
      {0, KeyA},
      {1, KeyS},
      {2, KeyD},
      {3, KeyF},
      {4, KeyH},
      {5, KeyG},
      {6, KeyZ},
      {7, KeyX},
      {8, KeyC},
      {9, KeyV},
      {10, IntlBackslash},
      {11, KeyB},
      {12, KeyQ},
      {13, KeyW},
      {14, KeyE},
      {15, KeyR},
      {16, KeyY},
      {17, KeyT},
      {18, Num1},
      {19, Num2},
      {20, Num3},
      {21, Num4},
      {22, Num6},
      {23, Num5},
      {24, Equal},
      {25, Num9},
      {26, Num7},
      {27, Minus},
      {28, Num8},
      {29, Num0},
      {30, RightBracket},
      {31, KeyO},
      {32, KeyU},
      {33, LeftBracket},
      {34, KeyI},
      {35, KeyP},
      {36, Return},
      {37, KeyL},
      {38, KeyJ},
      {39, Quote},
      {40, KeyK},
      {41, SemiColon},
      {42, BackSlash},
      {43, Comma},
      {44, Slash},
      {45, KeyN},
      {46, KeyM},
      {47, Dot},
      {48, Tab},
      {49, Space},
      {50, BackQuote},
      {51, Backspace},
      {53, Escape},
      {54, MetaRight},
      {55, MetaLeft},
      {56, ShiftLeft},
      {57, CapsLock},
      {58, Alt},
      {59, ControlLeft},
      {60, ShiftRight},
      {61, AltGr},
      {62, ControlRight},
      {63, Function},
      {65, KpDelete},
      {67, KpMultiply},
      {69, KpPlus},
      {71, NumLock},
      {75, KpDivide},
      {76, KpReturn},
      {78, KpMinus},
      {82, Kp0},
      {83, Kp1},
      {84, Kp2},
      {85, Kp3},
      {86, Kp4},
      {87, Kp5},
      {88, Kp6},
      {89, Kp7},
      {91, Kp8},
      {92, Kp9},
      {96, F5},
      {97, F6},
      {98, F7},
      {99, F3},
      {100, F8},
      {101, F9},
      {103, F11},
      {105, F13},
      {107, F14},
      {109, F10},
      {111, F12},
      {113, F15},
      {114, Insert},
      {115, Home},
      {116, PageUp},
      {117, Delete},
      {118, F4},
      {119, End},
      {120, F2},
      {121, PageDown},
      {122, F1},
      {123, LeftArrow},
      {124, RightArrow},
      {125, DownArrow},
      {126, UpArrow},
  };
  for (auto [code, key] : entries) t[code] = key;
  return t;
}();

constexpr std::array<std::string_view, static_cast<std::size_t>(KeyId::Unknown)> kKeyNames{
#define ZARN_TAP_KEY_NAME(name) #name,
    ZARN_TAP_KEYS(ZARN_TAP_KEY_NAME)
#undef ZARN_TAP_KEY_NAME
};

std::optional<TapEvent> flags_changed(const RawEvent& event) {
  for (const Family& f : kFamilies) {
    const bool is_left = event.keycode == f.left_code;
    if (!is_left && event.keycode != f.right_code) continue;
    const std::uint64_t own_bit = is_left ? f.left_bit : f.right_bit;
    // Synthesised events may carry only the family's generic mask.
    const bool down = (event.flags & (f.left_bit | f.right_bit)) != 0 ? (event.flags & own_bit) != 0
                                                                      : (event.flags & f.generic) != 0;
    const TapKey key = key_from_code(event.keycode);
    return down ? TapEvent{KeyDown{key}} : TapEvent{KeyUp{key}};
  }
  // Caps lock, the function key and anything else.
  return std::nullopt;
}

}  // namespace

std::string key_name(TapKey key) {
  if (key.id == KeyId::Unknown) return "Unknown(" + std::to_string(key.code) + ")";
  return std::string(kKeyNames[static_cast<std::size_t>(key.id)]);
}

TapKey key_from_code(std::uint16_t code) {
  if (code > kLastNamedCode || kKeysByCode[code] == KeyId::Unknown) return TapKey::unknown(code);
  return TapKey::named(kKeysByCode[code]);
}

ModifierList modifiers_from_flags(std::uint64_t word) {
  ModifierList out;
  for (const Family& f : kFamilies) {
    const bool left = (word & f.left_bit) != 0;
    const bool right = (word & f.right_bit) != 0;
    if (left) out.push(f.left);
    if (right) out.push(f.right);
    if (!left && !right && (word & f.generic) != 0) out.push(f.left);
  }
  return out;
}

std::optional<TapEvent> convert(const RawEvent& event) {
  switch (static_cast<EventType>(event.type)) {
    case EventType::LeftMouseDown:
      return ButtonDown{TapButton::Left};
    case EventType::LeftMouseUp:
      return ButtonUp{TapButton::Left};
    case EventType::RightMouseDown:
      return ButtonDown{TapButton::Right};
    case EventType::RightMouseUp:
      return ButtonUp{TapButton::Right};
    case EventType::KeyDown:
      return KeyDown{key_from_code(event.keycode)};
    case EventType::KeyUp:
      return KeyUp{key_from_code(event.keycode)};
    case EventType::FlagsChanged:
      return flags_changed(event);
    case EventType::ScrollWheel:
      return Scroll{.delta_x = event.axis2_delta, .delta_y = event.axis1_delta};
    case EventType::OtherMouseDown:
      return ButtonDown{TapButton::Middle};
    case EventType::OtherMouseUp:
      return ButtonUp{TapButton::Middle};
  }
  return std::nullopt;
}

}  // namespace zarn::platform::event_tap
