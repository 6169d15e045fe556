#pragma once

#include "base/json/event.hpp"
#include "base/result/result.hpp"

namespace zarn::audio_devices {

// Where the audio modules send their events to the front end (every window). Called from audio
// and monitor threads, so an implementation must not block for long.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual Result<> emit(json::EventMessage event) = 0;
};

}  // namespace zarn::audio_devices
