// The six job commands bound to their signatures and called as a page calls them.

#include <gtest/gtest.h>

#include <future>

#include "command_registry/command_registry.hpp"
#include "lib/meeting_job_command_wiring.hpp"
#include "meeting_jobs/commands.hpp"
#include "meeting_jobs/job_fixture.hpp"

namespace zarn::meeting_jobs {
namespace {

namespace fs = std::filesystem;
using testing::StoreFixture;

// Turns the answer to a call into one string, prefixed with "resolve " or "reject ", so a test can
// compare the outcome and its payload together. A promise takes a single value, so answering twice
// would throw.
class PromiseResponder : public shell::InvokeResponder {
 public:
  void resolve(std::string json_text) override { done_.set_value("resolve " + json_text); }
  void reject(std::string message) override { done_.set_value("reject " + message); }
  std::future<std::string> future() { return done_.get_future(); }

 private:
  std::promise<std::string> done_;
};

class Dispatch : public StoreFixture {
 protected:
  // The commands are registered before the dispatcher receives the registry, so they are in place
  // for the first call.
  void SetUp() override {
    StoreFixture::SetUp();
    auto registry = std::make_shared<CommandRegistry>();
    register_meeting_job_commands(*registry, commands_);
    dispatcher_ = std::make_unique<Dispatcher>(registry);
  }

  // The future is taken before the call is made, as the answer may arrive on another thread. The
  // wait ends after ten seconds, so a lost answer fails the comparison with "no answer" and does
  // not hang the run.
  std::string call(const std::string& command, const std::string& payload) {
    auto responder = std::make_shared<PromiseResponder>();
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

  // The pass and reveal steps do nothing, since these tests look at routing and answers.
  JobCommands commands_{store(), [](const std::optional<std::string>&) {},
                        [](const fs::path&) -> Result<void> { return {}; }};
  std::unique_ptr<Dispatcher> dispatcher_;
};

// The calls build on each other: one job goes from "failed" to "persisted" to "deleted". A delete
// marks the row and keeps it, so the later reveal finds the job and reports missing audio, while
// the unknown id "gone" gets the other text.
TEST_F(Dispatch, the_page_calls_reach_the_job_store_with_their_camel_case_keys) {
  add_job("meet_1", "failed", 7);
  EXPECT_EQ(call("get_meeting_job", R"({"sessionId":"nobody"})"), "resolve null");
  EXPECT_EQ(call("get_meeting_job", R"({"sessionId":"meet_1"})")
                .rfind(R"(resolve {"sessionId":"meet_1","state":"failed",)", 0),
            0u);
  EXPECT_EQ(call("retry_meeting_job", R"({"sessionId":"meet_1","currentWorkspaceId":null})"), "resolve null");
  EXPECT_EQ(value("meet_1", "state"), "'persisted'");
  const std::string list = call("list_meeting_jobs", "{}");
  EXPECT_EQ(list.rfind(R"(resolve [{"sessionId":"meet_1","state":"persisted",)", 0), 0u) << list;
  EXPECT_EQ(call("delete_meeting_job", R"({"sessionId":"meet_1"})"), "resolve null");
  EXPECT_EQ(value("meet_1", "state"), "'deleted'");
  EXPECT_EQ(call("reveal_meeting_job_audio", R"({"sessionId":"meet_1"})"),
            "reject This meeting's local audio is no longer available");
  EXPECT_EQ(call("export_meeting_job_audio", R"({"sessionId":"gone","filePart":"x"})"),
            "reject Meeting recovery no longer exists");
}

// No job was added, so the body would have answered that the recovery no longer exists. Getting
// this text instead shows that the arguments are checked first.
TEST_F(Dispatch, a_missing_argument_is_refused_before_the_body_runs) {
  EXPECT_EQ(call("export_meeting_job_audio", R"({"sessionId":"meet_1"})"),
            "reject invalid args `filePart` for command `export_meeting_job_audio`: command "
            "export_meeting_job_audio "
            "missing required key filePart");
}

}  // namespace
}  // namespace zarn::meeting_jobs
