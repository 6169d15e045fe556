#pragma once

#include <optional>
#include <string_view>

#include "base/json/value.hpp"
#include "base/result/result.hpp"

namespace zarn::audio_devices {

// Where the audio modules send their events to the front end (every window). Called from audio
// and monitor threads, so an implementation must not block for long.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // `payload` none: an event without one (null).
  virtual Result<> emit(std::string_view event, std::optional<json::Value> payload) = 0;
};

}  // namespace zarn::audio_devices
