/*
 * Exercises how a job row enters the store, is marked deleted and is revived by a retry. The tests
 * plant rows through the fixture's add_job and raw SQL, call the store, then check the outcome
 * twice: in the returned value and by reading the columns back over a separate connection. That a
 * row was left alone is shown by comparing two row_dump strings, one taken before the call and one
 * after. The retry rules are laid out as a table of cases, with absent and claimed jobs tested
 * apart from it.
 */
#include "meeting_jobs/lifecycle.hpp"

#include <gtest/gtest.h>

#include "meeting_jobs/claims.hpp"
#include "meeting_jobs/job_fixture.hpp"

namespace zarn::meeting_jobs {
namespace {

using Kind = MeetingJobState::Kind;
using testing::StoreFixture;

MeetingJobRecord record(const std::string& id) {
  MeetingJobRecord r;
  r.session_id = id;
  r.state = Kind::Persisted;
  // Both times lie far from the fixture clock's start of 1,700,000,000,000, so a created_at of 10
  // read back shows that the record's own time was stored and not the clock's.
  r.created_at = 10;
  r.updated_at = 11;
  r.workspace_id = "w1";
  r.title = "Standup";
  r.mic_path = "/a/mic.opus";
  r.system_path = "/a/sys.opus";
  r.stereo_path = "/a/st.opus";
  r.transcription_request_json = "{}";
  r.origin = "manifest";
  return r;
}

using Insert = StoreFixture;

TEST_F(Insert, a_record_is_inserted_once_and_a_second_insert_changes_nothing) {
  auto first = store().insert_job_if_absent(record("meet_i"));
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(*first);
  EXPECT_EQ((*first)->state, "persisted");
  EXPECT_EQ((*first)->created_at, 10);
  EXPECT_EQ(value("meet_i", "origin"), "'manifest'");
  EXPECT_EQ(value("meet_i", "stereo_path"), "'/a/st.opus'");
  const std::string before = row_dump("meet_i");

  // Same id with another title and state, so an insert that overwrote the row would show up in the
  // dump.
  auto changed = record("meet_i");
  changed.title = "Other";
  changed.state = Kind::Failed;
  auto second = store().insert_job_if_absent(changed);
  ASSERT_TRUE(second) << second.error();
  // An id already present is a success holding nothing, not an error; callers tell the two apart
  // by the inner optional.
  EXPECT_FALSE(*second);
  EXPECT_EQ(row_dump("meet_i"), before);
}

TEST_F(Insert, a_failed_insert_leaves_no_row_of_the_record) {
  // A trigger stands in for the constraint failure of a row created by another connection after
  // the existence check.
  exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON meeting_jobs WHEN NEW.session_id = 'meet_x' "
      "BEGIN SELECT RAISE(ABORT, 'UNIQUE constraint failed: meeting_jobs.session_id'); END;");
  auto inserted = store().insert_job_if_absent(record("meet_x"));
  ASSERT_FALSE(inserted);
  EXPECT_EQ(inserted.error(),
            "Failed to insert meeting_job: UNIQUE constraint failed: meeting_jobs.session_id");
  EXPECT_EQ(value("meet_x", "state"), "<no row>");
}

using Delete = StoreFixture;

TEST_F(Delete, any_job_becomes_deleted_with_a_fresh_time_and_an_absent_one_gives_none) {
  add_job("done", "complete");
  // Plants an error and a count, because deletion must clear the first and keep the second.
  exec("UPDATE meeting_jobs SET step_error = 'x', attempt_count = 3 WHERE session_id = 'done'");
  auto deleted = store().mark_deleted("done");
  ASSERT_TRUE(deleted && *deleted);
  EXPECT_EQ((*deleted)->state, "deleted");
  EXPECT_EQ((*deleted)->updated_at, kStart);
  EXPECT_EQ((*deleted)->step_error, std::nullopt);
  EXPECT_EQ((*deleted)->attempt_count, 3);

  // Deleting a deleted job writes again: the clock moves 5 ms and updated_at must follow to kStart
  // + 5.
  advance(5);
  auto again = store().mark_deleted("done");
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->updated_at, kStart + 5);

  auto absent = store().mark_deleted("nobody");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
}

TEST_F(Delete, a_failed_existence_check_is_an_error_not_an_absent_job) {
  add_job("meet_d", "failed");
  // The table under another name: the connection opens, the look at the row fails.
  exec("ALTER TABLE meeting_jobs RENAME TO meeting_jobs_elsewhere");
  auto deleted = store().mark_deleted("meet_d");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), "Failed to look up meeting_job for deletion: no such table: meeting_jobs");
}

// One row of the retry matrix: a stored state and workspace, a current workspace, and what the
// row holds afterwards.
struct RetryCase {
  const char* name;
  const char* state;
  // Pasted into the UPDATE as it stands, so text brings its own quotes ('w1') and NULL has none.
  const char* stored_workspace;  // SQL literal
  // True plants a mic_upload_token, which marks the upload as begun; such a job may be retried in
  // its own workspace but not moved to another.
  bool started;
  std::optional<std::string> current;
  // The three "after" values are written the way SQL quote() returns them: quoted text, or a bare
  // NULL.
  const char* state_after;
  const char* workspace_after;
  const char* note_after;
  // When set, the row must stay as it was and the three "after" values are not looked at.
  bool refused = false;
};

