/*
 * Tests the job store's compare-and-set writes, which change a job only while it is still in the
 * state the caller expects. Each call ends in one of three ways: applied with a snapshot of the
 * new row, conflict when the row is absent or in another state, or an error when the request is
 * refused or the database fails. A table runs the shared rules over the operations, and the tests
 * after it cover retry counting, races between threads, note and workspace filling, and deferral.
 * Time comes from the fixture's clock, which moves only through advance, so expected times are
 * exact sums.
 */
#include "meeting_jobs/cas.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "meeting_jobs/job_fixture.hpp"

namespace zarn::meeting_jobs {
namespace {

using Kind = MeetingJobState::Kind;
using testing::StoreFixture;

using CasCall = std::function<CasResult(const JobStore&, const std::string&, const MeetingJobState&)>;

// The expected state is an argument of the call, so one entry can be run against the right state,
// a wrong one, an absent job and terminal states.
struct CasCase {
  const char* name;
  CasCall call;
  // Column literals after the write, on a job in `uploading` that starts with step_error 'old',
  // next_retry_at 5, attempt_count 2, note_id 'n0' and a stereo intent.
  std::vector<std::pair<std::string, std::string>> after;
};

// Every field gets its own short text, so a value written to the wrong column shows up: "mb" must
// arrive in mic_blob_url and "sh" in system_put_headers. Without stereo the last four fields stay
// empty and must be stored as NULL.
UploadIntents intents(bool stereo) {
  UploadIntents i{"mb", "mt", "sb", "st", "mp", "mh", "sp", "sh", {}, {}, {}, {}};
  if (stereo) {
    i.stereo_blob_url = "xb";
    i.stereo_upload_token = "xt";
    i.stereo_put_url = "xp";
    i.stereo_put_headers = "xh";
  }
  return i;
}

// Column values are compared as SQL literals, so the time is needed as text; text columns carry
// their quotes and an empty column reads NULL.
const std::string kNow = std::to_string(StoreFixture::kStart);

// A listed value equal to the starting one says that the write must leave that column alone, as
// with step_error 'old' after the upload intents are set. Moving on clears step_error and
// next_retry_at but keeps attempt_count. record_step_failure starts from 2, so this one failure
// makes 3 and ends the job. A negative park delay counts as zero, which makes the retry due now
// and not in the past.
std::vector<CasCase> cas_cases() {
  using P = JobStore;
  using S = std::string;
  using E = MeetingJobState;
  return {
      {"transition_state",
       [](const P& d, const S& s, const E& e) { return d.transition_state_cas(s, e, Kind::Transcribing); },
       {{"state", "'transcribing'"},
        {"step_error", "NULL"},
        {"next_retry_at", "NULL"},
        {"attempt_count", "2"}}},
      {"transition_to_terminal",
       [](const P& d, const S& s, const E& e) { return d.transition_state_cas(s, e, Kind::Failed); },
       {{"state", "'failed'"}, {"attempt_count", "2"}}},
      {"mark_complete",
       [](const P& d, const S& s, const E& e) { return d.mark_complete_cas(s, e); },
       {{"state", "'complete'"}, {"step_error", "NULL"}, {"next_retry_at", "NULL"}, {"attempt_count", "2"}}},
      {"mark_failed",
       [](const P& d, const S& s, const E& e) { return d.mark_failed_cas(s, e, "gave up"); },
       {{"state", "'failed'"},
        {"step_error", "'gave up'"},
        {"next_retry_at", "NULL"},
        {"attempt_count", "2"}}},
      {"park_waiting_auth",
       [](const P& d, const S& s, const E& e) { return d.park_waiting_auth_cas(s, e, "sign in", 60'000); },
       {{"state", "'waiting_auth'"},
        {"step_error", "'sign in'"},
        {"next_retry_at", std::to_string(StoreFixture::kStart + 60'000)},
        {"attempt_count", "2"}}},
      {"park_negative_delay",
       [](const P& d, const S& s, const E& e) { return d.park_waiting_auth_cas(s, e, "sign in", -5); },
       {{"next_retry_at", kNow}}},
      {"set_upload_intents_without_stereo",
       [](const P& d, const S& s, const E& e) { return d.set_upload_intents_cas(s, e, intents(false)); },
       {{"state", "'uploading'"},
        {"mic_blob_url", "'mb'"},
        {"system_put_headers", "'sh'"},
        {"stereo_blob_url", "NULL"},
        {"stereo_put_headers", "NULL"},
        {"step_error", "'old'"},
        {"next_retry_at", "5"}}},
      {"set_upload_intents_with_stereo",
       [](const P& d, const S& s, const E& e) { return d.set_upload_intents_cas(s, e, intents(true)); },
       {{"stereo_upload_token", "'xt'"}, {"stereo_put_headers", "'xh'"}}},
      {"clear_stereo_intent",
       [](const P& d, const S& s, const E& e) { return d.clear_stereo_intent_cas(s, e); },
       {{"stereo_blob_url", "NULL"}, {"stereo_put_url", "NULL"}, {"mic_blob_url", "'m0'"}}},
      {"clear_upload_intents",
       [](const P& d, const S& s, const E& e) { return d.clear_upload_intents_cas(s, e); },
       {{"stereo_blob_url", "NULL"}, {"mic_blob_url", "NULL"}, {"system_upload_token", "NULL"}}},
      {"set_transcription_and_note_keeps_a_chosen_note",
       [](const P& d, const S& s, const E& e) {
         // The stored 'n0' wins over "n_new", while the transcription identifier is written all
         // the same.
         return d.set_transcription_and_note_id_cas(s, e, "tr_1", std::string("n_new"));
       },
       {{"transcription_id", "'tr_1'"}, {"note_id", "'n0'"}, {"state", "'uploading'"}}},
      {"set_transcription_result",
       [](const P& d, const S& s, const E& e) {
         // Storing a result is not a move to another state, so the old error and the attempt count
         // stay.
         return d.set_transcription_result_json_cas(s, e, "{\"a\":1}");
       },
       {{"transcription_result_json", "'{\"a\":1}'"}, {"step_error", "'old'"}, {"attempt_count", "2"}}},
      {"record_step_failure",
       [](const P& d, const S& s, const E& e) { return d.record_step_failure_cas(s, e, "again"); },
       {{"state", "'failed'"}, {"attempt_count", "3"}, {"step_error", "'again'"}, {"next_retry_at", "NULL"}}},
  };
}

class CasTable : public StoreFixture, public ::testing::WithParamInterface<CasCase> {
 protected:
  // This override hides the base SetUp, which therefore has to be called by hand before the job is
  // added.
  void SetUp() override {
    StoreFixture::SetUp();
    add_job("meet", "uploading");
    // The columns start out filled, because clearing a column that was already NULL would prove
    // nothing.
    exec(
        "UPDATE meeting_jobs SET step_error = 'old', next_retry_at = 5, attempt_count = 2, note_id = 'n0', "
        "mic_blob_url = 'm0', stereo_blob_url = 'x0', stereo_put_url = 'x1' WHERE session_id = 'meet'");
  }
};

TEST_P(CasTable, applies_in_the_expected_state_and_returns_the_new_row) {
  auto outcome = GetParam().call(store(), "meet", Kind::Uploading);
  ASSERT_TRUE(outcome) << outcome.error();
  // A conflict is also a successful result, so the first assertion alone does not show that the
  // write took place. The snapshot is read only after this check.
  ASSERT_TRUE(outcome->is_applied());
  EXPECT_EQ(outcome->snapshot().session_id, "meet");
  EXPECT_EQ(outcome->snapshot().updated_at, kStart);
  EXPECT_EQ(value("meet", "updated_at"), kNow);
  for (const auto& [column, literal] : GetParam().after) EXPECT_EQ(value("meet", column), literal) << column;
}

// The job is really in uploading, so expecting persisted must miss. The row is compared as a
// whole, which also catches a stray change to a column the table does not list.
TEST_P(CasTable, changes_nothing_when_the_job_is_elsewhere_or_absent) {
  const std::string before = row_dump("meet");
  auto elsewhere = GetParam().call(store(), "meet", Kind::Persisted);
  ASSERT_TRUE(elsewhere) << elsewhere.error();
  EXPECT_TRUE(elsewhere->is_conflict());
  EXPECT_EQ(row_dump("meet"), before);
  // An unknown session gives the same conflict as a wrong state; the caller cannot tell the two
  // apart from the outcome.
  auto absent = GetParam().call(store(), "nobody", Kind::Uploading);
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_TRUE(absent->is_conflict());
}

TEST_P(CasTable, refuses_a_terminal_expected_state_without_opening_the_database) {
  // A data folder that cannot be opened shows the database was never touched.
  const auto blocked = store_at(dir() / "zarn.db" / "inside");
  for (const char* terminal : {"complete", "failed", "deleted"}) {
    // A terminal state spelled as text is the same state, and refused the same way.
    for (const auto& expected : {MeetingJobState::from_db_str(terminal), MeetingJobState::other(terminal)}) {
      auto refused = GetParam().call(*blocked, "meet", expected);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error(),
                std::string("CAS expected state must not be terminal (got ") + terminal + ")");
    }
  }
  // An unrecognised text is not terminal, so it goes on to the database. There it is compared
  // exactly, and "Uploading" does not match the stored "uploading".
  auto unrecognised = GetParam().call(store(), "meet", MeetingJobState::other("Uploading"));
  ASSERT_TRUE(unrecognised);
  EXPECT_TRUE(unrecognised->is_conflict());
}

// Thirteen entries cover ten operations: the plain transition, parking and setting the intents
// have two each. The names become test name suffixes and so have to be unique.
INSTANTIATE_TEST_SUITE_P(TenOperations, CasTable, ::testing::ValuesIn(cas_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

using Cas = StoreFixture;

TEST_F(Cas, a_self_transition_is_refused_before_the_database_is_opened) {
  const auto blocked = store_at(dir() / "zarn.db" / "inside");
  // The refusal arrives although this store cannot open its database, which shows that the two
  // states are compared first. Unrecognised states are compared by their text.
  auto same = blocked->transition_state_cas("meet", Kind::Persisted, Kind::Persisted);
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error(), "CAS self-transition is forbidden (state persisted)");
  auto odd = blocked->transition_state_cas("meet", MeetingJobState::other("X"), MeetingJobState::other("X"));
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error(), "CAS self-transition is forbidden (state X)");
  // The control for the calls above: with two different states the same store does try to open its
  // folder and fails, so the earlier refusals cannot have come from there.
  auto opened = blocked->transition_state_cas("meet", Kind::Persisted, Kind::Uploading);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().rfind("Failed to create app data dir: ", 0), 0u) << opened.error();
}

TEST_F(Cas, an_unrecognised_state_can_be_moved_on_by_its_exact_text) {
  // "Complete" with a capital is not the terminal "complete", so the job is not finished and can
  // still be moved on. Without this, a row with an odd state would be stuck.
  add_job("odd", "Complete");
  auto moved = store().transition_state_cas("odd", MeetingJobState::other("Complete"), Kind::Persisted);
  ASSERT_TRUE(moved && moved->is_applied());
  EXPECT_EQ(moved->snapshot().state, "persisted");
}

// The wait doubles from 120 to 240 seconds and the third failure ends the job. Until then the
// state stays uploading, so the same step can be tried again and the next failure can expect the
// same state.
TEST_F(Cas, three_failures_back_off_120_then_240_seconds_then_give_up) {
  add_job("meet", "uploading");
  auto first = store().record_step_failure_cas("meet", Kind::Uploading, "e1");
  ASSERT_TRUE(first && first->is_applied()) << (first ? "conflict" : first.error());
  EXPECT_EQ(first->snapshot().attempt_count, 1);
  EXPECT_EQ(first->snapshot().next_retry_at, kStart + 120'000);
  EXPECT_EQ(first->snapshot().state, "uploading");

  // The wait is counted from the time of the failure, not from the first one: at kStart + 120 s
  // the second failure adds 240 s, so the retry falls at kStart + 360 s.
  advance(120'000);
  auto second = store().record_step_failure_cas("meet", Kind::Uploading, "e2");
  ASSERT_TRUE(second && second->is_applied());
  EXPECT_EQ(second->snapshot().attempt_count, 2);
  EXPECT_EQ(second->snapshot().next_retry_at, kStart + 120'000 + 240'000);
  EXPECT_EQ(second->snapshot().step_error, "e2");

  advance(240'000);
  auto third = store().record_step_failure_cas("meet", Kind::Uploading, "e3");
  ASSERT_TRUE(third && third->is_applied());
  EXPECT_EQ(third->snapshot().state, "failed");
  EXPECT_EQ(third->snapshot().attempt_count, 3);
  // A failed job has no retry time, so nothing is left that would make it look due again.
  EXPECT_EQ(third->snapshot().next_retry_at, std::nullopt);
  EXPECT_EQ(third->snapshot().step_error, "e3");
}

TEST_F(Cas, a_deleted_job_cannot_be_revived_by_spelling_its_state_as_text) {
  add_job("gone", "deleted");
  const std::string before = row_dump("gone");
  // The text "deleted" would match the stored state exactly, so without the terminal check on
  // spelled-out states this write would bring the job back.
  auto revived = store().transition_state_cas("gone", MeetingJobState::other("deleted"), Kind::Persisted);
  ASSERT_FALSE(revived);
  EXPECT_EQ(revived.error(), "CAS expected state must not be terminal (got deleted)");
  auto counted = store().record_step_failure_cas("gone", MeetingJobState::other("deleted"), "e");
  ASSERT_FALSE(counted);
  EXPECT_EQ(row_dump("gone"), before);
}

TEST_F(Cas, an_imported_count_at_its_largest_value_saturates_and_gives_up) {
  add_job("meet", "uploading");
  // This is the largest 64-bit signed value. Adding one would overflow, so the count stays where
  // it is; it is far past the limit of three and the job fails at once.
  exec("UPDATE meeting_jobs SET attempt_count = 9223372036854775807 WHERE session_id = 'meet'");
  auto outcome = store().record_step_failure_cas("meet", Kind::Uploading, "again");
  ASSERT_TRUE(outcome && outcome->is_applied()) << (outcome ? "conflict" : outcome.error());
  EXPECT_EQ(outcome->snapshot().state, "failed");
  EXPECT_EQ(value("meet", "attempt_count"), "9223372036854775807");
  EXPECT_EQ(value("meet", "next_retry_at"), "NULL");
}

// The refusal concerns the state the caller expects, not the one stored. Expecting uploading is a
// valid request that finds the job deleted, so it is a conflict.
TEST_F(Cas, a_failure_on_a_deleted_job_is_a_conflict) {
  add_job("gone", "deleted");
  auto outcome = store().record_step_failure_cas("gone", Kind::Uploading, "e");
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->is_conflict());
}

TEST_F(Cas, a_count_that_cannot_be_read_is_an_error_not_a_conflict) {
  add_job("meet", "uploading");
  // SQLite keeps text in a number column when it cannot convert it, so such a row can exist. Were
  // it reported as a conflict, the caller would believe that the job had merely moved on.
  exec("UPDATE meeting_jobs SET attempt_count = 'x' WHERE session_id = 'meet'");
  const std::string before = row_dump("meet");
  auto outcome = store().record_step_failure_cas("meet", Kind::Uploading, "e");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(
      outcome.error(),
      "Failed to record meeting_job failure: Invalid column type Text at index: 0, name: attempt_count");
  EXPECT_EQ(row_dump("meet"), before);
}

// Reading the count and writing it back must be one step. If both threads read 0, both would write
// 1 and a failure would be lost. Both calls apply, since two failures stay below the limit and
// leave the job in uploading.
TEST_F(Cas, concurrent_failure_counts_each_count_once) {
  add_job("meet", "uploading");
  std::vector<std::thread> threads;
  std::atomic<int> applied{0};
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      auto outcome = store().record_step_failure_cas("meet", Kind::Uploading, "e");
      if (outcome && outcome->is_applied()) ++applied;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(applied.load(), 2);
  EXPECT_EQ(value("meet", "attempt_count"), "2");
}

TEST_F(Cas, note_identifiers_fill_only_an_empty_note_and_blank_ones_count_as_none) {
  struct NoteCase {
    const char* stored;
    std::optional<std::string> given;
    const char* after;
  };
  // Blank means only white space, including the no-break space. A blank stored note is replaced by
  // "n_new", but a blank given one is dropped and the column stays NULL. Values are stored as
  // given, so " n_new " keeps its spaces, and with no note given the stored blanks are not tidied
  // up.
  const NoteCase cases[] = {
      {"'n_old'", "n_new", "'n_old'"}, {"'   '", "n_new", "'n_new'"}, {"NULL", " n_new ", "' n_new '"},
      {"NULL", "   ", "NULL"},         {"NULL", "\xc2\xa0", "NULL"},  {"'   '", std::nullopt, "'   '"},
  };
  int i = 0;
  for (const auto& c : cases) {
    // Each case gets a job of its own, so one write cannot affect the next.
    const std::string id = "meet_" + std::to_string(i++);
    add_job(id, "attaching");
    exec("UPDATE meeting_jobs SET note_id = " + std::string(c.stored) + " WHERE session_id = '" + id + "'");
    auto outcome = store().set_transcription_and_note_id_cas(id, Kind::Attaching, "tr", c.given);
    ASSERT_TRUE(outcome && outcome->is_applied());
    EXPECT_EQ(value(id, "note_id"), c.after) << id;
    EXPECT_EQ(value(id, "transcription_id"), "'tr'");
  }
}

TEST_F(Cas, eight_connections_racing_one_transition_have_exactly_one_winner) {
  add_job("race", "persisted");
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::atomic<int> applied{0};
  std::atomic<int> conflicts{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      // Each thread reports in and then spins until all eight have, so that the calls start close
      // together. Started one by one, the first could finish before the last exists and there
      // would be no race.
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      auto outcome = store().transition_state_cas("race", Kind::Persisted, Kind::Uploading);
      ASSERT_TRUE(outcome) << outcome.error();
      (outcome->is_applied() ? applied : conflicts)++;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(applied.load(), 1);
  // Losing the race is a conflict and not an error: the seven others find the job already in
  // uploading. A database lock passed on as an error would fail the assertion inside the thread.
  EXPECT_EQ(conflicts.load(), kThreads - 1);
}

TEST_F(Cas, a_workspace_is_assigned_only_to_the_owners_waiting_jobs_without_one) {
  // Sets the request text directly, since the owner is read from its ownerIdentity.
  const auto owned = [&](const std::string& id, const std::string& state, const std::string& request) {
    add_job(id, state);
    exec("UPDATE meeting_jobs SET transcription_request_json = '" + request + "' WHERE session_id = '" + id +
         "'");
  };
  const std::string mine = R"({"ownerIdentity":"acct"})";
  owned("blank", "waiting_workspace", mine);
  // A workspace of blanks counts as none. The leftover error, retry time and count show below
  // which of them the assignment clears.
  exec(
      "UPDATE meeting_jobs SET workspace_id = '  ', step_error = 'e', next_retry_at = 9, attempt_count = 2 "
      "WHERE session_id = 'blank'");
  owned("null_ws", "waiting_workspace", mine);
  owned("named", "waiting_workspace", mine);
  exec("UPDATE meeting_jobs SET workspace_id = 'w_other' WHERE session_id = 'named'");
  owned("working", "uploading", mine);
  // Other owners, and texts from which no owner can be read, keep their jobs waiting.
  owned("theirs", "waiting_workspace", R"({"ownerIdentity":"other"})");
  owned("padded", "waiting_workspace", R"({"ownerIdentity":" acct"})");
  owned("not_json", "waiting_workspace", "acct");
  owned("no_owner", "waiting_workspace", "{}");
  add_job("no_request", "waiting_workspace");

  // A blank workspace or owner gives zero changes and no error. The store used here cannot be
  // opened, so the answer must come before the database is touched.
  for (const auto& [workspace, owner] : {std::pair<std::string, std::string>{"   ", "acct"}, {"w1", "  "}}) {
    auto none = store_at(dir() / "zarn.db" / "x")->assign_workspace_to_waiting_jobs(workspace, owner);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, 0);
  }

  // Only "blank" and "null_ws" qualify: "named" already has a workspace and "working" is not
  // waiting. The workspace is stored with its leading space, and the owner is compared without
  // trimming, so " acct" is not "acct".
  auto changed = store().assign_workspace_to_waiting_jobs(" w1", "acct");
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(*changed, 2);
  EXPECT_EQ(value("blank", "state"), "'persisted'");
  EXPECT_EQ(value("blank", "workspace_id"), "' w1'");
  EXPECT_EQ(value("blank", "step_error"), "NULL");
  EXPECT_EQ(value("blank", "next_retry_at"), "NULL");
  // As with the other moves, the attempts already used are kept.
  EXPECT_EQ(value("blank", "attempt_count"), "2");
  EXPECT_EQ(value("null_ws", "state"), "'persisted'");
  EXPECT_EQ(value("named", "state"), "'waiting_workspace'");
  EXPECT_EQ(value("working", "workspace_id"), "NULL");
  for (const char* id : {"theirs", "padded", "not_json", "no_owner", "no_request"}) {
    EXPECT_EQ(value(id, "state"), "'waiting_workspace'") << id;
    EXPECT_EQ(value(id, "workspace_id"), "NULL") << id;
  }
  EXPECT_TRUE(events().empty());
}

TEST_F(Cas, an_errored_job_is_deferred_only_while_unfinished) {
  for (const char* state : {"persisted", "uploading", "waiting_auth", "complete", "failed", "deleted"})
    add_job(state, state);
  // There is no WHERE here on purpose: every job gets a retry time, so the finished ones have
  // something that a wrong deferral would change.
  exec("UPDATE meeting_jobs SET next_retry_at = 7");
  // With the clock moved on, a deferral counted from the job's creation would give kStart + 120 s
  // instead of the expected kStart + 125 s.
  advance(5'000);
  for (const char* state : {"persisted", "uploading", "waiting_auth", "complete", "failed", "deleted"}) {
    const bool unfinished = std::string_view(state) != "complete" && std::string_view(state) != "failed" &&
                            std::string_view(state) != "deleted";
    const auto before = row_dump(state);
    // The state's name doubles as the session identifier. A finished job gives false and not an
    // error, the same answer as for a job that does not exist.
    auto deferred = store().defer_errored_job(state, 120'000);
    ASSERT_TRUE(deferred) << deferred.error();
    EXPECT_EQ(*deferred, unfinished) << state;
    if (unfinished) {
      EXPECT_EQ(value(state, "next_retry_at"), std::to_string(kStart + 5'000 + 120'000)) << state;
      EXPECT_EQ(value(state, "state"), "'" + std::string(state) + "'");
    } else {
      EXPECT_EQ(row_dump(state), before) << state;
    }
  }
  auto missing = store().defer_errored_job("absent", 120'000);
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_FALSE(*missing);

  // A database that cannot be opened is an error, distinct from the false above, and the retry
  // time set earlier still stands.
  auto broken = store_at(dir() / "zarn.db" / "x")->defer_errored_job("persisted", 120'000);
  ASSERT_FALSE(broken);
  EXPECT_EQ(value("persisted", "next_retry_at"), std::to_string(kStart + 5'000 + 120'000));
  EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace zarn::meeting_jobs
