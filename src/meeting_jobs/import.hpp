#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarn::meeting_jobs {

// "meet_imported_" and the cleaned row id, or the FNV-1a hash of the microphone path when nothing
// of the id is left.
std::string synthesized_import_session_id(std::string_view row_id,
                                          const std::optional<std::string>& mic_path);

// The transcript result kept for a successful older transcription record, or none.
std::optional<std::string> success_transcription_result_json(std::string_view transcription_data);

}  // namespace zarn::meeting_jobs
