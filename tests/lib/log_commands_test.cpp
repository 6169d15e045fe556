/*
 * Calls the logging and debug commands by name with JSON payloads and compares the exact text of
 * each answer. The fixture points the state directory at a folder of its own before it registers
 * the commands, and the callback given at registration collects reported lines in a vector. A call
 * travels through the dispatcher to a recording responder, whose answer comes back prefixed with
 * resolve or reject. Once the tests have run, a global environment shuts the runtime down.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lib/log_command_wiring.hpp"
#include "support/dispatch_fixture.hpp"

namespace zarn {
namespace {

using testing::json_payload;
using testing::make_call;
using testing::RecordingResponder;

// The real logging and debug bodies behind the dispatcher, with the log directory in a
// temporary folder.
class LogCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("zarn-log-commands-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_ / "ai.zarn.desktop");
    ::setenv("XDG_STATE_HOME", dir_.c_str(), 1);
    auto registry = std::make_shared<CommandRegistry>();
    // The callback writes into this fixture, so reported_ is declared before the dispatcher and
    // outlives it.
    register_log_commands(*registry, [this](const std::string& line) { reported_.push_back(line); });
    dispatcher_ = std::make_unique<Dispatcher>(registry);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string call(const std::string& name, const std::string& payload) {
    auto responder = std::make_shared<RecordingResponder>();
    auto invoke = make_call(name, json_payload(payload), responder);
    // Both failure texts lack the resolve or reject prefix, so neither can pass for a command's
    // own answer.
    if (!dispatcher_->handle(invoke)) return "not found";
    auto outcome = responder->wait();
    if (!outcome) return "no answer";
    return (outcome->resolved ? "resolve:" : "reject:") + outcome->text;
  }

  std::filesystem::path dir_;
  std::vector<std::string> reported_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(LogCommands, front_end_lines_answer_null_in_place) {
  EXPECT_EQ(call("log_from_frontend", R"({"level":"warn","module":"app","message":"hello"})"),
            "resolve:null");
  EXPECT_EQ(
      call("log_from_frontend", R"({"level":"warn","module":"app"})"),
      "reject:invalid args `message` for command `log_from_frontend`: command log_from_frontend missing "
      "required key message");
}

TEST_F(LogCommands, a_renderer_error_reaches_the_reporter_it_was_registered_with) {
  EXPECT_EQ(call("log_from_frontend", R"({"level":"error","module":"react-renderer","message":"boom"})"),
            "resolve:null");
  EXPECT_EQ(call("log_from_frontend", R"({"level":"error","module":"settings","message":"quiet"})"),
            "resolve:null");
  // Both calls had level error, but only the one from react-renderer was reported, as its module
  // in brackets followed by its message.
  EXPECT_EQ(reported_, std::vector<std::string>{"[fe:react-renderer] boom"});
}

TEST_F(LogCommands, reading_the_log_takes_an_optional_unsigned_tail) {
  EXPECT_EQ(call("read_log_file", "{}"), "resolve:\"\"");  // no file yet: empty, not an error
  std::ofstream(dir_ / "ai.zarn.desktop" / "zarn.log") << "one\ntwo\nthree\n";
  // A null tail reads the whole file with its last newline. A tail of 2 keeps the last two of the
  // three lines, joined without a closing newline.
  EXPECT_EQ(call("read_log_file", R"({"tailLines":null})"), "resolve:\"one\\ntwo\\nthree\\n\"");
  EXPECT_EQ(call("read_log_file", R"({"tailLines":2})"), "resolve:\"two\\nthree\"");
  EXPECT_EQ(call("read_log_file", R"({"tailLines":-1})"),
            "reject:invalid args `tailLines` for command `read_log_file`: invalid value: integer `-1`, "
            "expected u64");
  const std::string path = call("get_log_file_path", "{}");
  EXPECT_EQ(path, "resolve:\"" + (dir_ / "ai.zarn.desktop" / "zarn.log").string() + "\"");
}

TEST_F(LogCommands, debug_mode_commands_answer_the_flag_and_the_setter_null) {
  // The order matters: the getter reads what the setter stored, and the toggle answers the new
  // value, so true becomes false.
  EXPECT_EQ(call("set_debug_mode", R"({"enabled":true})"), "resolve:null");
  EXPECT_EQ(call("get_debug_mode", "{}"), "resolve:true");
  EXPECT_EQ(call("toggle_debug_mode", "{}"), "resolve:false");
  EXPECT_EQ(
      call("set_debug_mode", R"({"enabled":"yes"})"),
      "reject:invalid args `enabled` for command `set_debug_mode`: invalid type: string \"yes\", expected a "
      "boolean");
  EXPECT_EQ(call("test_log_levels", "{}"), "resolve:null");
}

class RuntimeShutdown : public ::testing::Environment {
 public:
  void TearDown() override { runtime::shutdown(); }
};
// The variable exists so that registration runs during static initialization, before the tests
// start. GoogleTest takes ownership of the environment object.
const auto* const kShutdown = ::testing::AddGlobalTestEnvironment(new RuntimeShutdown);

}  // namespace
}  // namespace zarn
