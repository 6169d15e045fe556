#pragma once

// The small records that several subsystems exchange with the front end.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/record.hpp"
#include "worker_settings/worker_settings.hpp"

namespace zarn::types {

// One input device. `id` is the device's name, "::" and the count of earlier devices that
// share that name.
struct AudioDevice {
  std::string id;
  std::string name;
  bool isDefault = false;

  friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

constexpr auto describe(json::Tag<AudioDevice>) {
  return json::record<AudioDevice>("AudioDevice", json::field("id", &AudioDevice::id),
                                   json::field("name", &AudioDevice::name),
                                   json::field("isDefault", &AudioDevice::isDefault));
}

// The one enumeration of punctuation styles lives with the transcription settings (described
// there: "full" or "light", also the one-member object form {"full": null}).
using PunctuationStyle = worker_settings::PunctuationStyle;

// The application window's saved position and size, in logical units.
struct WindowBounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  friend bool operator==(const WindowBounds&, const WindowBounds&) = default;
};

// Read from an object (unknown members skipped; missing or repeated ones refused) or an array of
// four numbers in member order.
constexpr auto describe(json::Tag<WindowBounds>) {
  return json::record<WindowBounds>(
      "WindowBounds", json::field("x", &WindowBounds::x), json::field("y", &WindowBounds::y),
      json::field("width", &WindowBounds::width), json::field("height", &WindowBounds::height));
}

// What `stop_recording` hands the front end. Every member is written; none as null.
struct StreamingResult {
  std::string text;
  std::optional<std::string> audioPath;
  std::optional<std::string> audioSaveId;
  std::optional<std::uint64_t> durationMs;
  std::optional<float> peakLevel;
  std::optional<std::string> editInstruction;
  std::optional<bool> editApplied;

  friend bool operator==(const StreamingResult&, const StreamingResult&) = default;
};

constexpr auto describe(json::Tag<StreamingResult>) {
  using R = StreamingResult;
  return json::record<R>(
      "StreamingResult", json::field("text", &R::text), json::field("audioPath", &R::audioPath),
      json::field("audioSaveId", &R::audioSaveId), json::field("durationMs", &R::durationMs),
      json::field("peakLevel", &R::peakLevel)
          .doc("Peak audio level (0.0-1.0) for detecting silent/broken microphones"),
      json::field("editInstruction", &R::editInstruction)
          .doc("Edit mode: the spoken instruction, transcribed; none for dictation"),
      json::field("editApplied", &R::editApplied)
          .doc("Edit mode: whether the replacement reached the selection; none for dictation"));
}

}  // namespace zarn::types
