/*
 * Copies rows of the older meeting_upload_queue table into meeting_jobs. The queue is read
 * completely into memory first; then each row gets a session id, is skipped if its job is already
 * there, and is inserted with a state, idempotency keys and, where one can be built, a transcript
 * result. Session ids are derived without randomness, so a repeated import recognises the rows it
 * has already taken.
 */
#include "meeting_jobs/import.hpp"

#include <fmt/format.h>

#include <vector>

#include "base/json/parse.hpp"
#include "base/json/write.hpp"
#include "base/text/white_space.hpp"
#include "meeting_jobs/store.hpp"

namespace zarn::meeting_jobs {

namespace {

// One queue row in memory. Only the id is required; a missing attempt count becomes 0, and the
// optional texts keep NULL apart from an empty string.
struct RendererQueueRow {
  std::string id;
  std::int64_t attempt_count = 0;
  std::int64_t created_at = 0;
  std::optional<std::string> existing_transcription_id;
  std::optional<std::string> idempotency_key;
  std::optional<std::string> meeting_session_id;
  std::optional<std::string> mic_audio_path;
  std::optional<std::string> note_id;
  std::optional<std::string> system_audio_path;
  std::optional<std::string> title;
  std::optional<std::string> transcription_data_json;
  std::optional<std::string> transcription_request_json;
  std::optional<std::string> update_idempotency_key;
  std::optional<std::string> workspace_id;
};

// `now` stands in for a missing creation time.
db::DbResult<RendererQueueRow> read_queue_row(const db::Statement& s, std::int64_t now) {
  RendererQueueRow row;
  row.id = TRY(s.text(0));
  row.attempt_count = TRY(s.opt_int64(1)).value_or(0);
  row.created_at = TRY(s.opt_int64(2)).value_or(now);
  // The order must match the SELECT in import_renderer_queue from column 3 on: texts[0] takes
  // column 3, existing_transcription_id, and texts[10] takes column 13, workspace_id. A column
  // added in one place has to be added in the other, and in the loop's count.
  std::optional<std::string>* texts[] = {&row.existing_transcription_id,
                                         &row.idempotency_key,
                                         &row.meeting_session_id,
                                         &row.mic_audio_path,
                                         &row.note_id,
                                         &row.system_audio_path,
                                         &row.title,
                                         &row.transcription_data_json,
                                         &row.transcription_request_json,
                                         &row.update_idempotency_key,
                                         &row.workspace_id};
  for (int i = 0; i < 11; ++i) *texts[i] = TRY(s.opt_text(3 + i));
  return row;
}

// A failed check counts as "not found".
bool found(db::Connection& conn, const char* sql, const std::string& value) {
  auto stmt = conn.prepare(sql);
  // Because a failure reads as "not found", the import goes on to its insert, where ON CONFLICT
  // still keeps a session from getting a second row.
  if (!stmt || !stmt->bind(1, value)) return false;
  auto row = stmt->step();
  return row && *row;
}

bool usable(std::string_view s) { return !text::is_blank(s); }

// Accepts only numbers the parser holds as unsigned: a negative number, or a number written as a
// string, gives none.
std::optional<std::uint64_t> non_negative_integer(const json::Value* value) {
  if (value == nullptr || !value->is_number() || value->number_kind() != json::Value::NumberKind::Unsigned) {
    return std::nullopt;
  }
  return value->as_u64();
}

// The pointer leads into `value`, so it is valid only as long as the parsed document is.
const std::string* usable_string(const json::Value* value) {
  if (value == nullptr || !value->is_string() || !usable(value->as_string())) return nullptr;
  return &value->as_string();
}

}  // namespace

// Builds the id from the row id alone when that has a letter or digit. "Row-42!" becomes
// "row_42_", is trimmed to "row_42" and gives "meet_imported_row_42".
std::string synthesized_import_session_id(std::string_view row_id,
                                          const std::optional<std::string>& mic_path) {
  std::string cleaned;
  for (unsigned char c : row_id) {
    if (c >= 'A' && c <= 'Z') {
      cleaned.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') {
      cleaned.push_back(static_cast<char>(c));
    } else if (c < 0x80 || (c & 0xC0) == 0xC0) {
      // One "_" per character: a multi-byte character counts once, at its lead byte.
      cleaned.push_back('_');
    }
  }
  // Nothing but "_" (or an empty id) leaves no usable name, and the hash below takes over.
  const auto first = cleaned.find_first_not_of('_');
  if (first != std::string::npos) {
    const auto last = cleaned.find_last_not_of('_');
    return "meet_imported_" + cleaned.substr(first, last - first + 1);
  }
  // 64-bit FNV-1a over the bytes of the microphone path; the unsigned product wraps by design.
  // Without a path, or with an empty one, the start value itself is printed:
  // meet_imported_cbf29ce484222325.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  if (mic_path) {
    for (unsigned char c : *mic_path) {
      hash ^= c;
      hash *= 0x100000001b3ULL;
    }
  }
  return fmt::format("meet_imported_{:x}", hash);
}

