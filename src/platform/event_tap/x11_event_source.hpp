#pragma once

// The product's input stream: XInput2 raw key and button events from the X server's root window,
// which arrive whichever client has the focus. Raw key codes tell the left and right modifier keys
// apart (the X modifier mask does not), so this source keeps the held modifier keys itself and
// hands every event on with the flags word the tap reads, modifier keys as flags-changed events.
//
// X has no secure input of its own, and raw events keep arriving while another client grabs the
// keyboard (a screen locker, a password prompt, a menu). That grab is this source's secure input:
// from the first key pressed with Control or Super held under it (the keys a shortcut needs) until
// it ends, the keys are held back from the tap, as the keys of a secure field are, and
// `secure_input_enabled` reads true. The X server never turns the stream off; a closed connection
// ends it. The connection is this source's own and is used on the tap thread only.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/event_tap/event_tap.hpp"

namespace zarn::platform::event_tap {

// The virtual key code for an X key code (the evdev code + 8); keys without one get a code above
// the named range (0x100 + the X key code), distinct per key.
std::uint16_t virtual_code_from_x(std::uint32_t x_keycode);

class X11EventSource final : public EventSource {
 public:
  // `display`: the environment's when empty.
  explicit X11EventSource(std::string display = {});
  ~X11EventSource() override;
  X11EventSource(const X11EventSource&) = delete;
  X11EventSource& operator=(const X11EventSource&) = delete;

  Result<void> create_tap() override;
  Result<void> create_loop_source() override;
  void enable() override { enabled_ = true; }
  bool is_enabled() override { return enabled_; }
  // On from a key pressed with Control or Super held under another client's keyboard grab until a
  // check finds it gone (each call checks again while it is on).
  bool secure_input_enabled() override;
  SliceOutcome run_slice(std::chrono::milliseconds budget, SourceHandler& handler) override;
  void pause(std::chrono::milliseconds d) override;
  std::string closed_reason() override { return closed_reason_; }

 private:
  struct Connection;
  // Delivers every event already read from the connection.
  void drain(SourceHandler& handler);
  void deliver_key(std::uint32_t x_keycode, bool down, SourceHandler& handler);
  void deliver_button(std::uint32_t button, bool down, SourceHandler& handler);
  std::uint64_t flags_word() const;
  // Asks the server whether another client holds the keyboard, and notes the answer.
  bool check_keyboard_held_elsewhere();

  std::string display_name_;
  std::unique_ptr<Connection> x_;
  bool enabled_ = false;
  std::uint32_t held_modifiers_ = 0;  // one bit per tracked modifier virtual code (54..62)
  bool held_elsewhere_ = false;
  std::chrono::steady_clock::time_point checked_at_{};
  std::string closed_reason_ = "the connection to the X server closed";
};

}  // namespace zarn::platform::event_tap
