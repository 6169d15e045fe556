#pragma once

// The desktop's raw input as the tap receives it, in one vocabulary for every backend: event
// type numbers, virtual key codes and a 64-bit flags word with left and right device bits and a
// generic mask per modifier family. `convert` turns one into a TapEvent; `modifiers_from_flags`
// reads the held modifier keys off the flags.

#include <cstdint>
#include <optional>

#include "platform/event_tap/tap_types.hpp"

namespace zarn::platform::event_tap {

enum class EventType : std::uint32_t {
  LeftMouseDown = 1,
  LeftMouseUp = 2,
  RightMouseDown = 3,
  RightMouseUp = 4,
  KeyDown = 10,
  KeyUp = 11,
  FlagsChanged = 12,
  ScrollWheel = 22,
  OtherMouseDown = 25,
  OtherMouseUp = 26,
};

// The flags word's modifier bits.
namespace flags {
inline constexpr std::uint64_t kControlLeft = 0x1;
inline constexpr std::uint64_t kControlRight = 0x2000;
inline constexpr std::uint64_t kControl = 0x40000;
inline constexpr std::uint64_t kOptionLeft = 0x20;
inline constexpr std::uint64_t kOptionRight = 0x40;
inline constexpr std::uint64_t kOption = 0x80000;
inline constexpr std::uint64_t kCommandLeft = 0x8;
inline constexpr std::uint64_t kCommandRight = 0x10;
inline constexpr std::uint64_t kCommand = 0x100000;
inline constexpr std::uint64_t kShiftLeft = 0x2;
inline constexpr std::uint64_t kShiftRight = 0x4;
inline constexpr std::uint64_t kShift = 0x20000;
}  // namespace flags

// Virtual key codes of the modifier keys, as flags-changed events carry them.
namespace codes {
inline constexpr std::uint16_t kMetaRight = 54;
inline constexpr std::uint16_t kMetaLeft = 55;
inline constexpr std::uint16_t kShiftLeft = 56;
inline constexpr std::uint16_t kCapsLock = 57;
inline constexpr std::uint16_t kAlt = 58;
inline constexpr std::uint16_t kControlLeft = 59;
inline constexpr std::uint16_t kShiftRight = 60;
inline constexpr std::uint16_t kAltGr = 61;
inline constexpr std::uint16_t kControlRight = 62;
inline constexpr std::uint16_t kFunction = 63;
}  // namespace codes

// One event as a backend delivers it. `keycode` is read for key and flags-changed events, the
// axis deltas for scroll events.
struct RawEvent {
  std::uint32_t type = 0;
  std::uint16_t keycode = 0;
  std::uint64_t flags = 0;
  std::int64_t axis1_delta = 0;  // vertical
  std::int64_t axis2_delta = 0;  // horizontal
};

std::optional<TapEvent> convert(const RawEvent& event);
TapKey key_from_code(std::uint16_t code);
ModifierList modifiers_from_flags(std::uint64_t flags);

}  // namespace zarn::platform::event_tap
