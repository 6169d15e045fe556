/*
 * Covers the reading side of the job store and the small types beneath it: state texts, claims,
 * full rows, snapshots and the list queries. State, claim and export tests need no database. The
 * others use the shared fixture, where add_job and raw SQL plant rows, odd ones included, that the
 * store then reads through its own calls. The fixture's clock stands still unless it is advanced,
 * so ages counted back from now() are exact. Several tests pin whole texts, such as the JSON of a
 * snapshot or an error that names a column by its index.
 */
#include <gtest/gtest.h>

#include "meeting_jobs/claims.hpp"
#include "meeting_jobs/job_fixture.hpp"
#include "meeting_jobs/records.hpp"
#include "meeting_jobs/snapshot.hpp"
#include "meeting_jobs/state.hpp"

namespace zarn::meeting_jobs {
namespace {

using Kind = MeetingJobState::Kind;
using testing::StoreFixture;

struct StateCase {
  const char* text;
  Kind kind;
  // Terminal and actionable are not opposites: "recording" and "waiting_workspace" are neither, as
  // the job is unfinished but not ready to be worked on.
  bool terminal;
  bool actionable;
};

class StateTexts : public ::testing::TestWithParam<StateCase> {};

TEST_P(StateTexts, parse_byte_exactly_and_write_back_the_same_text) {
  const StateCase& c = GetParam();
  const auto state = MeetingJobState::from_db_str(c.text);
  EXPECT_EQ(state.kind(), c.kind);
  // Writing back must give the stored text even for an unrecognised state, so reading and saving a
  // row never rewrites a state this code does not know.
  EXPECT_EQ(state.as_db_str(), c.text);
  EXPECT_EQ(state.is_terminal(), c.terminal);
  EXPECT_EQ(state.is_actionable(), c.actionable);
}

// "failed" is terminal, but "Failed" and " failed" differ by one byte and become Other, which is
// neither terminal nor actionable. Matching without regard to case or spaces would change how such
// rows are listed and picked up.
INSTANTIATE_TEST_SUITE_P(All, StateTexts,
                         ::testing::Values(StateCase{"recording", Kind::Recording, false, false},
                                           StateCase{"finalizing", Kind::Finalizing, false, false},
                                           StateCase{"persisted", Kind::Persisted, false, true},
                                           StateCase{"waiting_workspace", Kind::WaitingWorkspace, false,
                                                     false},
                                           StateCase{"uploading", Kind::Uploading, false, true},
                                           StateCase{"attaching", Kind::Attaching, false, true},
                                           StateCase{"transcribing", Kind::Transcribing, false, true},
                                           StateCase{"updating", Kind::Updating, false, true},
                                           StateCase{"waiting_auth", Kind::WaitingAuth, false, true},
                                           StateCase{"complete", Kind::Complete, true, false},
                                           StateCase{"failed", Kind::Failed, true, false},
                                           StateCase{"deleted", Kind::Deleted, true, false},
                                           StateCase{"Failed", Kind::Other, false, false},
                                           StateCase{" failed", Kind::Other, false, false},
                                           StateCase{"", Kind::Other, false, false},
                                           StateCase{"Complete", Kind::Other, false, false}));

TEST(StateEquality, unrecognised_states_are_equal_only_with_the_same_text) {
  EXPECT_EQ(MeetingJobState::from_db_str("X"), MeetingJobState::from_db_str("X"));
  EXPECT_NE(MeetingJobState::from_db_str("X"), MeetingJobState::from_db_str("x"));
  // An unrecognised state never equals a named one, whatever its text.
  EXPECT_NE(MeetingJobState::from_db_str("X"), MeetingJobState(Kind::Persisted));
}

// The factory for unrecognised states must map known texts to their named kind; otherwise a
// "deleted" built this way would not count as terminal and would differ from the same state read
// from a row.
TEST(StateEquality, a_state_given_by_the_text_of_a_named_state_is_that_state) {
  for (const char* text : {"deleted", "complete", "failed", "persisted"}) {
    const auto state = MeetingJobState::other(text);
    EXPECT_EQ(state, MeetingJobState::from_db_str(text)) << text;
    EXPECT_NE(state.kind(), Kind::Other) << text;
  }
  EXPECT_TRUE(MeetingJobState::other("deleted").is_terminal());
  EXPECT_EQ(MeetingJobState::other("Deleted").kind(), Kind::Other);
}

TEST(Claims, a_second_claim_fails_until_the_first_guard_is_released) {
  JobClaims claims;
  auto first = claims.try_claim("meet_claim");
  ASSERT_TRUE(first);
  // A refused claim gives an empty result at once; it does not wait for the holder.
  EXPECT_FALSE(claims.try_claim("meet_claim"));
  EXPECT_TRUE(claims.try_claim("meet_other"));  // released at once, the temporary guard drops
  {
    ActiveJobGuard moved = std::move(*first);
    // `first` still holds the guard that was moved from. Destroying it must not free the claim,
    // which now belongs to `moved`.
    first.reset();
    EXPECT_TRUE(claims.is_claimed("meet_claim"));
  }
  // `moved` was the only owner left, and the end of its block has released the claim.
  EXPECT_FALSE(claims.is_claimed("meet_claim"));
  EXPECT_TRUE(claims.try_claim("meet_claim"));
}

// Claims are kept per JobClaims object and not in one shared set, so the same id can be held in
// two sets at once.
TEST(Claims, each_claim_set_is_its_own) {
  JobClaims a;
  JobClaims b;
  auto held = a.try_claim("meet_1");
  ASSERT_TRUE(held);
  EXPECT_FALSE(b.is_claimed("meet_1"));
  EXPECT_TRUE(b.try_claim("meet_1"));
}

using RowModel = StoreFixture;

TEST_F(RowModel, a_full_row_reads_every_column_in_order) {
  // The capital letter is on purpose: the text is kept as an unrecognised state, which is why the
  // last check finds the job not terminal.
  add_job("meet_a", "Complete");
  // The values differ and sit in columns from both ends of the table, so a reader that is off by
  // one column would put one of them in the wrong member.
  exec(
      "UPDATE meeting_jobs SET attempt_count = 2, next_retry_at = 99, note_id = 'n', stereo_put_headers = "
      "'h', "
      "transcription_result_json = '{}' WHERE session_id = 'meet_a'");
  auto full = store().load_full_job("meet_a");
  ASSERT_TRUE(full) << full.error();
  ASSERT_TRUE(*full);
  EXPECT_EQ((*full)->state, MeetingJobState::other("Complete"));
  EXPECT_EQ((*full)->attempt_count, 2);
  EXPECT_EQ((*full)->next_retry_at, 99);
  EXPECT_EQ((*full)->note_id, "n");
  EXPECT_EQ((*full)->transcription_result_json, "{}");
  EXPECT_EQ((*full)->stereo_put_headers, "h");
  // A NULL column reads as no value, not as an empty string.
  EXPECT_EQ((*full)->mic_path, std::nullopt);
  EXPECT_FALSE((*full)->state.is_terminal());
}

TEST_F(RowModel, an_absent_job_is_none_and_a_mistyped_column_fails_the_row) {
  auto absent = store().load_full_job("nope");
  // A missing row is a success holding nothing; only a row that cannot be read is an error.
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);

