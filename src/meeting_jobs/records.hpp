#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/db/sqlite.hpp"
#include "meeting_jobs/state.hpp"

namespace zarn::meeting_jobs {

// The columns a job is created with and read back with alike: its identity and state, its retry
// schedule, the note it belongs to, its audio files, the transcription it asked for and the
// idempotency keys of its uploads.
struct MeetingJobColumns {
  std::string session_id;
  MeetingJobState state = MeetingJobState::Kind::Persisted;
  std::int64_t attempt_count = 0;
  std::optional<std::int64_t> next_retry_at;
  std::optional<std::string> note_id;
  std::optional<std::string> workspace_id;
  std::optional<std::string> title;
  std::optional<std::string> mic_path;
  std::optional<std::string> system_path;
  std::optional<std::string> stereo_path;
  std::optional<std::string> realtime_transcript_json;
  std::optional<std::string> transcription_request_json;
  std::optional<std::string> transcription_id;
  std::optional<std::string> upload_idempotency_key;
  std::optional<std::string> update_idempotency_key;
};

// What meeting storage hands in to create a job: the shared columns and those only an insert
// sets.
struct MeetingJobRecord : MeetingJobColumns {
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::string> step_error;
  std::string origin = "native";
};

// Everything the runner needs of one job, read with kFullColumns: the shared columns and what
// the runner itself journals (the transcription's result and the upload intents).
struct MeetingJobFull : MeetingJobColumns {
  std::optional<std::string> transcription_result_json;
  std::optional<std::string> mic_blob_url;
  std::optional<std::string> mic_upload_token;
  std::optional<std::string> system_blob_url;
  std::optional<std::string> system_upload_token;
  std::optional<std::string> mic_put_url;
  std::optional<std::string> mic_put_headers;
  std::optional<std::string> system_put_url;
  std::optional<std::string> system_put_headers;
  std::optional<std::string> stereo_blob_url;
  std::optional<std::string> stereo_upload_token;
  std::optional<std::string> stereo_put_url;
  std::optional<std::string> stereo_put_headers;
};

// The intents the runner journals in one statement; the stereo four are absent when no stereo
// intent was minted.
struct UploadIntents {
  std::string mic_blob_url;
  std::string mic_upload_token;
  std::string system_blob_url;
  std::string system_upload_token;
  std::string mic_put_url;
  std::string mic_put_headers;
  std::string system_put_url;
  std::string system_put_headers;
  std::optional<std::string> stereo_blob_url;
  std::optional<std::string> stereo_upload_token;
  std::optional<std::string> stereo_put_url;
  std::optional<std::string> stereo_put_headers;
};

inline constexpr const char* kFullColumns =
    "session_id, state, attempt_count, next_retry_at, note_id, workspace_id, title, mic_path, system_path, "
    "realtime_transcript_json, transcription_request_json, transcription_id, transcription_result_json, "
    "upload_idempotency_key, update_idempotency_key, mic_blob_url, mic_upload_token, system_blob_url, "
    "system_upload_token, mic_put_url, mic_put_headers, system_put_url, system_put_headers, stereo_path, "
    "stereo_blob_url, stereo_upload_token, stereo_put_url, stereo_put_headers";

// Decodes the current row of a kFullColumns query; a column of the wrong storage type fails the row.
db::DbResult<MeetingJobFull> full_from_row(const db::Statement& row);

}  // namespace zarn::meeting_jobs
