#pragma once

// A keyboard and mouse for the matcher's tests. It keeps the held modifier keys the way the X
// backend does and turns each step of a script into the raw event a desktop delivers, through the
// tap's own conversions, so that the flags the matcher repairs from are the real ones.
//
// Steps, separated by spaces: "+CL"/"-CL" press/release a key (CL CR AL AR ML MR SL SR for the
// left and right control, option, command and shift keys, CAPS, a letter or "space"); "~+AL" and
// "~-k" change the keyboard without an event reaching the tap (a lost event); "click", "+btn",
// "-btn", "scroll"; "tick" and "wait:<seconds>" (a slice with that silence); "desync"; "block" and
// "unblock"; "store:<shortcut>" (for example "store:command+shift+k", "store:control+option").

#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "platform/event_tap/conversions.hpp"
#include "settings/shortcut.hpp"

namespace zarn::keyboard_monitor::testing {

namespace tap = platform::event_tap;

// "control+option", "command+shift+k", "hyper+ ": modifiers by name, then an optional key name.
inline settings::ShortcutConfig shortcut(const std::string& text) {
  settings::ShortcutConfig config;
  config.modifiers.clear();
  std::size_t start = 0;
  for (;;) {
    const auto plus = text.find('+', start);
    const std::string part = text.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    if (auto m = json::enum_from_name<settings::ModifierKey>(part)) {
      config.modifiers.push_back(*m);
    } else {
      config.key = part;
    }
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  return config;
}

struct ScriptTarget {
  std::function<void(const tap::TapEvent&, const tap::ModifierList&)> event;
  std::function<void(std::chrono::steady_clock::duration)> tick;
  std::function<void(std::string_view)> desync;
  std::function<void(bool)> block;
  std::function<void(const settings::ShortcutConfig&)> store;
};

class KeyboardScript {
 public:
  void play(const std::string& script, const ScriptTarget& to) {
    std::istringstream in(script);
    std::string step;
    while (in >> step) apply(step, to);
  }

 private:
  struct Modifier {
    std::uint16_t code;
    std::uint64_t bits;
  };
  static const std::map<std::string, Modifier>& modifiers() {
    using namespace tap::flags;
    static const std::map<std::string, Modifier> m{
        {"CL", {59, kControlLeft | kControl}},
        {"CR", {62, kControlRight | kControl}},
        {"AL", {58, kOptionLeft | kOption}},
        {"AR", {61, kOptionRight | kOption}},
        {"ML", {55, kCommandLeft | kCommand}},
        {"MR", {54, kCommandRight | kCommand}},
        {"SL", {56, kShiftLeft | kShift}},
        {"SR", {60, kShiftRight | kShift}},
        {"CAPS", {57, 0}},
    };
    return m;
  }
  static std::uint16_t ordinary_code(const std::string& name) {
    static const std::map<std::string, std::uint16_t> codes{{"a", 0}, {"k", 40}, {"space", 49}, {"x", 7}};
    return codes.at(name);
  }

  std::uint64_t flags() const {
    std::uint64_t word = 0;
    for (const auto& name : held_) word |= modifiers().at(name).bits;
    return word;
  }

  void deliver(const tap::RawEvent& raw, const ScriptTarget& to) {
    if (auto e = tap::convert(raw)) to.event(*e, tap::modifiers_from_flags(raw.flags));
  }

  void key(const std::string& name, bool down, bool lost, const ScriptTarget& to) {
    tap::RawEvent raw;
    if (auto m = modifiers().find(name); m != modifiers().end()) {
      if (down) {
        held_.insert(name);
      } else {
        held_.erase(name);
      }
      raw.type = static_cast<std::uint32_t>(tap::EventType::FlagsChanged);
      raw.keycode = m->second.code;
    } else {
      raw.type = static_cast<std::uint32_t>(down ? tap::EventType::KeyDown : tap::EventType::KeyUp);
      raw.keycode = ordinary_code(name);
    }
    raw.flags = flags();
    if (!lost) deliver(raw, to);
  }

  void pointer(tap::EventType type, const ScriptTarget& to) {
    deliver({.type = static_cast<std::uint32_t>(type), .flags = flags(), .axis1_delta = -1}, to);
  }

  void apply(const std::string& step, const ScriptTarget& to) {
    using tap::EventType;
    if (step == "click") {
      pointer(EventType::LeftMouseDown, to);
      pointer(EventType::LeftMouseUp, to);
    } else if (step == "+btn") {
      pointer(EventType::LeftMouseDown, to);
    } else if (step == "-btn") {
      pointer(EventType::LeftMouseUp, to);
    } else if (step == "scroll") {
      pointer(EventType::ScrollWheel, to);
    } else if (step == "tick") {
      to.tick(std::chrono::milliseconds(500));
    } else if (step.starts_with("wait:")) {
      to.tick(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(std::stod(step.substr(5)))));
    } else if (step == "desync") {
      to.desync("test");
    } else if (step == "block" || step == "unblock") {
      to.block(step == "block");
    } else if (step.starts_with("store:")) {
      to.store(shortcut(step.substr(6)));
    } else if (step[0] == '~') {
      key(step.substr(2), step[1] == '+', true, to);
    } else {
      key(step.substr(1), step[0] == '+', false, to);
    }
  }

  std::set<std::string> held_;
};

}  // namespace zarn::keyboard_monitor::testing
