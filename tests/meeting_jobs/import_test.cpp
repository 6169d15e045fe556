/*
 * Checks the import that turns rows of the older meeting_upload_queue table into meeting jobs, and
 * two helpers: one makes a session id for a row without one, the other reduces a transcription
 * record to the fields worth keeping. The fixture creates the older table itself, and the tests
 * insert rows as SQL, run the import and read the jobs back by session id. The import leaves the
 * queue as it was, so running it again relies on recognising the jobs it already made.
 */
#include "meeting_jobs/import.hpp"

#include <gtest/gtest.h>

#include "meeting_jobs/job_fixture.hpp"

namespace zarn::meeting_jobs {
namespace {

using testing::StoreFixture;

class Import : public StoreFixture {
 protected:
  // The columns carry no NOT NULL, so a test can insert just the ones it is about and leave the
  // rest NULL.
  void SetUp() override {
    StoreFixture::SetUp();
    exec(
        "CREATE TABLE meeting_upload_queue (id TEXT PRIMARY KEY, attempt_count INTEGER, created_at INTEGER, "
        "existing_transcription_id TEXT, idempotency_key TEXT, meeting_session_id TEXT, mic_audio_path TEXT, "
        "note_id TEXT, system_audio_path TEXT, title TEXT, transcription_data_json TEXT, "
        "transcription_request_json TEXT, update_idempotency_key TEXT, workspace_id TEXT)");
  }
  void queue(const std::string& columns, const std::string& values) {
    exec("INSERT INTO meeting_upload_queue (" + columns + ") VALUES (" + values + ")");
  }
};

using ImportNoTable = StoreFixture;

// Uses the plain store fixture, which has no older table. Its absence counts as zero rows, not as
// an SQL error.
TEST_F(ImportNoTable, a_database_without_the_older_queue_imports_nothing) {
  auto count = store().import_renderer_queue();
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 0);
}

TEST_F(Import, rows_become_jobs_once_with_their_keys_states_and_counts) {
  queue(
      "id, attempt_count, created_at, meeting_session_id, mic_audio_path, workspace_id, note_id, title, "
      "existing_transcription_id, idempotency_key",
      "'r1', 2, 500, 'meet_a', '/m/a.opus', 'w1', 'n1', 'T', 'tr_1', 'key_up'");
  // A workspace of blanks counts as none, so the job waits for one, yet the blanks are stored as
  // they were.
  queue("id, workspace_id", "'Abc-12', '  '");
  queue("id", "'---'");
  auto count = store().import_renderer_queue();
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 3);

  EXPECT_EQ(value("meet_a", "state"), "'persisted'");
  EXPECT_EQ(value("meet_a", "attempt_count"), "2");
  EXPECT_EQ(value("meet_a", "created_at"), "500");
  // The queue's creation time is kept, while the update time is that of the import. A row without
  // a creation time gets the import's time there too.
  EXPECT_EQ(value("meet_a", "updated_at"), std::to_string(kStart));
  EXPECT_EQ(value("meet_a", "transcription_id"), "'tr_1'");
  EXPECT_EQ(value("meet_a", "upload_idempotency_key"), "'key_up'");
  // The row had no update key, so one is formed from the session id; the upload key it did have is
  // kept.
  EXPECT_EQ(value("meet_a", "update_idempotency_key"), "'req_meeting_update_meet_a'");
  EXPECT_EQ(value("meet_a", "origin"), "'imported'");

  EXPECT_EQ(value("meet_imported_abc_12", "state"), "'waiting_workspace'");
  EXPECT_EQ(value("meet_imported_abc_12", "workspace_id"), "'  '");
  EXPECT_EQ(value("meet_imported_abc_12", "created_at"), std::to_string(kStart));
  EXPECT_EQ(value("meet_imported_abc_12", "attempt_count"), "0");
  EXPECT_EQ(value("meet_imported_cbf29ce484222325", "state"), "'waiting_workspace'");

  auto again = store().import_renderer_queue();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0);
  // Counts the older rows over a second connection. All three are still there, so the zero above
  // comes from recognising the jobs and not from an emptied queue.
  auto untouched = db::open_connection(dir());
  auto stmt = untouched->prepare("SELECT count(*) FROM meeting_upload_queue");
  ASSERT_TRUE(stmt && *stmt->step());
  EXPECT_EQ(*stmt->int64(0), 3);
}

