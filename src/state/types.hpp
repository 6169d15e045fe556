#pragma once

// The small records that several subsystems exchange with the front end.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/read.hpp"
#include "base/json/write.hpp"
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

json::Value write_json(const AudioDevice& device);
json::Result<AudioDevice> read_json(const json::Value& v, json::Tag<AudioDevice>);

// The one enumeration of punctuation styles lives with the transcription settings.
using PunctuationStyle = worker_settings::PunctuationStyle;

// "full" or "light"; also the one-member object form {"full": null}. Anything else is the
// reader's unknown-variant error naming both.
json::Value write_punctuation_style(PunctuationStyle style);
json::Result<PunctuationStyle> read_punctuation_style(const json::Value& v);
// A null is none; an absent member is the containing record's concern (it gives none too).
json::Value write_optional_punctuation_style(const std::optional<PunctuationStyle>& style);
json::Result<std::optional<PunctuationStyle>> read_optional_punctuation_style(const json::Value& v);

// The application window's saved position and size, in logical units.
struct WindowBounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  friend bool operator==(const WindowBounds&, const WindowBounds&) = default;
};

json::Value write_json(const WindowBounds& bounds);
// An object (unknown members skipped; missing or repeated ones refused) or an array of four
// numbers in member order.
json::Result<WindowBounds> read_json(const json::Value& v, json::Tag<WindowBounds>);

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

json::Value write_json(const StreamingResult& result);
json::Result<StreamingResult> read_json(const json::Value& v, json::Tag<StreamingResult>);

// The typed descriptions of these records for the front end's generated bindings.
struct MemberDescription {
  const char* name;
  const char* type;
  bool optional;
  const char* doc;  // empty when the member has none
};
struct TypeDescription {
  const char* name;
  std::vector<MemberDescription> members;  // empty for an enumeration
  std::vector<const char*> variants;       // empty for a record
};
const std::vector<TypeDescription>& shared_type_descriptions();

}  // namespace zarn::types