class RetryMatrix : public StoreFixture, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(RetryMatrix, revives_or_refuses_by_state_and_workspace) {
  const RetryCase& c = GetParam();
  add_job("meet", c.state);
  exec(std::string("UPDATE meeting_jobs SET workspace_id = ") + c.stored_workspace +
       ", note_id = 'n0', attempt_count = 3, step_error = 'e', next_retry_at = 77" +
       (c.started ? ", mic_upload_token = 'tok'" : "") + " WHERE session_id = 'meet'");
  const std::string before = row_dump("meet");
  auto retried = store().retry_job("meet", c.current);
  if (c.refused) {
    ASSERT_FALSE(retried);
    EXPECT_EQ(retried.error(), kRetryStartedElsewhereText);
    EXPECT_EQ(row_dump("meet"), before);
    // A refusal must not leave a claim behind, or the job would look busy from then on.
    EXPECT_FALSE(store().is_job_claimed("meet"));
    return;
  }
  ASSERT_TRUE(retried) << retried.error();
  ASSERT_TRUE(*retried);
  EXPECT_FALSE((*retried)->processing);
  EXPECT_EQ(value("meet", "state"), c.state_after);
  EXPECT_EQ(value("meet", "workspace_id"), c.workspace_after);
  EXPECT_EQ(value("meet", "note_id"), c.note_after);
  const std::string s = c.state;
  // Finished jobs, and jobs still without a workspace, must keep their whole row, planted count,
  // error and retry time included. In the other accepted cases those three are reset.
  if (s == "complete" || s == "deleted" || std::string(c.state_after) == "'waiting_workspace'") {
    EXPECT_EQ(row_dump("meet"), before);
  } else {
    EXPECT_EQ(value("meet", "attempt_count"), "0");
    EXPECT_EQ(value("meet", "step_error"), "NULL");
    EXPECT_EQ(value("meet", "next_retry_at"), "NULL");
  }
}

// In failed_moves_workspace a job in w1 with note n0 meets the current workspace w2 and ends as
// persisted in w2 with no note, since the note is dropped on a move. A blank workspace counts as
// none: the recording case turns ' ' into NULL, while the waiting case with blanks on both sides
// has nowhere to go and stays untouched.
INSTANTIATE_TEST_SUITE_P(
    States, RetryMatrix,
    ::testing::Values(
        RetryCase{"failed_no_current", "failed", "'w1'", false, std::nullopt, "'persisted'", "'w1'", "'n0'"},
        RetryCase{"failed_same_workspace_keeps_note", "failed", "'w1'", true, "w1", "'persisted'", "'w1'",
                  "'n0'"},
        RetryCase{"failed_moves_workspace", "failed", "'w1'", false, "w2", "'persisted'", "'w2'", "NULL"},
        RetryCase{"waiting_auth", "waiting_auth", "NULL", false, std::nullopt, "'persisted'", "NULL", "'n0'"},
        RetryCase{"waiting_workspace_nothing_known", "waiting_workspace", "NULL", false, std::nullopt,
                  "'waiting_workspace'", "NULL", "'n0'"},
        RetryCase{"waiting_workspace_blank_stored", "waiting_workspace", "'  '", false, "   ",
                  "'waiting_workspace'", "'  '", "'n0'"},
        RetryCase{"waiting_workspace_gets_current", "waiting_workspace", "NULL", false, "w2", "'persisted'",
                  "'w2'", "NULL"},
        RetryCase{"uploading_keeps_state", "uploading", "'w1'", false, std::nullopt, "'uploading'", "'w1'",
                  "'n0'"},
        RetryCase{"uploading_started_cannot_move", "uploading", "'w1'", true, "w2", "", "", "", true},
        RetryCase{"unrecognised_state_is_retried", "Uploading", "'w1'", false, std::nullopt, "'Uploading'",
                  "'w1'", "'n0'"},
        RetryCase{"recording_blank_stored_counts_as_none", "recording", "' '", false, std::nullopt,
                  "'recording'", "NULL", "'n0'"},
        RetryCase{"complete_is_unchanged", "complete", "'w1'", true, "w2", "'complete'", "'w1'", "'n0'"},
        RetryCase{"deleted_is_unchanged", "deleted", "'w1'", false, "w2", "'deleted'", "'w1'", "'n0'"}),
    [](const auto& info) { return std::string(info.param.name); });

using Retry = StoreFixture;

TEST_F(Retry, an_absent_job_gives_none_and_a_claimed_one_is_refused_untouched) {
  auto absent = store().retry_job("nobody", std::nullopt);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  EXPECT_FALSE(store().is_job_claimed("nobody"));

  add_job("busy", "failed");
  const std::string before = row_dump("busy");
  // The guard has to live until the end of the test, because dropping it would free the claim and
  // let the retry through.
  auto guard = store().try_claim_job("busy");
  ASSERT_TRUE(guard);
  auto refused = store().retry_job("busy", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "This meeting is being processed right now. Try again in a moment.");
  EXPECT_EQ(row_dump("busy"), before);
}

}  // namespace
}  // namespace zarn::meeting_jobs
