/*
 * Loads one job's full row by session identifier and decodes it into a MeetingJobFull. The query
 * selects kFullColumns and the decoder reads by position, so the two must change together. A
 * missing row is an empty optional, while a database or decoding failure is an error.
 */
#include "meeting_jobs/records.hpp"

#include <array>

#include "meeting_jobs/store.hpp"

namespace zarn::meeting_jobs {

db::DbResult<MeetingJobFull> full_from_row(const db::Statement& row) {
  MeetingJobFull full;
  full.state = MeetingJobState::from_db_str(TRY(row.text(1)));
  full.session_id = TRY(row.text(0));
  full.attempt_count = TRY(row.int64(2));
  full.next_retry_at = TRY(row.opt_int64(3));

  // Entry i receives column 4 + i of kFullColumns, after the four columns read above: note_id is
  // column 4, stereo_path (i = 19) column 23. The entries share one type, so a swapped pair would
  // still compile and put values in the wrong fields.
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
  for (std::size_t i = 0; i < texts.size(); ++i) *texts[i] = TRY(row.opt_text(static_cast<int>(4 + i)));
  return full;
}

namespace {

db::DbResult<std::optional<MeetingJobFull>> query_full(db::Connection& conn, const std::string& session_id) {
  auto stmt =
      TRY(conn.prepare(std::string("SELECT ") + kFullColumns + " FROM meeting_jobs WHERE session_id = ?1"));
  TRY(stmt.bind(1, session_id));
  // No row means no such job, which the caller gets as success with nothing in it.
  if (!TRY(stmt.step())) return std::optional<MeetingJobFull>{};
  return std::optional<MeetingJobFull>(TRY(full_from_row(stmt)));
}

}  // namespace

Result<std::optional<MeetingJobFull>> JobStore::load_full_job(const std::string& session_id) const {
  auto conn = TRY(open_connection());
  auto full = query_full(conn, session_id);
  if (!full) return std::unexpected("Failed to load meeting_job record: " + full.error().text());
  return std::move(*full);
}

}  // namespace zarn::meeting_jobs