  add_job("meet_text_count", "persisted");
  // SQLite keeps 'two' as text because it does not look like a number; '2' would have been turned
  // into an integer by the column's INTEGER type, and the test would prove nothing.
  exec("UPDATE meeting_jobs SET attempt_count = 'two' WHERE session_id = 'meet_text_count'");
  auto bad = store().load_full_job("meet_text_count");
  ASSERT_FALSE(bad);
  // The index counts from 0 in the column list of the store's query. It is not the place in the
  // table, where attempt_count is at 5.
  EXPECT_EQ(bad.error(),
            "Failed to load meeting_job record: Invalid column type Text at index: 2, name: attempt_count");

  // A real number stored in an INTEGER column reads as an error, not as a truncated count.
  add_job("meet_real_retry", "persisted");
  // A value such as 1.0 would be stored as the integer 1; 1.5 cannot be converted without loss, so
  // it stays a real number.
  exec("UPDATE meeting_jobs SET next_retry_at = 1.5 WHERE session_id = 'meet_real_retry'");
  auto real = store().load_full_job("meet_real_retry");
  ASSERT_FALSE(real);
  EXPECT_EQ(real.error(),
            "Failed to load meeting_job record: Invalid column type Real at index: 3, name: next_retry_at");
}

using Snapshots = StoreFixture;

TEST_F(Snapshots, a_fresh_job_writes_all_fourteen_members_with_nulls) {
  // The one time given here is used for both columns, hence the two fives in the JSON.
  add_job("meet_s", "persisted", 5);
  auto snap = store().get_job("meet_s");
  ASSERT_TRUE(snap && *snap);
  // The whole text is compared, which fixes the order of the members and shows that missing values
  // are written as null and not left out.
  EXPECT_EQ(to_json(**snap),
            R"({"sessionId":"meet_s","state":"persisted","noteId":null,"workspaceId":null,"title":null,)"
            R"("stepError":null,"attemptCount":0,"createdAt":5,"updatedAt":5,"transcriptionId":null,)"
            R"("micPath":null,"systemPath":null,"nextRetryAt":null,"processing":false})");
}

TEST(SnapshotExport, names_the_fourteen_members_their_types_and_documentation) {
  const auto types = json::export_types<MeetingJobSnapshot>();
  ASSERT_EQ(types.size(), 1u);
  const auto& t = types[0];
  EXPECT_EQ(t.name, "MeetingJobSnapshot");
  EXPECT_EQ(t.doc, kMeetingJobSnapshotDoc);
  ASSERT_EQ(t.members.size(), 14u);
  // The positions follow the JSON order of the test above, counted from 0: attemptCount is the
  // seventh member and so has index 6. Of the members checked, the flag is true for the two option
  // types.
  EXPECT_EQ(t.members[0], (json::MemberExport{"sessionId", "string", false, ""}));
  EXPECT_EQ(t.members[6], (json::MemberExport{"attemptCount", "i64", false, ""}));
  EXPECT_EQ(t.members[10], (json::MemberExport{"micPath", "option<string>", true, kMicPathDoc}));
  EXPECT_EQ(t.members[12], (json::MemberExport{"nextRetryAt", "option<i64>", true, kNextRetryAtDoc}));
  EXPECT_EQ(t.members[13], (json::MemberExport{"processing", "boolean", false, kProcessingDoc}));
}

TEST_F(Snapshots, processing_reflects_the_claim_at_the_moment_of_reading) {
  add_job("meet_p", "uploading");
  {
    auto guard = store().try_claim_job("meet_p");
    ASSERT_TRUE(guard);
    // The row is the same in both reads; only the claim differs. The guard must therefore still be
    // alive while this snapshot is taken.
    EXPECT_TRUE((*store().get_job("meet_p"))->processing);
  }
  EXPECT_FALSE((*store().get_job("meet_p"))->processing);
}

TEST_F(Snapshots, read_snapshot_of_an_absent_row_is_an_error_while_get_job_is_none) {
  auto conn = db::open_connection(dir());
  ASSERT_TRUE(conn);
  // read_snapshot works on the caller's connection and takes the row's existence for granted, so a
  // missing row is an error. get_job treats the same case as an ordinary answer.
  auto snap = store().read_snapshot(*conn, "nope");
  ASSERT_FALSE(snap);
  EXPECT_EQ(snap.error(), "Failed to read meeting_job snapshot: Query returned no rows");
  auto got = store().get_job("nope");
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
}

TEST_F(Snapshots, a_null_session_id_fails_the_row_instead_of_reading_as_empty) {
  // SQLite accepts NULL in a TEXT PRIMARY KEY that is not declared NOT NULL, so such a row can
  // really be stored.
  exec(
      "INSERT INTO meeting_jobs (session_id, state, created_at, updated_at) VALUES (NULL, 'persisted', 1, "
      "1)");
  auto list = store().list_jobs();
  // One unreadable row fails the whole list; it is not skipped.
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(),
            "Failed to read meeting_job row: Invalid column type Null at index: 0, name: session_id");
}

