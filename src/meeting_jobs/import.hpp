#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zarn::meeting_jobs {

// Turns the rows of the front end's older `meeting_upload_queue` into jobs, once each; the older
// table is only read. Returns the number of rows imported.
std::expected<std::int64_t, std::string> import_renderer_queue(const std::filesystem::path& app_data_dir);

// "meet_imported_" and the cleaned row id, or the FNV-1a hash of the microphone path when nothing
// of the id is left.
std::string synthesized_import_session_id(std::string_view row_id,
                                          const std::optional<std::string>& mic_path);

// The transcript result kept for a successful older transcription record, or none.
std::optional<std::string> success_transcription_result_json(std::string_view transcription_data);

}  // namespace zarn::meeting_jobs
