/*
 * Maps a meeting's recording configuration to the request its audio is transcribed with, and
 * writes the dictionary corrections as a JSON array.
 */
#include "meeting_types/transcription_request.hpp"

namespace zarn::meeting_types {

json::Value write_stored_corrections(const std::vector<llm::DictionaryCorrection>& corrections) {
  json::Value out = json::Value::array();
  for (const auto& c : corrections) {
    json::Value one = json::Value::object();
    one.push("correctSpelling", json::Value(c.correctSpelling));
    one.push("soundsLike", json::Value(c.soundsLike));
    out.push_back(std::move(one));
  }
  return out;
}

TranscriptionRequest transcription_request_for(const MeetingRecordingConfig& config) {
  // `value_or` fills in English only for a missing language; one that is set but empty is kept.
  return {.settings = dictation_settings(config),
          .language = config.language.value_or("en"),
          .online_model_id = config.online_model_id,
          .owner_identity = config.owner_identity};
}

}  // namespace zarn::meeting_types