using Queries = StoreFixture;

TEST_F(Queries, the_list_keeps_unfinished_jobs_and_terminal_ones_of_the_last_seven_days_newest_first) {
  // A day in milliseconds: 24 * 60 * 60 * 1000.
  constexpr std::int64_t kDay = 86'400'000;
  add_job("old_persisted", "persisted", now() - 365 * kDay);
  add_job("complete_8d", "complete", now() - 9 * kDay);
  // The age of a terminal job is taken from updated_at. At eight days this one is past the limit
  // and drops out, while the persisted job of 365 days stays because it is unfinished.
  exec("UPDATE meeting_jobs SET updated_at = " + std::to_string(now() - 8 * kDay) +
       " WHERE session_id = 'complete_8d'");
  add_job("failed_6d", "failed", now() - 7 * kDay);
  exec("UPDATE meeting_jobs SET updated_at = " + std::to_string(now() - 6 * kDay) +
       " WHERE session_id = 'failed_6d'");
  // An unrecognised state counts as unfinished, so its 30 days do not matter.
  add_job("odd_state", "Uploading", now() - 30 * kDay);
  add_job("deleted_now", "deleted", now() - 1);
  exec("UPDATE meeting_jobs SET updated_at = " + std::to_string(now()) + " WHERE session_id = 'deleted_now'");

  auto list = store().list_jobs();
  ASSERT_TRUE(list) << list.error();
  std::vector<std::string> ids;
  for (const auto& s : *list) ids.push_back(s.session_id);
  // These were created 1 ms, 7, 30 and 365 days ago. A deleted job is listed like other terminal
  // ones while it is recent.
  EXPECT_EQ(ids, (std::vector<std::string>{"deleted_now", "failed_6d", "odd_state", "old_persisted"}));
}

