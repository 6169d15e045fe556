// The six job commands bound to their signatures and called as a page calls them.

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "base/db/db.hpp"
#include "base/runtime/clock.hpp"
#include "command_registry/command_registry.hpp"
#include "lib/meeting_job_command_wiring.hpp"
#include "meeting_jobs/commands.hpp"
#include "meeting_jobs/schema.hpp"
#include "meeting_jobs/store.hpp"
#include "support/temp_dir.hpp"

namespace zarn::meeting_jobs {
namespace {

namespace fs = std::filesystem;

// Turns the one answer of a call into a string with its kind in front. A promise takes a single
// value and gives out a single future, so a second answer or a second future() would throw.
class PromiseResponder : public shell::InvokeResponder {
 public:
  void resolve(std::string json_text) override { done_.set_value("resolve " + json_text); }
  void reject(std::string message) override { done_.set_value("reject " + message); }
  std::future<std::string> future() { return done_.get_future(); }

 private:
  std::promise<std::string> done_;
};

// The commands over a store in a fresh data folder, with no runner and no file manager.
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = db::open_connection(tmp_.path());
    ASSERT_TRUE(conn) << conn.error();
    // The general schema goes first and the job table second. Both must be in place before a
    // command runs, since the store member was built before this function.
    const db::Migration steps[] = {db::schema_v1_migration(), schema_migration()};
    ASSERT_TRUE(db::migrate(*conn, steps));
    auto registry = std::make_shared<CommandRegistry>();
    register_meeting_job_commands(*registry, commands_);
    dispatcher_ = std::make_unique<Dispatcher>(registry);
  }

  // Writes the row through its own connection, so a test can begin in a state without going
  // through the store. The third parameter fills both timestamps.
  void add_job(const std::string& id, const std::string& state, std::int64_t created_at) {
    auto conn = db::open_connection(tmp_.path());
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute(
        "INSERT INTO meeting_jobs (session_id, state, created_at, updated_at) VALUES (?1, ?2, ?3, ?3)", id,
        state, created_at));
  }

  // The stored value as an SQL literal: 'text', 123 or NULL.
  std::string value(const std::string& id, const std::string& column) {
    auto conn = db::open_connection(tmp_.path());
    EXPECT_TRUE(conn);
    // A column name cannot be bound as a parameter, so it is joined into the text, while the id is
    // bound. Because quote() turns NULL into the text NULL, the result below has text for each row
    // found.
    auto stmt = conn->prepare("SELECT quote(" + column + ") FROM meeting_jobs WHERE session_id = ?1");
    EXPECT_TRUE(stmt && stmt->bind(1, id));
    auto row = stmt->step();
    if (!row || !*row) return "<no row>";
    return *stmt->text(0);
  }

  std::string call(const std::string& command, const std::string& payload) {
    auto responder = std::make_shared<PromiseResponder>();
    // The future is taken before the call is dispatched, and the wait is bounded, so a command
    // that never answers yields a text instead of blocking the run.
    auto answer = responder->future();
    shell::Invoke invoke;
    invoke.command = command;
    invoke.payload.data = payload;
    invoke.window_label = "app";
    invoke.responder = responder;
    if (!dispatcher_->handle(invoke)) return "not handled";
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return "no answer";
    return answer.get();
  }

  zarn::testing::TempDir tmp_;
  runtime::ManualClock clock_;
  // The store keeps to folders below the temporary one. Members are built in declaration order, so
  // the folder and clock come before it, and the commands that use it come after.
  JobStore store_{JobPaths{tmp_.path(), tmp_.path() / "tmp", tmp_.path() / "Downloads"}, clock_, {}};
  JobCommands commands_{store_, [](const std::optional<std::string>&) {},
                        [](const fs::path&) -> Result<void> { return {}; }};
  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(Dispatch, the_page_calls_reach_the_job_store_with_their_camel_case_keys) {
  add_job("meet_1", "failed", 7);
  EXPECT_EQ(call("get_meeting_job", R"({"sessionId":"nobody"})"), "resolve null");
  // Only the start of the record is compared, so the fields after the state are left open.
  EXPECT_EQ(call("get_meeting_job", R"({"sessionId":"meet_1"})")
                .rfind(R"(resolve {"sessionId":"meet_1","state":"failed",)", 0),
            0u);
  EXPECT_EQ(call("retry_meeting_job", R"({"sessionId":"meet_1","currentWorkspaceId":null})"), "resolve null");
  // The retry took the job from failed back to persisted, with a null workspace accepted. The
  // stored row is read directly, so this does not rest on the command's own answer.
  EXPECT_EQ(value("meet_1", "state"), "'persisted'");
  const std::string list = call("list_meeting_jobs", "{}");
  EXPECT_EQ(list.rfind(R"(resolve [{"sessionId":"meet_1","state":"persisted",)", 0), 0u) << list;
  EXPECT_EQ(call("delete_meeting_job", R"({"sessionId":"meet_1"})"), "resolve null");
  // Deleting keeps the row and marks it; a removed row would read as "<no row>". The audio request
  // that follows is therefore refused for the missing audio, while an unknown id gets a different
  // message.
  EXPECT_EQ(value("meet_1", "state"), "'deleted'");
  EXPECT_EQ(call("reveal_meeting_job_audio", R"({"sessionId":"meet_1"})"),
            "reject This meeting's local audio is no longer available");
  EXPECT_EQ(call("export_meeting_job_audio", R"({"sessionId":"gone","filePart":"x"})"),
            "reject Meeting recovery no longer exists");
}

