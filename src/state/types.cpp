/*
 * Converts the shared records to and from JSON and describes some of them as data. Writers build
 * an object key by key; readers fill a fresh record through a struct reader and pass its error on
 * when the read fails. The punctuation style travels as a word, with null for no style. Key names
 * are spelled out separately in writer, reader and description, so a rename has to reach each of
 * them.
 */
#include "state/types.hpp"

#include <array>
#include <utility>

namespace zarn::types {
namespace {

// The words the reader matches against. The writer and the description list spell the same words
// themselves, so a new style has to be added there too.
constexpr std::array<std::pair<std::string_view, PunctuationStyle>, 2> kStyles{{
    {"full", PunctuationStyle::full},
    {"light", PunctuationStyle::light},
}};

}  // namespace

json::Value write_json(const AudioDevice& device) {
  json::Value out = json::Value::object();
  out.push("id", json::Value(device.id));
  out.push("name", json::Value(device.name));
  out.push("isDefault", json::Value(device.isDefault));
  return out;
}

json::Result<AudioDevice> read_json(const json::Value& v, json::Tag<AudioDevice>) {
  AudioDevice out;
  // The reader fills the local record in place; on failure that record is dropped, so a caller
  // never receives a half-filled one.
  auto ok = json::StructReader("AudioDevice")
                .field("id", out.id)
                .field("name", out.name)
                .field("isDefault", out.isDefault)
                .read(v);
  if (!ok) return std::unexpected(std::move(ok.error()));
  return out;
}

json::Value write_punctuation_style(PunctuationStyle style) {
  // Everything other than full goes out as "light", so a further style would need its own branch
  // here.
  return json::Value(style == PunctuationStyle::full ? "full" : "light");
}

json::Result<PunctuationStyle> read_punctuation_style(const json::Value& v) {
  return json::read_enum(v, kStyles);
}

json::Value write_optional_punctuation_style(const std::optional<PunctuationStyle>& style) {
  return style ? write_punctuation_style(*style) : json::Value();
}

json::Result<std::optional<PunctuationStyle>> read_optional_punctuation_style(const json::Value& v) {
  // Null has to be caught first, because the style table has no entry for it. Null gives an empty
  // optional, "light" a filled one, and an error from the style reader is passed on.
  if (v.is_null()) return std::optional<PunctuationStyle>{};
  auto style = read_punctuation_style(v);
  if (!style) return std::unexpected(std::move(style.error()));
  return std::optional<PunctuationStyle>(*style);
}

json::Value write_json(const WindowBounds& bounds) {
  json::Value out = json::Value::object();
  out.push("x", json::Value(bounds.x));
  out.push("y", json::Value(bounds.y));
  out.push("width", json::Value(bounds.width));
  out.push("height", json::Value(bounds.height));
  return out;
}

json::Result<WindowBounds> read_json(const json::Value& v, json::Tag<WindowBounds>) {
  WindowBounds out;
  auto ok = json::StructReader("WindowBounds")
                .field("x", out.x)
                .field("y", out.y)
                .field("width", out.width)
                .field("height", out.height)
                .read(v);
  if (!ok) return std::unexpected(std::move(ok.error()));
  return out;
}

json::Value write_json(const StreamingResult& result) {
  json::Value out = json::Value::object();
  out.push("text", json::Value(result.text));
  // Each key is pushed even when its field is empty, so the object has the same seven keys for
  // every result.
  out.push("audioPath", json::to_value(result.audioPath));
  out.push("audioSaveId", json::to_value(result.audioSaveId));
  out.push("durationMs", json::to_value(result.durationMs));
  out.push("peakLevel", json::to_value(result.peakLevel));
  out.push("editInstruction", json::to_value(result.editInstruction));
  out.push("editApplied", json::to_value(result.editApplied));
  return out;
}

json::Result<StreamingResult> read_json(const json::Value& v, json::Tag<StreamingResult>) {
  StreamingResult out;
  auto ok = json::StructReader("StreamingResult")
                .field("text", out.text)
                .field("audioPath", out.audioPath)
                .field("audioSaveId", out.audioSaveId)
                .field("durationMs", out.durationMs)
                .field("peakLevel", out.peakLevel)
                .field("editInstruction", out.editInstruction)
                .field("editApplied", out.editApplied)
                .read(v);
  if (!ok) return std::unexpected(std::move(ok.error()));
  return out;
}

const std::vector<TypeDescription>& shared_type_descriptions() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid; the language makes that first build thread-safe. An entry holds a name, its fields and
  // its words: a record leaves the words empty, an enum the fields. The flag in a field is true
  // for those that may be absent, such as "durationMs".
  static const std::vector<TypeDescription> kTypes{
      {"AudioDevice",
       {{"id", "string", false, ""}, {"name", "string", false, ""}, {"isDefault", "boolean", false, ""}},
       {}},
      {"PunctuationStyle", {}, {"full", "light"}},
      {"StreamingResult",
       {{"text", "string", false, ""},
        {"audioPath", "string", true, ""},
        {"audioSaveId", "string", true, ""},
        {"durationMs", "u64", true, ""},
        {"peakLevel", "f32", true, "Peak audio level (0.0-1.0) for detecting silent/broken microphones"},
        {"editInstruction", "string", true,
         "Edit mode: the spoken instruction, transcribed; none for dictation"},
        {"editApplied", "boolean", true,
         "Edit mode: whether the replacement reached the selection; none for dictation"}},
       {}},
  };
  return kTypes;
}

}  // namespace zarn::types