TEST_F(Queries, actionable_jobs_are_due_working_states_oldest_first_up_to_the_limit) {
  add_job("a_persisted", "persisted", 1);
  add_job("b_waiting_ws", "waiting_workspace", 2);
  add_job("c_recording", "recording", 3);
  add_job("d_finalizing", "finalizing", 4);
  add_job("e_odd", "Uploading", 5);
  add_job("f_due_exact", "uploading", 6);
  // Sits exactly on the time asked for below, to test the edge: due at 1000, not yet due at 999.
  exec("UPDATE meeting_jobs SET next_retry_at = 1000 WHERE session_id = 'f_due_exact'");
  add_job("g_auth", "waiting_auth", 7);
  add_job("h_updating", "updating", 8);
  add_job("i_failed", "failed", 9);

  auto due = store().actionable_session_ids(1000, 10);
  ASSERT_TRUE(due) << due.error();
  // Jobs without a retry time are due at once. Left out are waiting_workspace, recording,
  // finalizing, the unrecognised state and failed.
  EXPECT_EQ(*due, (std::vector<std::string>{"a_persisted", "f_due_exact", "g_auth", "h_updating"}));
  auto early = store().actionable_session_ids(999, 10);
  EXPECT_EQ(*early, (std::vector<std::string>{"a_persisted", "g_auth", "h_updating"}));
  // The limit cuts from the newest end, so h_updating is the one dropped.
  auto limited = store().actionable_session_ids(1000, 3);
  EXPECT_EQ(*limited, (std::vector<std::string>{"a_persisted", "f_due_exact", "g_auth"}));
}

