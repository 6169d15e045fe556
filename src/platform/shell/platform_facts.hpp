#pragma once

// What the pages ask of the platform they run on, handed to every document before its scripts
// run: whether meetings and the caret dot exist here, whether a page draws its own window
// buttons, and the words the texts use for the platform's keys and places.

#include <string>

#include "base/json/record.hpp"

namespace zarn::shell {

struct PlatformWords {
  std::string command = "Ctrl";  // the key the shortcuts name with "mod"
  std::string file_manager = "file manager";
  std::string system_settings = "Settings";
};

// The defaults are this desktop's answer: meetings and the caret dot exist, the window manager
// draws the managed windows' buttons.
struct PlatformFacts {
  bool is_mac = false;
  bool meetings_available = true;
  bool caret_dot_available = true;
  bool draws_window_buttons = false;
  PlatformWords words;
};

constexpr auto describe(json::Tag<PlatformWords>) {
  using W = PlatformWords;
  return json::record<W>("PlatformWords", json::field("command", &W::command),
                         json::field("fileManager", &W::file_manager),
                         json::field("systemSettings", &W::system_settings));
}

constexpr auto describe(json::Tag<PlatformFacts>) {
  using F = PlatformFacts;
  return json::record<F>("PlatformFacts", json::field("isMac", &F::is_mac),
                         json::field("meetingsAvailable", &F::meetings_available),
                         json::field("caretDotAvailable", &F::caret_dot_available),
                         json::field("drawsWindowButtons", &F::draws_window_buttons),
                         json::field("words", &F::words));
}

}  // namespace zarn::shell
