#include "meeting_jobs/records.hpp"

#include <array>

#include "base/db/db.hpp"

namespace zarn::meeting_jobs {

db::DbResult<MeetingJobFull> full_from_row(const db::Statement& row) {
  MeetingJobFull full;
  auto state = row.text(1);
  if (!state) return std::unexpected(state.error());
  full.state = MeetingJobState::from_db_str(*state);
  auto session = row.text(0);
  if (!session) return std::unexpected(session.error());
  full.session_id = std::move(*session);
  auto attempts = row.int64(2);
  if (!attempts) return std::unexpected(attempts.error());
  full.attempt_count = *attempts;
  auto retry = row.opt_int64(3);
  if (!retry) return std::unexpected(retry.error());
  full.next_retry_at = *retry;

  const std::array<std::optional<std::string>*, 24> texts{
      &full.note_id,
      &full.workspace_id,
      &full.title,
      &full.mic_path,
      &full.system_path,
      &full.realtime_transcript_json,
      &full.transcription_request_json,
      &full.transcription_id,
      &full.transcription_result_json,
      &full.upload_idempotency_key,
      &full.update_idempotency_key,
      &full.mic_blob_url,
      &full.mic_upload_token,
      &full.system_blob_url,
      &full.system_upload_token,
      &full.mic_put_url,
      &full.mic_put_headers,
      &full.system_put_url,
      &full.system_put_headers,
      &full.stereo_path,
      &full.stereo_blob_url,
      &full.stereo_upload_token,
      &full.stereo_put_url,
      &full.stereo_put_headers,
  };
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto value = row.opt_text(static_cast<int>(4 + i));
    if (!value) return std::unexpected(value.error());
    *texts[i] = std::move(*value);
  }
  return full;
}

std::expected<std::optional<MeetingJobFull>, std::string> load_full_job(
    const std::filesystem::path& app_data_dir, const std::string& session_id) {
  auto conn = db::open_connection(app_data_dir);
  if (!conn) return std::unexpected(conn.error());
  const auto fail = [](const db::DbError& e) {
    return std::unexpected("Failed to load meeting_job record: " + e.text());
  };
  auto stmt =
      conn->prepare(std::string("SELECT ") + kFullColumns + " FROM meeting_jobs WHERE session_id = ?1");
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind(1, session_id); !bound) return fail(bound.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<MeetingJobFull>{};
  auto full = full_from_row(*stmt);
  if (!full) return fail(full.error());
  return std::optional<MeetingJobFull>(std::move(*full));
}

}  // namespace zarn::meeting_jobs
