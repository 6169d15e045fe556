#pragma once

// The event tap's vocabulary: key identities with the virtual key codes the shortcut code speaks,
// mouse buttons, the converted events, the modifier list an event's flags report, the tap's
// health record and the sink it drives.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <variant>

namespace zarn::platform::event_tap {

inline constexpr std::string_view kLogTarget = "zarn_lib::event_tap";

// Every named key, in the order the log prints their names.
// clang-format off
#define ZARN_TAP_KEYS(X)                                                                                \
  X(KeyA) X(KeyB) X(KeyC) X(KeyD) X(KeyE) X(KeyF) X(KeyG) X(KeyH) X(KeyI) X(KeyJ) X(KeyK) X(KeyL)       \
  X(KeyM) X(KeyN) X(KeyO) X(KeyP) X(KeyQ) X(KeyR) X(KeyS) X(KeyT) X(KeyU) X(KeyV) X(KeyW) X(KeyX)       \
  X(KeyY) X(KeyZ) X(Num0) X(Num1) X(Num2) X(Num3) X(Num4) X(Num5) X(Num6) X(Num7) X(Num8) X(Num9)       \
  X(Minus) X(Equal) X(LeftBracket) X(RightBracket) X(SemiColon) X(Quote) X(BackSlash)                   \
  X(IntlBackslash) X(Comma) X(Dot) X(Slash) X(BackQuote) X(Return) X(Tab) X(Space) X(Backspace)         \
  X(Delete) X(Escape) X(Insert) X(Home) X(End) X(PageUp) X(PageDown) X(LeftArrow) X(RightArrow)         \
  X(UpArrow) X(DownArrow) X(F1) X(F2) X(F3) X(F4) X(F5) X(F6) X(F7) X(F8) X(F9) X(F10) X(F11) X(F12)    \
  X(F13) X(F14) X(F15) X(Kp0) X(Kp1) X(Kp2) X(Kp3) X(Kp4) X(Kp5) X(Kp6) X(Kp7) X(Kp8) X(Kp9)            \
  X(KpDelete) X(KpMultiply) X(KpPlus) X(KpMinus) X(KpDivide) X(KpReturn) X(NumLock) X(ControlLeft)      \
  X(ControlRight) X(Alt) X(AltGr) X(MetaLeft) X(MetaRight) X(ShiftLeft) X(ShiftRight) X(CapsLock)       \
  X(Function)
// clang-format on

enum class KeyId : std::uint8_t {
#define ZARN_TAP_KEY_ENUM(name) name,
  ZARN_TAP_KEYS(ZARN_TAP_KEY_ENUM)
#undef ZARN_TAP_KEY_ENUM
      Unknown,
};

// A key's identity. `Unknown` keys carry their virtual key code and are equal only when the codes
// are; the named keys carry no code.
struct TapKey {
  KeyId id = KeyId::Unknown;
  std::uint16_t code = 0;

  static constexpr TapKey named(KeyId id) { return {id, 0}; }
  static constexpr TapKey unknown(std::uint16_t code) { return {KeyId::Unknown, code}; }
  friend constexpr bool operator==(const TapKey&, const TapKey&) = default;
};

// "KeyA", "ControlLeft", "Unknown(52)".
std::string key_name(TapKey key);

struct TapKeyHash {
  std::size_t operator()(TapKey key) const noexcept {
    return (static_cast<std::size_t>(key.id) << 16) | key.code;
  }
};

enum class TapButton { Left, Right, Middle };

struct KeyDown {
  TapKey key;
  friend bool operator==(const KeyDown&, const KeyDown&) = default;
};
struct KeyUp {
  TapKey key;
  friend bool operator==(const KeyUp&, const KeyUp&) = default;
};
struct ButtonDown {
  TapButton button;
  friend bool operator==(const ButtonDown&, const ButtonDown&) = default;
};
struct ButtonUp {
  TapButton button;
  friend bool operator==(const ButtonUp&, const ButtonUp&) = default;
};
struct Scroll {
  std::int64_t delta_x = 0;
  std::int64_t delta_y = 0;
  friend bool operator==(const Scroll&, const Scroll&) = default;
};

using TapEvent = std::variant<KeyDown, KeyUp, ButtonDown, ButtonUp, Scroll>;

// The modifier keys an event's flags report as held: at most the eight tracked keys, in family
// order control, option, command, shift, the left key before the right.
class ModifierList {
 public:
  static constexpr std::size_t kCapacity = 8;

  void push(TapKey key) {
    if (size_ < kCapacity) keys_[size_++] = key;
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const TapKey* begin() const { return keys_.data(); }
  const TapKey* end() const { return keys_.data() + size_; }
  bool contains(TapKey key) const {
    for (auto k : *this) {
      if (k == key) return true;
    }
    return false;
  }
  friend bool operator==(const ModifierList& a, const ModifierList& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::array<TapKey, kCapacity> keys_{};
  std::size_t size_ = 0;
};

// Written by the tap with relaxed stores, read by the health command from other threads; a reader
// may see the fields from slightly different moments.
struct TapHealth {
  static constexpr std::uint64_t kNoEvent = std::numeric_limits<std::uint64_t>::max();

  std::atomic<std::uint64_t> reenable_count{0};
  std::atomic<std::uint64_t> last_event_unix_ms{kNoEvent};
  std::atomic<bool> tap_enabled{false};
  std::atomic<bool> secure_input_enabled{false};
};

// What the tap drives, always on the tap's own thread.
class TapSink {
 public:
  virtual ~TapSink() = default;
  virtual void on_event(const TapEvent& event, const ModifierList& modifiers) = 0;
  // Once per slice, with the monotonic time since the last converted event.
  virtual void on_tick(std::chrono::steady_clock::duration since_last_event) = 0;
  // Events may have been lost: every held-key and held-button assumption goes.
  virtual void on_desync(std::string_view reason) = 0;
};

}  // namespace zarn::platform::event_tap
