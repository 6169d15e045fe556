#pragma once

// The events the shell's set-up sends to the pages.

#include <string>

#include "base/json/event.hpp"
#include "base/json/record.hpp"

namespace zarn::setup {

// "app-focus-changed", to every window: the application window gained or lost the keyboard focus.
struct AppFocusEvent {
  bool focused = false;
};
constexpr auto describe_event(json::Tag<AppFocusEvent>) {
  return json::event("app-focus-changed", &AppFocusEvent::focused)
      .doc("The application window has the keyboard focus, or lost it.");
}

// "deep-link", to every window: the link's text as the system handed it over.
struct DeepLinkEvent {
  std::string url;
};
constexpr auto describe_event(json::Tag<DeepLinkEvent>) {
  return json::event("deep-link", &DeepLinkEvent::url).doc("A zarn:// link was opened.");
}

// "select-persona-style", to the application window: a writing style was picked in the tray
// menu.
struct PersonaStyleEvent {
  std::string persona_id;
};
constexpr auto describe(json::Tag<PersonaStyleEvent>) {
  return json::record<PersonaStyleEvent>("PersonaStyleEvent",
                                         json::field("personaId", &PersonaStyleEvent::persona_id));
}
constexpr auto describe_event(json::Tag<PersonaStyleEvent>) {
  return json::event<PersonaStyleEvent>("select-persona-style")
      .to_window("app")
      .doc("A writing style was picked in the tray menu.");
}

}  // namespace zarn::setup
