/*
 * Sends calls through the real dispatcher and checks what comes back, with small test bodies doing
 * the work behind the command names. A call is a name plus a payload: the dispatcher looks the
 * name up, decodes the arguments, runs the body and hands the answer to a recording responder,
 * which the test waits on. The bodies leave counters and thread ids behind, so tests can also
 * check whether and where a body ran. The dispatcher must exist before a call is sent, and the
 * bodies must outlive it. The last tests cover registration itself, and the shared runtime is shut
 * down after all tests have finished.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "command_registry/command_registry.hpp"
#include "support/dispatch_fixture.hpp"

namespace zarn {
namespace {

using testing::bytes_payload;
using testing::json_payload;
using testing::make_call;
using testing::RecordingResponder;

// Test bodies under names of the table whose real bodies are not built here.
struct Bodies {
  // Counted in the bodies and read by the test thread. Atomic because bodies can run on other
  // threads.
  std::atomic<int> device_sets{0};
  std::atomic<int> tail_reads{0};
  std::atomic<int> overlap_started{0};
  // The thread ids are plain values: the test reads them only once the call has been answered,
  // when the body's write is already done.
  std::thread::id in_place_thread;
  std::thread::id async_thread;
  // Only the pointer matters, as something that is not null; the 7 is not read.
  std::shared_ptr<int> injected_marker = std::make_shared<int>(7);

  // Builds a fresh registry on each call, but the lambdas capture this, so all registries from one
  // object share its counters and must not be used after it is gone.
  std::shared_ptr<CommandRegistry> registry() {
    auto r = std::make_shared<CommandRegistry>();
    r->add("get_debug_mode", [] { return true; })
        .add(
            "read_log_file",
            [this](std::optional<std::uint64_t> tail) -> zarn::Result<std::string> {
              ++tail_reads;
              return tail ? "tail " + std::to_string(*tail) : std::string("all");
            },
            Blocking::Yes)
        .add("set_audio_device",
             [this](const std::string& device_id) -> zarn::Result<void> {
               // Counted ahead of the error check, so a call that fails for "gone" still counts as
               // a run.
               ++device_sets;
               // The error text reaches the caller unchanged as the rejection.
               if (device_id == "gone") return std::unexpected(std::string("Device not found: gone"));
               return {};
             })
        .add("get_audio_devices",
             [](const CommandContext& ctx) -> zarn::Result<std::vector<std::string>> {
               // The context is injected rather than decoded, so this body has no payload
               // arguments and shows whether the dispatcher passed its state on.
               if (!ctx.state) return std::unexpected(std::string("no state"));
               return std::vector<std::string>{"Mic::0"};
             })
        .add("log_from_frontend",
             [this](const std::string& level, const std::string&, const std::string&) {
               in_place_thread = std::this_thread::get_id();
               // A throw must end as a rejection that names the command, not escape from handle.
               if (level == "boom") throw std::runtime_error("log target gone");
             })
        .add("get_recording_blocked",
             [this]() -> zarn::Result<bool> {
               async_thread = std::this_thread::get_id();
               return false;
             })
        .add("paste_remote_text",
             [](std::string text, bool, bool) -> zarn::Result<std::string> { return text; })
        .add("wait_for_deferred_recording_audio",
             [this](std::string id) -> boost::asio::awaitable<zarn::Result<std::string>> {
               // Finishes only once the other call has started too, so both answering proves
               // that two calls of one command run side by side.
               ++overlap_started;
               // The timer runs on the coroutine's own executor, so waiting suspends this call
               // instead of blocking a thread the other call may need.
               boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
               // Gives up after 2000 waits of 1 ms, a little over two seconds at least, so calls
               // that run one after the other give an error instead of a hang. The counter only
               // grows: the first call sees 1 and waits, the second makes it 2, and both go on.
               for (int i = 0; i < 2000 && overlap_started.load() < 2; ++i) {
                 timer.expires_after(std::chrono::milliseconds(1));
                 co_await timer.async_wait(boost::asio::use_awaitable);
               }
               // The loop also ends when its tries run out, so the count decides which way it
               // ended.
               if (overlap_started.load() < 2) co_return std::unexpected(std::string("no overlap"));
               co_return "/audio/" + id + ".ogg";
             });
    return r;
  }
};

// AppState is opaque here: any shared object stands in for it.
CommandContext test_context(const std::shared_ptr<int>& marker) {
  CommandContext ctx;
  // The aliasing constructor shares ownership with the marker while pointing at it under another
  // type. The int is still freed as an int, and the pointer may be tested for null but must not be
  // dereferenced.
  ctx.state = std::shared_ptr<AppState>(marker, reinterpret_cast<AppState*>(marker.get()));
  return ctx;
}

// Gives each test its own bodies and dispatcher, so counters start at zero.
class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override { dispatcher_.emplace(bodies_.registry(), test_context(bodies_.injected_marker)); }

  // Sends one call; nullopt when the dispatcher did not take it.
  std::optional<RecordingResponder::Outcome> call(const std::string& name, shell::InvokePayload payload) {
    // Shared, because the answer may arrive from another thread after handle has returned.
    auto responder = std::make_shared<RecordingResponder>();
    auto invoke = make_call(name, std::move(payload), responder);
    // An untaken call gets no answer through the responder, so waiting for one would only run into
    // the timeout.
    if (!dispatcher_->handle(invoke)) return std::nullopt;
    auto outcome = responder->wait();
    EXPECT_TRUE(outcome) << name << " was taken but never answered";
    return outcome;
  }

  // Declared before the dispatcher and so destroyed after it, since the registered lambdas point
  // into this object.
  Bodies bodies_;
  // Optional so that SetUp can build it from the bodies, and a test can replace it with one that
  // has another context.
  std::optional<Dispatcher> dispatcher_;
};

// One call and the answer it must get. The flag chooses whether the payload is sent as raw bytes
// or as JSON text.
struct CallCase {
  const char* name;
  bool bytes;
  const char* payload;
  // "resolve:<json>", "reject:<text>" or "not found".
  const char* expected;
};

class DispatchTable : public DispatcherTest, public ::testing::WithParamInterface<CallCase> {};

TEST_P(DispatchTable, answers_as_the_dispatch_rules_say) {
  const auto& c = GetParam();
  auto outcome = call(c.name, c.bytes ? bytes_payload(c.payload) : json_payload(c.payload));
  std::string got = "not found";
  // The parentheses are needed: + binds tighter than ?:, so without them a resolved call would
  // lose its text. Resolved text is JSON, which is why strings in the table keep their quotes,
  // while rejections are bare text.
  if (outcome) got = (outcome->resolved ? "resolve:" : "reject:") + outcome->text;
  EXPECT_EQ(got, c.expected) << c.name << " " << c.payload;
  // A second answer to the same call would not show in the text, so the number of answers is
  // checked as well.
  if (outcome) EXPECT_EQ(outcome->answers, 1);
}

// The refused lengths sit just outside the limits: "get_debug_mo" has 12 bytes and the tripled
// name 40. Only the camelCase key counts, so tail_lines is ignored beside tailLines, and of two
// equal keys the last wins, giving "tail 2". The cut-off payload ends after 12 characters, hence
// column 12.
INSTANTIATE_TEST_SUITE_P(
    Calls, DispatchTable,
    ::testing::Values(
        CallCase{"get_debug_mode", false, "{}", "resolve:true"},
        // Names match byte for byte; lengths outside 13..39 are refused unread.
        CallCase{"get_debug_modE", false, "{}", "not found"},
        CallCase{"Get_debug_mode", false, "{}", "not found"},
        CallCase{"get_debug_mods", false, "{}", "not found"},
        CallCase{"get_debug_mo", false, "{}", "not found"},
        CallCase{"get_debug_mode_get_debug_mode_get_debug_", false, "{}", "not found"},
        CallCase{"", false, "{}", "not found"},
        // In the table, but no body is registered.
        CallCase{"stop_recording", false, "{}", "not found"},
        // Optional arguments: missing or null give none; out of range is refused.
        CallCase{"read_log_file", false, "{}", "resolve:\"all\""},
        CallCase{"read_log_file", false, "", "resolve:\"all\""},
        CallCase{"read_log_file", false, R"({"tailLines":null})", "resolve:\"all\""},
        CallCase{"read_log_file", false, R"({"tailLines":3,"tail_lines":9})", "resolve:\"tail 3\""},
        CallCase{"read_log_file", false, R"({"tailLines":1,"tailLines":2})", "resolve:\"tail 2\""},
        CallCase{"read_log_file", false, R"({"tailLines":-1})",
                 "reject:invalid args `tailLines` for command `read_log_file`: invalid value: integer `-1`, "
                 "expected u64"},
        CallCase{"read_log_file", false, R"({"tailLines":"3"})",
                 "reject:invalid args `tailLines` for command `read_log_file`: invalid type: string \"3\", "
                 "expected u64"},
        CallCase{
            "read_log_file", true, "\x01\x02",
            "reject:invalid args `tailLines` for command `read_log_file`: command read_log_file expected a "
            "value for key tailLines but the IPC call used a bytes payload"},
        // Required arguments.
        CallCase{
            "set_audio_device", false, "{}",
            "reject:invalid args `deviceId` for command `set_audio_device`: command set_audio_device missing "
            "required key deviceId"},
        CallCase{
            "set_audio_device", false, R"({"device_id":"Mic::0"})",
            "reject:invalid args `deviceId` for command `set_audio_device`: command set_audio_device missing "
            "required key deviceId"},
        CallCase{
            "set_audio_device", false, R"({"deviceId":null})",
            "reject:invalid args `deviceId` for command `set_audio_device`: invalid type: null, expected a "
            "string"},
        CallCase{
            "set_audio_device", false, "[1]",
            "reject:invalid args `deviceId` for command `set_audio_device`: command set_audio_device missing "
            "required key deviceId"},
        CallCase{"set_audio_device", false, "{\"deviceId\":",
                 "reject:invalid args `deviceId` for command `set_audio_device`: EOF while parsing a value "
                 "at line "
                 "1 column 12"},
        CallCase{"set_audio_device", false, R"({"deviceId":"Mic::0"})", "resolve:null"},
        CallCase{"set_audio_device", false, R"({"deviceId":"gone"})", "reject:Device not found: gone"},
        // Arguments are read in parameter order; the first bad one is reported.
        CallCase{
            "paste_remote_text", false, R"({"autoPaste":1})",
            "reject:invalid args `text` for command `paste_remote_text`: command paste_remote_text missing "
            "required key text"},
        CallCase{"paste_remote_text", false, R"({"text":"hi","enterMode":false})",
                 "reject:invalid args `autoPaste` for command `paste_remote_text`: command paste_remote_text "
                 "missing required key autoPaste"},
        CallCase{"paste_remote_text", false, R"({"text":"h\u00e9","autoPaste":true,"enterMode":false})",
                 "resolve:\"hé\""},
        // A command with only injected arguments takes any payload.
        CallCase{"get_audio_devices", true, "\xff\x00", "resolve:[\"Mic::0\"]"},
        CallCase{"get_audio_devices", false, "{not json", "resolve:[\"Mic::0\"]"},
        // An in-place command that returns nothing answers null; one whose body throws still answers.
        CallCase{"log_from_frontend", false, R"({"level":"info","module":"m","message":"x"})",
                 "resolve:null"},
        CallCase{"log_from_frontend", false, R"({"level":"info","module":"m"})",
                 "reject:invalid args `message` for command `log_from_frontend`: command log_from_frontend "
                 "missing "
                 "required key message"},
        CallCase{"log_from_frontend", false, R"({"level":"boom","module":"m","message":"x"})",
                 "reject:command log_from_frontend failed: log target gone"}));

TEST_F(DispatcherTest, a_refused_argument_never_runs_the_body) {
  call("set_audio_device", json_payload("{}"));
  call("read_log_file", json_payload(R"({"tailLines":-1})"));
  // Each call waits for its answer first, so a zero here means the body was skipped, not that it
  // was still to run.
  EXPECT_EQ(bodies_.device_sets.load(), 0);
  EXPECT_EQ(bodies_.tail_reads.load(), 0);
  call("read_log_file", json_payload("{}"));
  // A valid call moves the counter, which shows that the zeros above were not due to a dead
  // counter.
  EXPECT_EQ(bodies_.tail_reads.load(), 1);
}

TEST_F(DispatcherTest, in_place_commands_run_on_the_calling_thread_and_async_ones_do_not) {
  auto responder = std::make_shared<RecordingResponder>();
  auto invoke = make_call("log_from_frontend", json_payload(R"({"level":"info","module":"m","message":"x"})"),
                          responder);
  // Calls handle directly, because the fixture's helper would wait and hide a late answer.
  ASSERT_TRUE(dispatcher_->handle(invoke));
  // Answered before handle returned: nothing to wait for.
  auto outcome = responder->wait(std::chrono::milliseconds(0));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(bodies_.in_place_thread, std::this_thread::get_id());

  ASSERT_TRUE(call("get_recording_blocked", json_payload("{}")));
  // A default id means the body never stored one. Without this check the next comparison would
  // pass even if the body had not run.
  EXPECT_NE(bodies_.async_thread, std::thread::id{});
  EXPECT_NE(bodies_.async_thread, std::this_thread::get_id());
}

TEST_F(DispatcherTest, two_overlapping_calls_of_one_command_each_get_their_own_answer) {
  auto first = std::make_shared<RecordingResponder>();
  auto second = std::make_shared<RecordingResponder>();
  auto a = make_call("wait_for_deferred_recording_audio", json_payload(R"({"audioSaveId":"a"})"), first);
  auto b = make_call("wait_for_deferred_recording_audio", json_payload(R"({"audioSaveId":"b"})"), second);
  // If handle held on until the first call finished, the second could not start and the first
  // would answer "no overlap".
  ASSERT_TRUE(dispatcher_->handle(a));
  ASSERT_TRUE(dispatcher_->handle(b));
  auto one = first->wait();
  auto two = second->wait();
  ASSERT_TRUE(one && two);
  // The ids differ, so answers delivered to the wrong responder would show up here.
  EXPECT_EQ(one->text, "\"/audio/a.ogg\"");
  EXPECT_EQ(two->text, "\"/audio/b.ogg\"");
  EXPECT_EQ(one->answers, 1);
  EXPECT_EQ(two->answers, 1);
}

TEST_F(DispatcherTest, injected_state_comes_from_the_shell_not_the_payload) {
  // Replaces the dispatcher with one whose context has no state; the "state" key in the payload
  // must not fill that gap.
  dispatcher_.emplace(bodies_.registry(), CommandContext{});
  auto outcome = call("get_audio_devices", json_payload(R"({"state":{}})"));
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->resolved);
  EXPECT_EQ(outcome->text, "no state");
}

TEST(CommandNotFound, names_the_command_as_sent) {
  EXPECT_EQ(command_not_found("Get_Debug_Mode"), "Command Get_Debug_Mode not found");
}

TEST(Registration, refuses_bodies_that_do_not_match_the_table) {
  CommandRegistry r;
  EXPECT_THROW(r.add("no_such_command_here", [] {}), std::logic_error);
  EXPECT_THROW(r.add("set_audio_device", [] {}), std::logic_error);
  // The table has this argument as optional, so a body that takes a plain integer is refused.
  EXPECT_THROW(r.add("read_log_file", [](std::uint64_t) {}), std::logic_error);
  // The three strings fit the table; the coroutine does not, because this command has to answer on
  // the calling thread.
  EXPECT_THROW(
      r.add("log_from_frontend",
            [](std::string, std::string, std::string) -> boost::asio::awaitable<void> { co_return; }),
      std::logic_error);
  r.add("get_debug_mode", [] { return true; });
  EXPECT_THROW(r.add("get_debug_mode", [] { return false; }), std::logic_error);
  // Only the one good registration counts: the refused ones, the duplicate included, left no entry
  // behind.
  EXPECT_EQ(r.size(), 1u);
}

// Stops the shared runtime once, after the last test, rather than after each one, since later
// tests still need it.
class RuntimeShutdown : public ::testing::Environment {
 public:
  void TearDown() override { runtime::shutdown(); }
};
// Registered while globals are initialised, before the tests run. GoogleTest takes ownership of
// the object, so it must not be deleted here.
const auto* const kShutdown = ::testing::AddGlobalTestEnvironment(new RuntimeShutdown);

}  // namespace
}  // namespace zarn
