/*
 * Checks how a take chooses between editing a selection and plain dictation. A probe reads the
 * selection on its own thread and answers through a watch. The commit waits on that watch for a
 * limited time, writes the verdict to a second watch, returns the selection if there is one and
 * emits an event when the edit is armed. The helper runs that path with a chosen delay and answer,
 * and the tests compare the returned pointer, the committed verdict, the events and the log lines.
 */
#include "dictation/edit_session.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/json/write.hpp"
#include "support/log_capture.hpp"

namespace zarn::dictation {
namespace {

using namespace std::chrono_literals;

// Collects events as text. The emitter captures this object's address, so the object has to stay
// alive and in place while the emitter may still be called.
struct Events {
  std::mutex mu;
  std::vector<std::string> seen;
  EventEmitter emitter() {
    return [this](json::EventMessage event) {
      std::lock_guard lock(mu);
      seen.push_back(std::string(event.name()) + " " + json::dump(event.payload()));
    };
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mu);
    return seen;
  }
};

accessibility::EditSelection selection(std::string text) {
  return {"org.example.editor", std::move(text), 77};
}

// The verdict the take's session commits for a probe that answers `answer` after `delay`.
struct Committed {
  std::shared_ptr<const accessibility::EditSelection> returned;
  EditSessionState committed;
  std::vector<std::string> events;
};
Committed commit_after(std::chrono::milliseconds delay,
                       std::function<std::optional<accessibility::EditSelection>()> answer) {
  TaskThreads threads;  // joined last: a late probe still answers into a watch nobody reads
  Events events;
  // The delay runs inside the probe, so it counts against the commit's waiting budget.
  auto probe = spawn_edit_selection_probe(
      [delay, answer] {
        std::this_thread::sleep_for(delay);
        return answer();
      },
      threads);
  auto commit = std::make_shared<EditSessionWatch>();
  auto returned = commit_edit_session(probe, EditSessionSender(commit), events.emitter());
  return {returned, commit->current(), events.all()};
}

TEST(EditSession, a_selection_found_within_the_budget_arms_the_take_and_is_announced) {
  testing::LogCapture logs;
  // Three two-byte letters: counted as characters, not bytes.
  const auto c = commit_after(100ms, [] { return selection("\u00e9t\u00e9 \u00e0 Paris"); });
  ASSERT_TRUE(c.returned);
  EXPECT_EQ(c.returned->text, "\u00e9t\u00e9 \u00e0 Paris");
  EXPECT_EQ(c.committed.verdict, EditVerdict::Armed);
  // Shared pointers compare by address: the committed selection is the returned object itself, not
  // an equal copy.
  EXPECT_EQ(c.committed.selection, c.returned);
  // Words split at spaces give 3. The 11 characters in the log line are 3+1+1+1+5; the same text
  // takes 14 bytes in UTF-8.
  EXPECT_EQ(c.events, std::vector<std::string>{"edit-session {\"active\":true,\"wordCount\":3}"});
  EXPECT_EQ(
      logs.matching("Edit session armed: selection_chars=11, word_count=3, app=org.example.editor").size(),
      1u);
}

TEST(EditSession, a_late_empty_or_failed_probe_leaves_plain_dictation) {
  struct Row {
    const char* name;
    std::chrono::milliseconds delay;
    std::function<std::optional<accessibility::EditSelection>()> answer;
    const char* line;
  };
  // The late row answers with a usable selection at 900ms, twice the 450ms budget, so only its
  // lateness can make it plain. The second row's line stops before the measured time, which
  // varies.
  const std::vector<Row> rows = {
      {"late", 900ms, [] { return selection("one two three"); },
       "Edit selection probe exceeded its 450ms budget; continuing as plain dictation"},
      {"nothing", 10ms, [] { return std::nullopt; },
       "No usable edit selection at recording start; continuing as plain dictation (probe_ms="},
      {"failed", 10ms,
       []() -> std::optional<accessibility::EditSelection> { throw std::runtime_error("tree gone"); },
       "Edit selection probe panicked: tree gone"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::LogCapture logs;
    const auto c = commit_after(row.delay, row.answer);
    EXPECT_FALSE(c.returned);
    EXPECT_EQ(c.committed.verdict, EditVerdict::Plain);
    EXPECT_TRUE(c.events.empty());
    EXPECT_EQ(logs.matching(row.line).size(), 1u);
  }
}

TEST(EditSession,
     a_probe_gone_without_a_verdict_or_no_probe_at_all_commits_plain_and_no_edit_mode_commits_nothing) {
  testing::LogCapture logs;
  Events events;
  auto gone = std::make_shared<EditSessionWatch>();
  {
    // Destroying the only sender without a send ends the watch with no verdict.
    EditSessionSender writer(gone);
  }
  auto commit = std::make_shared<EditSessionWatch>();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(commit_edit_session(gone, EditSessionSender(commit), events.emitter()));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 400ms);  // not the whole budget
  EXPECT_EQ(commit->current().verdict, EditVerdict::Plain);
  EXPECT_EQ(
      logs.matching("Edit selection probe ended without a verdict; continuing as plain dictation").size(),
      1u);

  auto without_probe = std::make_shared<EditSessionWatch>();
  EXPECT_FALSE(commit_edit_session(nullptr, EditSessionSender(without_probe), events.emitter()));
  EXPECT_EQ(without_probe->current().verdict, EditVerdict::Plain);

  TaskThreads threads;
  auto probe = spawn_edit_selection_probe([] { return selection("a b"); }, threads);
  // With no commit sender there is nowhere to write a verdict, and even this usable selection must
  // return nothing and announce nothing.
  EXPECT_FALSE(commit_edit_session(probe, std::nullopt, events.emitter()));
  EXPECT_TRUE(events.all().empty());
}

TEST(EditSession, the_guard_announces_the_end_of_the_session) {
  Events events;
  {
    // The block ends the guard before the check, so its closing event is among those collected.
    EditSessionEventGuard guard(events.emitter());
  }
  EXPECT_EQ(events.all(), std::vector<std::string>{"edit-session {\"active\":false}"});
}

}  // namespace
}  // namespace zarn::dictation
