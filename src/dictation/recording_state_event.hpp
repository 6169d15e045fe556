#pragma once

#include "base/json/event.hpp"

namespace zarn::dictation {

// "recording-state", to every window: false after a take failed to start, so the pages that
// asked for it go back to idle.
struct RecordingStateEvent {
  bool recording = false;
};
constexpr auto describe_event(json::Tag<RecordingStateEvent>) {
  return json::event("recording-state", &RecordingStateEvent::recording)
      .doc("Whether a take is recording; the back end sends false after a failed start.");
}

}  // namespace zarn::dictation
