#pragma once

// Synthesised key presses posted to the focused application, in the platform's own key codes and
// modifier flags. An event source stands for this process's right to post input; creating one
// fails where the desktop refuses synthesised input.

#include <cstdint>
#include <memory>

#include "base/result/result.hpp"

namespace zarn::platform::keystrokes {

// Virtual key codes as the paste code names them.
enum class VirtualKey : std::uint16_t {
  V = 9,
  Return = 36,
  Delete = 51,  // backspace
};

// The command modifier is the shortcut modifier of the desktop (Control here).
enum class EventFlags : std::uint64_t { None = 0, Command = 0x100000 };

enum class KeyDirection { Down, Up };

struct KeyEvent {
  VirtualKey key = VirtualKey::V;
  KeyDirection direction = KeyDirection::Down;
  EventFlags flags = EventFlags::None;
  std::uint32_t keycode = 0;  // the desktop's own code for the key, once resolved
};

class EventSource {
 public:
  virtual ~EventSource() = default;
  // Fails when the keyboard has no such key.
  virtual Result<KeyEvent> create_keyboard_event(VirtualKey key, KeyDirection direction) = 0;
  // Posts the event with its flags as held modifiers.
  virtual Result<void> post(const KeyEvent& event) = 0;
};

class Keystrokes {
 public:
  virtual ~Keystrokes() = default;
  virtual Result<std::unique_ptr<EventSource>> create_event_source() = 0;
  // Whether an event source could be created now.
  virtual bool can_post_events() = 0;
};

}  // namespace zarn::platform::keystrokes
