#pragma once

#include "base/json/event.hpp"
#include "state/app_state.hpp"

namespace zarn::state {

// "floating-bar-display-changed", to the floating bar ("main"): its display record after a change.
struct FloatingBarDisplayChangedEvent {
  FloatingBarDisplay display;
};
constexpr auto describe_event(json::Tag<FloatingBarDisplayChangedEvent>) {
  return json::event("floating-bar-display-changed", &FloatingBarDisplayChangedEvent::display)
      .to_window("main")
      .doc("The floating bar's style or notch width changed.");
}

}  // namespace zarn::state
