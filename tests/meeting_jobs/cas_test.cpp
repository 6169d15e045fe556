#include "meeting_jobs/cas.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "meeting_jobs/job_fixture.hpp"

namespace zarn::meeting_jobs {
namespace {

using Kind = MeetingJobState::Kind;
using testing::JobStore;

using CasCall =
    std::function<CasResult(const std::filesystem::path&, const std::string&, const MeetingJobState&)>;

struct CasCase {
  const char* name;
  CasCall call;
  // Column literals after the write, on a job in `uploading` that starts with step_error 'old',
  // next_retry_at 5, attempt_count 2, note_id 'n0' and a stereo intent.
  std::vector<std::pair<std::string, std::string>> after;
};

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

const std::string kNow = std::to_string(JobStore::kStart);

std::vector<CasCase> cas_cases() {
  using P = std::filesystem::path;
  using S = std::string;
  using E = MeetingJobState;
  return {
      {"transition_state",
       [](const P& d, const S& s, const E& e) { return transition_state_cas(d, s, e, Kind::Transcribing); },
       {{"state", "'transcribing'"},
        {"step_error", "NULL"},
        {"next_retry_at", "NULL"},
        {"attempt_count", "2"}}},
      {"transition_to_terminal",
       [](const P& d, const S& s, const E& e) { return transition_state_cas(d, s, e, Kind::Failed); },
       {{"state", "'failed'"}, {"attempt_count", "2"}}},
      {"mark_complete",
       [](const P& d, const S& s, const E& e) { return mark_complete_cas(d, s, e); },
       {{"state", "'complete'"}, {"step_error", "NULL"}, {"next_retry_at", "NULL"}, {"attempt_count", "2"}}},
      {"mark_failed",
       [](const P& d, const S& s, const E& e) { return mark_failed_cas(d, s, e, "gave up"); },
       {{"state", "'failed'"},
        {"step_error", "'gave up'"},
        {"next_retry_at", "NULL"},
        {"attempt_count", "2"}}},
      {"park_waiting_auth",
       [](const P& d, const S& s, const E& e) { return park_waiting_auth_cas(d, s, e, "sign in", 60'000); },
       {{"state", "'waiting_auth'"},
        {"step_error", "'sign in'"},
        {"next_retry_at", std::to_string(JobStore::kStart + 60'000)},
        {"attempt_count", "2"}}},
      {"park_negative_delay",
       [](const P& d, const S& s, const E& e) { return park_waiting_auth_cas(d, s, e, "sign in", -5); },
       {{"next_retry_at", kNow}}},
      {"set_upload_intents_without_stereo",
       [](const P& d, const S& s, const E& e) { return set_upload_intents_cas(d, s, e, intents(false)); },
       {{"state", "'uploading'"},
        {"mic_blob_url", "'mb'"},
        {"system_put_headers", "'sh'"},
        {"stereo_blob_url", "NULL"},
        {"stereo_put_headers", "NULL"},
        {"step_error", "'old'"},
        {"next_retry_at", "5"}}},
      {"set_upload_intents_with_stereo",
       [](const P& d, const S& s, const E& e) { return set_upload_intents_cas(d, s, e, intents(true)); },
       {{"stereo_upload_token", "'xt'"}, {"stereo_put_headers", "'xh'"}}},
      {"clear_stereo_intent",
       [](const P& d, const S& s, const E& e) { return clear_stereo_intent_cas(d, s, e); },
       {{"stereo_blob_url", "NULL"}, {"stereo_put_url", "NULL"}, {"mic_blob_url", "'m0'"}}},
      {"clear_upload_intents",
       [](const P& d, const S& s, const E& e) { return clear_upload_intents_cas(d, s, e); },
       {{"stereo_blob_url", "NULL"}, {"mic_blob_url", "NULL"}, {"system_upload_token", "NULL"}}},
      {"set_transcription_and_note_keeps_a_chosen_note",
       [](const P& d, const S& s, const E& e) {
         return set_transcription_and_note_id_cas(d, s, e, "tr_1", std::string("n_new"));
       },
       {{"transcription_id", "'tr_1'"}, {"note_id", "'n0'"}, {"state", "'uploading'"}}},
      {"set_transcription_result",
       [](const P& d, const S& s, const E& e) {
         return set_transcription_result_json_cas(d, s, e, "{\"a\":1}");
       },
       {{"transcription_result_json", "'{\"a\":1}'"}, {"step_error", "'old'"}, {"attempt_count", "2"}}},
      {"record_step_failure",
       [](const P& d, const S& s, const E& e) { return record_step_failure_cas(d, s, e, "again"); },
       {{"state", "'failed'"}, {"attempt_count", "3"}, {"step_error", "'again'"}, {"next_retry_at", "NULL"}}},
  };
}

class CasTable : public JobStore, public ::testing::WithParamInterface<CasCase> {
 protected:
  void SetUp() override {
    JobStore::SetUp();
    add_job("meet", "uploading");
    exec(
        "UPDATE meeting_jobs SET step_error = 'old', next_retry_at = 5, attempt_count = 2, note_id = 'n0', "
        "mic_blob_url = 'm0', stereo_blob_url = 'x0', stereo_put_url = 'x1' WHERE session_id = 'meet'");
  }
};

TEST_P(CasTable, applies_in_the_expected_state_and_returns_the_new_row) {
  auto outcome = GetParam().call(dir(), "meet", Kind::Uploading);
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_TRUE(outcome->is_applied());
  EXPECT_EQ(outcome->snapshot().session_id, "meet");
  EXPECT_EQ(outcome->snapshot().updated_at, kStart);
  EXPECT_EQ(value("meet", "updated_at"), kNow);
  for (const auto& [column, literal] : GetParam().after) EXPECT_EQ(value("meet", column), literal) << column;
}

TEST_P(CasTable, changes_nothing_when_the_job_is_elsewhere_or_absent) {
  const std::string before = row_dump("meet");
  auto elsewhere = GetParam().call(dir(), "meet", Kind::Persisted);
  ASSERT_TRUE(elsewhere) << elsewhere.error();
  EXPECT_TRUE(elsewhere->is_conflict());
  EXPECT_EQ(row_dump("meet"), before);
  auto absent = GetParam().call(dir(), "nobody", Kind::Uploading);
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_TRUE(absent->is_conflict());
}

TEST_P(CasTable, refuses_a_terminal_expected_state_without_opening_the_database) {
  // A data folder that cannot be opened shows the database was never touched.
  const auto blocked = dir() / "zarn.db" / "inside";
  for (const char* terminal : {"complete", "failed", "deleted"}) {
    auto refused = GetParam().call(blocked, "meet", MeetingJobState::from_db_str(terminal));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::string("CAS expected state must not be terminal (got ") + terminal + ")");
  }
  auto unrecognised = GetParam().call(dir(), "meet", MeetingJobState::other("Uploading"));
  ASSERT_TRUE(unrecognised);
  EXPECT_TRUE(unrecognised->is_conflict());
}

INSTANTIATE_TEST_SUITE_P(TenOperations, CasTable, ::testing::ValuesIn(cas_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

using Cas = JobStore;

TEST_F(Cas, a_self_transition_is_refused_before_the_database_is_opened) {
  const auto blocked = dir() / "zarn.db" / "inside";
  auto same = transition_state_cas(blocked, "meet", Kind::Persisted, Kind::Persisted);
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error(), "CAS self-transition is forbidden (state persisted)");
  auto odd = transition_state_cas(blocked, "meet", MeetingJobState::other("X"), MeetingJobState::other("X"));
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error(), "CAS self-transition is forbidden (state X)");
  auto opened = transition_state_cas(blocked, "meet", Kind::Persisted, Kind::Uploading);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().rfind("Failed to create app data dir: ", 0), 0u) << opened.error();
}

TEST_F(Cas, an_unrecognised_state_can_be_moved_on_by_its_exact_text) {
  add_job("odd", "Complete");
  auto moved = transition_state_cas(dir(), "odd", MeetingJobState::other("Complete"), Kind::Persisted);
  ASSERT_TRUE(moved && moved->is_applied());
  EXPECT_EQ(moved->snapshot().state, "persisted");
}

TEST_F(Cas, three_failures_back_off_120_then_240_seconds_then_give_up) {
  add_job("meet", "uploading");
  auto first = record_step_failure_cas(dir(), "meet", Kind::Uploading, "e1");
  ASSERT_TRUE(first && first->is_applied()) << (first ? "conflict" : first.error());
  EXPECT_EQ(first->snapshot().attempt_count, 1);
  EXPECT_EQ(first->snapshot().next_retry_at, kStart + 120'000);
  EXPECT_EQ(first->snapshot().state, "uploading");

  advance(120'000);
  auto second = record_step_failure_cas(dir(), "meet", Kind::Uploading, "e2");
  ASSERT_TRUE(second && second->is_applied());
  EXPECT_EQ(second->snapshot().attempt_count, 2);
  EXPECT_EQ(second->snapshot().next_retry_at, kStart + 120'000 + 240'000);
  EXPECT_EQ(second->snapshot().step_error, "e2");

  advance(240'000);
  auto third = record_step_failure_cas(dir(), "meet", Kind::Uploading, "e3");
  ASSERT_TRUE(third && third->is_applied());
  EXPECT_EQ(third->snapshot().state, "failed");
  EXPECT_EQ(third->snapshot().attempt_count, 3);
  EXPECT_EQ(third->snapshot().next_retry_at, std::nullopt);
  EXPECT_EQ(third->snapshot().step_error, "e3");
}

TEST_F(Cas, a_failure_on_a_deleted_job_is_a_conflict) {
  add_job("gone", "deleted");
  auto outcome = record_step_failure_cas(dir(), "gone", Kind::Uploading, "e");
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->is_conflict());
}

TEST_F(Cas, a_count_that_cannot_be_read_is_an_error_not_a_conflict) {
  add_job("meet", "uploading");
  exec("UPDATE meeting_jobs SET attempt_count = 'x' WHERE session_id = 'meet'");
  const std::string before = row_dump("meet");
  auto outcome = record_step_failure_cas(dir(), "meet", Kind::Uploading, "e");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(
      outcome.error(),
      "Failed to record meeting_job failure: Invalid column type Text at index: 0, name: attempt_count");
  EXPECT_EQ(row_dump("meet"), before);
}

TEST_F(Cas, concurrent_failure_counts_each_count_once) {
  add_job("meet", "uploading");
  std::vector<std::thread> threads;
  std::atomic<int> applied{0};
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      auto outcome = record_step_failure_cas(dir(), "meet", Kind::Uploading, "e");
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
  const NoteCase cases[] = {
      {"'n_old'", "n_new", "'n_old'"}, {"'   '", "n_new", "'n_new'"}, {"NULL", " n_new ", "' n_new '"},
      {"NULL", "   ", "NULL"},         {"NULL", "\xc2\xa0", "NULL"},  {"'   '", std::nullopt, "'   '"},
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string id = "meet_" + std::to_string(i++);
    add_job(id, "attaching");
    exec("UPDATE meeting_jobs SET note_id = " + std::string(c.stored) + " WHERE session_id = '" + id + "'");
    auto outcome = set_transcription_and_note_id_cas(dir(), id, Kind::Attaching, "tr", c.given);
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
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      auto outcome = transition_state_cas(dir(), "race", Kind::Persisted, Kind::Uploading);
      ASSERT_TRUE(outcome) << outcome.error();
      (outcome->is_applied() ? applied : conflicts)++;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(applied.load(), 1);
  EXPECT_EQ(conflicts.load(), kThreads - 1);
}

TEST_F(Cas, a_workspace_is_assigned_only_to_waiting_jobs_without_one) {
  add_job("blank", "waiting_workspace");
  exec(
      "UPDATE meeting_jobs SET workspace_id = '  ', step_error = 'e', next_retry_at = 9, attempt_count = 2 "
      "WHERE session_id = 'blank'");
  add_job("null_ws", "waiting_workspace");
  add_job("named", "waiting_workspace");
  exec("UPDATE meeting_jobs SET workspace_id = 'w_other' WHERE session_id = 'named'");
  add_job("working", "uploading");

  auto none = assign_workspace_to_waiting_jobs(dir() / "zarn.db" / "x", "   ");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0);

  auto changed = assign_workspace_to_waiting_jobs(dir(), " w1");
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(*changed, 2);
  EXPECT_EQ(value("blank", "state"), "'persisted'");
  EXPECT_EQ(value("blank", "workspace_id"), "' w1'");
  EXPECT_EQ(value("blank", "step_error"), "NULL");
  EXPECT_EQ(value("blank", "next_retry_at"), "NULL");
  EXPECT_EQ(value("blank", "attempt_count"), "2");
  EXPECT_EQ(value("null_ws", "state"), "'persisted'");
  EXPECT_EQ(value("named", "state"), "'waiting_workspace'");
  EXPECT_EQ(value("working", "workspace_id"), "NULL");
  EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace zarn::meeting_jobs