TEST_F(Queries, referenced_paths_are_distinct_and_include_terminal_jobs_but_not_stereo) {
  add_job("a", "complete");
  exec(
      "UPDATE meeting_jobs SET mic_path = '/m/a.opus', system_path = '/s/a.opus', stereo_path = '/st/a.opus' "
      "WHERE session_id = 'a'");
  add_job("b", "persisted");
  // The same microphone file as job a, so the path must come back once and not twice.
  exec("UPDATE meeting_jobs SET mic_path = '/m/a.opus' WHERE session_id = 'b'");
  auto paths = store().referenced_audio_paths();
  ASSERT_TRUE(paths) << paths.error();
  // The test relies on no particular order from the store, so it sorts before comparing.
  std::sort(paths->begin(), paths->end());
  EXPECT_EQ(*paths, (std::vector<std::string>{"/m/a.opus", "/s/a.opus"}));
}

TEST_F(Queries, the_resume_scan_announces_every_unfinished_job_newest_first) {
  add_job("old", "persisted", 1);
  add_job("odd", "Uploading", 2);
  add_job("done", "complete", 3);
  // The fresh time puts this job inside the seven-day window of list_jobs, so its absence from the
  // events shows that the scan leaves out terminal jobs by state and not by age.
  exec("UPDATE meeting_jobs SET updated_at = " + std::to_string(now()) + " WHERE session_id = 'done'");
  store().resume_scan();
  const auto sent = events();
  ASSERT_EQ(sent.size(), 2u);
  // Searching backwards from position 0 can only match at the very start, so a result of 0 means
  // the event begins with this text.
  EXPECT_EQ(sent[0].rfind(R"(meeting-job-changed {"sessionId":"odd","state":"Uploading",)", 0), 0u)
      << sent[0];
  EXPECT_EQ(sent[1].rfind(R"(meeting-job-changed {"sessionId":"old",)", 0), 0u) << sent[1];
}

TEST_F(Queries, a_failed_emission_is_logged_and_not_raised) {
  runtime::ManualClock clock;
  // Works on the fixture's own folder, so it sees the row added below through the fixture, but
  // each event it sends fails.
  JobStore failing{testing::paths_under(dir()), clock,
                   [](json::EventMessage) -> Result<void> { return std::unexpected("window gone"); }};
  add_job("x", "persisted");
  ::testing::internal::CaptureStdout();
  // The call reports nothing back to its caller; the warning in the captured output is the only
  // trace of the failure.
  failing.emit_job_changed(**failing.get_job("x"));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[WARN] [meeting-jobs] Failed to emit meeting-job-changed for x: window gone"),
            std::string::npos)
      << out;
}

TEST_F(Queries, the_audio_of_complete_jobs_is_listed_oldest_first_and_no_other_jobs) {
  add_job("late", "complete", 30);
  add_job("early", "complete", 10);
  add_job("mic_only", "complete", 20);
  add_job("no_audio", "complete", 5);
  add_job("failed", "failed", 1);
  add_job("working", "uploading", 1);
  // Builds each path from the job's own id, such as /a/early/mic.opus, so a path attached to the
  // wrong job would show. The failed and working jobs get paths too, which means only their state
  // can keep them out.
  exec(
      "UPDATE meeting_jobs SET mic_path = '/a/' || session_id || '/mic.opus', "
      "system_path = '/a/' || session_id || '/system.opus' WHERE session_id <> 'no_audio';"
      "UPDATE meeting_jobs SET system_path = NULL WHERE session_id = 'mic_only'");
  auto listed = store().completed_job_audio();
  ASSERT_TRUE(listed) << listed.error();
  std::vector<std::string> out;
  for (const auto& job : *listed)
    out.push_back(job.session_id + " " + job.mic_path.value_or("-") + " " + job.system_path.value_or("-"));
  // no_audio is the oldest complete job but has neither path, so it is left out; one path is
  // enough, as mic_only shows.
  EXPECT_EQ(out, (std::vector<std::string>{"early /a/early/mic.opus /a/early/system.opus",
                                           "mic_only /a/mic_only/mic.opus -",
                                           "late /a/late/mic.opus /a/late/system.opus"}));
  // A data folder that cannot be opened must give an error. An empty list would read as if there
  // were no complete jobs.
  EXPECT_FALSE(store_at(dir() / "zarn.db" / "x")->completed_job_audio());
}

}  // namespace
}  // namespace zarn::meeting_jobs