std::optional<std::string> success_transcription_result_json(std::string_view transcription_data) {
  // A repeated member keeps its later value: the import takes what it can of an older record
  // instead of dropping its transcript.
  auto source = json::parse_payload(transcription_data);
  // Anything but an object with status "SUCCESS" and a non-blank combined transcript gives none,
  // and the import then stores NULL as the result.
  if (!source || !source->is_object()) return std::nullopt;
  const json::Value* status = source->find("status");
  if (status == nullptr || !status->is_string() || status->as_string() != "SUCCESS") return std::nullopt;
  const std::string* transcript = usable_string(source->find("combinedTranscript"));
  if (transcript == nullptr) return std::nullopt;

  // Members in byte order of their names, the form the runner keeps its built transcript in.
  json::Value result = json::Value::object();
  result.push("combinedTranscript", json::Value(*transcript));
  // Duration and the two single-track transcripts are left out when unusable, while segments and
  // wordCount are always written.
  if (auto duration = non_negative_integer(source->find("duration")))
    result.push("duration", json::Value(*duration));
  if (const std::string* mic = usable_string(source->find("micTranscript"))) {
    result.push("micTranscript", json::Value(*mic));
  }
  // Taken over as it is, whatever its type; only a missing member becomes an empty array.
  const json::Value* segments = source->find("segments");
  result.push("segments", segments != nullptr ? *segments : json::Value::array());
  if (const std::string* system = usable_string(source->find("systemTranscript"))) {
    result.push("systemTranscript", json::Value(*system));
  }
  // A missing or unusable count is worked out from the text: "hello big world" gives 3. A stored 0
  // is kept, since it is a valid count.
  const auto words = non_negative_integer(source->find("wordCount"));
  result.push("wordCount", json::Value(words.value_or(text::count_white_space_separated(*transcript))));
  return json::dump(result);
}

Result<std::int64_t> JobStore::import_renderer_queue() const {
  auto conn = TRY(open_connection());
  {
    // A missing queue table is the normal case once there is nothing old to import, so it gives 0
    // and no error; a failed probe is treated alike.
    auto probe =
        conn.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'meeting_upload_queue'");
    if (!probe) return 0;
    auto row = probe->step();
    if (!row || !*row) return 0;
  }

  // Collected before the first insert, so the read statement is closed by the time meeting_jobs is
  // written, and a row that cannot be decoded stops the import before it has written anything.
  std::vector<RendererQueueRow> rows;
  {
    auto stmt = conn.prepare(
        "SELECT id, attempt_count, created_at, existing_transcription_id, idempotency_key, "
        "meeting_session_id, "
        "mic_audio_path, note_id, system_audio_path, title, transcription_data_json, "
        "transcription_request_json, "
        "update_idempotency_key, workspace_id FROM meeting_upload_queue");
    if (!stmt) return std::unexpected("Failed to prepare meeting_upload_queue read: " + stmt.error().text());
    // Only chooses the error text: a failure on the first step is a failed read, a later one a
    // failed collect.
    bool first = true;
    for (;;) {
      auto row = stmt->step();
      if (!row) {
        return std::unexpected((first ? "Failed to read meeting_upload_queue rows: "
                                      : "Failed to collect meeting_upload_queue rows: ") +
                               row.error().text());
      }
      first = false;
      if (!*row) break;
      auto decoded = read_queue_row(*stmt, now_ms());
      if (!decoded)
        return std::unexpected("Failed to collect meeting_upload_queue rows: " + decoded.error().text());
      rows.push_back(std::move(*decoded));
    }
  }

  std::int64_t imported = 0;
  for (const auto& row : rows) {
    std::string session_id;
    // A stored session id is used unchanged, and the microphone path is then not compared.
    if (is_usable_text(row.meeting_session_id)) {
      session_id = *row.meeting_session_id;
    } else {
      // With no session id, a job that already has this microphone path is taken to be the same
      // recording.
      if (is_usable_text(row.mic_audio_path) &&
          found(conn, "SELECT 1 FROM meeting_jobs WHERE mic_path = ?1", *row.mic_audio_path)) {
        continue;
      }
      session_id = synthesized_import_session_id(row.id, row.mic_audio_path);
    }
    // This also catches a queue row whose id equals that of one inserted earlier in this loop.
    if (found(conn, "SELECT 1 FROM meeting_jobs WHERE session_id = ?1", session_id)) continue;

    // A row without a workspace starts in the waiting state; its transcript, if any, is still
    // imported.
    const char* state = is_usable_text(row.workspace_id) ? "persisted" : "waiting_workspace";
    // Existing keys are carried over. A missing one is derived from the session id, so it is the
    // same on each run: session "meet_a" gives "req_meeting_upload_meet_a".
    const std::string upload_key =
        is_usable_text(row.idempotency_key) ? *row.idempotency_key : "req_meeting_upload_" + session_id;
    const std::string update_key = is_usable_text(row.update_idempotency_key)
                                       ? *row.update_idempotency_key
                                       : "req_meeting_update_" + session_id;
    const std::optional<std::string> result =
        is_usable_text(row.transcription_data_json)
            ? success_transcription_result_json(*row.transcription_data_json)
            : std::nullopt;
    // The fifteen arguments bind by position to ?1 to ?15. The creation time and attempt count
    // come from the queue row, updated_at is the time of import, and step_error and next_retry_at
    // start as NULL, so no old back-off is carried over.
    auto inserted = conn.execute(
        "INSERT INTO meeting_jobs (session_id, state, created_at, updated_at, step_error, attempt_count, "
        "next_retry_at, note_id, workspace_id, title, mic_path, system_path, realtime_transcript_json, "
        "transcription_request_json, transcription_id, transcription_result_json, upload_idempotency_key, "
        "update_idempotency_key, origin) VALUES (?1, ?2, ?3, ?4, NULL, ?5, NULL, ?6, ?7, ?8, ?9, ?10, NULL, "
        "?11, "
        "?12, ?13, ?14, ?15, 'imported') ON CONFLICT(session_id) DO NOTHING",
        session_id, state, row.created_at, now_ms(), row.attempt_count, row.note_id, row.workspace_id,
        row.title, row.mic_audio_path, row.system_audio_path, row.transcription_request_json,
        row.existing_transcription_id, result, upload_key, update_key);
    if (!inserted)
      return std::unexpected("Failed to import meeting_upload_queue row: " + inserted.error().text());
    ++imported;
  }
  return imported;
}

}  // namespace zarn::meeting_jobs