// The first row matches by session id. The second has a blank one and would get a made-up id, but
// its microphone path already belongs to meet_other, so the same recording does not become two
// jobs.
TEST_F(Import, rows_already_known_by_session_or_microphone_path_are_skipped) {
  add_job("meet_known", "uploading");
  add_job("meet_other", "persisted");
  exec("UPDATE meeting_jobs SET mic_path = '/m/known.opus' WHERE session_id = 'meet_other'");
  queue("id, meeting_session_id", "'r1', 'meet_known'");
  queue("id, meeting_session_id, mic_audio_path", "'r2', '  ', '/m/known.opus'");
  auto count = store().import_renderer_queue();
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 0);
  EXPECT_EQ(value("meet_known", "state"), "'uploading'");
}

TEST_F(Import, a_row_that_cannot_be_read_imports_nothing) {
  queue("id, workspace_id", "'r1', 'w'");
  // SQLite keeps text that is not a number as text even in an INTEGER column, so the insert works
  // and the failure comes when the import reads the value.
  queue("id, attempt_count", "'r2', 'many'");
  auto count = store().import_renderer_queue();
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error(),
            "Failed to collect meeting_upload_queue rows: Invalid column type Text at index: 1, name: "
            "attempt_count");
  // The first row was readable and still has no job: one bad row stops the whole import.
  EXPECT_EQ(value("meet_imported_r1", "state"), "<no row>");
}

// Letters turn to lower case, runs of other characters become one underscore, and underscores at
// the ends are dropped.
TEST(SynthesizedId, the_row_id_is_cleaned_or_the_microphone_path_is_hashed) {
  EXPECT_EQ(synthesized_import_session_id("Abc-12", std::nullopt), "meet_imported_abc_12");
  EXPECT_EQ(synthesized_import_session_id("__x__", std::nullopt), "meet_imported_x");
  // The accented letter is two bytes in UTF-8 but gives one underscore. The literal is split
  // because the hex escape would otherwise take the "b" as a further digit.
  EXPECT_EQ(synthesized_import_session_id("a\xc3\xa9"
                                          "b",
                                          std::nullopt),
            "meet_imported_a_b");
  // Nothing is left of "---" after cleaning and there is no path to hash, so the result is the
  // FNV-1a starting value, the hash of empty input.
  EXPECT_EQ(synthesized_import_session_id("---", std::nullopt), "meet_imported_cbf29ce484222325");
  // FNV-1a of "a".
  EXPECT_EQ(synthesized_import_session_id("", std::string("a")), "meet_imported_af63dc4c8601ec8c");
}

// An empty result means the record is rejected. The name becomes part of the test's name, so it
// may hold letters, digits and underscores.
struct ResultCase {
  const char* name;
  const char* data;
  std::optional<std::string> result;
};

class SuccessResult : public ::testing::TestWithParam<ResultCase> {};

TEST_P(SuccessResult, keeps_only_successful_records_in_sorted_compact_form) {
  EXPECT_EQ(success_transcription_result_json(GetParam().data), GetParam().result);
}

// The status must be exactly "SUCCESS" and the transcript must not be blank. A whole wordCount is
// trusted, such as 7 for "a", while 12.5 is replaced by counting "a b c", which gives 3. A
// fractional duration, a blank track transcript and the unknown key are dropped, and missing
// segments become an empty array.
INSTANTIATE_TEST_SUITE_P(
    Cases, SuccessResult,
    ::testing::Values(
        ResultCase{"not_json", "{", std::nullopt}, ResultCase{"not_object", "[1]", std::nullopt},
        ResultCase{"lower_case_status", R"({"status":"success","combinedTranscript":"hi"})", std::nullopt},
        ResultCase{"blank_transcript", R"({"status":"SUCCESS","combinedTranscript":"  "})", std::nullopt},
        ResultCase{"minimal", R"({"status":"SUCCESS","combinedTranscript":" hello  world "})",
                   R"({"combinedTranscript":" hello  world ","segments":[],"wordCount":2})"},
        ResultCase{"unicode_spaces_separate_words",
                   "{\"status\":\"SUCCESS\",\"combinedTranscript\":\"a\u00a0b\u3000c\"}",
                   "{\"combinedTranscript\":\"a\u00a0b\u3000c\",\"segments\":[],\"wordCount\":3}"},
        ResultCase{"fractional_word_count_recomputed",
                   R"({"status":"SUCCESS","combinedTranscript":"a b c","wordCount":12.5,"duration":3600})",
                   R"({"combinedTranscript":"a b c","duration":3600,"segments":[],"wordCount":3})"},
        ResultCase{"fractional_duration_dropped",
                   R"({"status":"SUCCESS","combinedTranscript":"a","wordCount":7,"duration":3600.5,)"
                   R"("segments":{"x":1},"micTranscript":"m","systemTranscript":" ","other":1})",
                   R"({"combinedTranscript":"a","micTranscript":"m","segments":{"x":1},"wordCount":7})"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zarn::meeting_jobs