TEST_F(Dispatch, a_missing_argument_is_refused_before_the_body_runs) {
  // No job was added here, so a body that ran would complain about the missing recovery, as it
  // does above for an unknown id. The argument error shows the call stopped earlier.
  EXPECT_EQ(call("export_meeting_job_audio", R"({"sessionId":"meet_1"})"),
            "reject invalid args `filePart` for command `export_meeting_job_audio`: command "
            "export_meeting_job_audio "
            "missing required key filePart");
}

TEST_F(Dispatch, recovered_recordings_are_listed_and_acknowledged_through_their_commands) {
  const fs::path temp = tmp_.path() / "tmp" / "zarn";
  fs::create_directories(temp / "meeting-recovery" / "meet_a");
  std::ofstream(temp / "mic.opus") << "m";
  std::ofstream(temp / "system.opus") << "s";
  // The record names the two audio files by absolute path, so it has to be written at run time.
  // The unnamed streams close at the end of each statement, which puts the content on disk before
  // the storage looks for it.
  std::ofstream(temp / "meeting-recovery" / "meet_a" / "metadata.json")
      << R"({"sessionId":"meet_a","status":"recovered","startedAt":"2026-01-01T00:00:00+00:00",)"
      << R"("micSampleRate":1,"systemSampleRate":1,"micAudioPath":")" << (temp / "mic.opus").string()
      << R"(","systemAudioPath":")" << (temp / "system.opus").string() << R"("})";
  meeting_storage::MeetingStorage storage({temp, tmp_.path()}, store_, clock_);
  // The new registry holds just the recovery commands and replaces the fixture's dispatcher, so
  // the job commands cannot be called from here on.
  auto registry = std::make_shared<CommandRegistry>();
  register_meeting_recovery_commands(*registry, storage);
  dispatcher_ = std::make_unique<Dispatcher>(registry);
  const std::string listed = call("list_recovered_meeting_recordings", "{}");
  EXPECT_EQ(listed.rfind(R"(resolve [{"meetingSessionId":"meet_a","micAudioPath":")", 0), 0u) << listed;
  // The hyphen makes the id malformed, and it is refused as invalid rather than as unknown. The
  // same call with an underscore succeeds next.
  EXPECT_EQ(call("acknowledge_recovered_meeting_recording", R"({"sessionId":"meet-a"})"),
            "reject Invalid meeting recovery session ID");
  EXPECT_EQ(call("acknowledge_recovered_meeting_recording", R"({"sessionId":"meet_a"})"), "resolve null");
  // Acknowledging removes the session's recovery folder, which is why the second listing comes
  // back empty.
  EXPECT_FALSE(fs::exists(temp / "meeting-recovery" / "meet_a"));
  EXPECT_EQ(call("list_recovered_meeting_recordings", "{}"), "resolve []");
}

}  // namespace
}  // namespace zarn::meeting_jobs
