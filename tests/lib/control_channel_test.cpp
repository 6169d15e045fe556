// The end-to-end command channel in process: the real dispatcher and argument reader behind the
// socket, events from the application handle the modules are given, and the socket's guards.

#include "lib/control_channel.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "base/json/parse.hpp"
#include "command_registry/command_registry.hpp"
#include "lib/observed_app.hpp"
#include "support/control_client.hpp"
#include "support/fake_app.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;

// Events of this test's own: one nobody listens to, and two of one name, the second addressed to
// a window.
struct OtherEvent {
  int x = 0;
};
// Until the `using nlohmann::json` below, `json` means the zarn::json namespace. After it the bare
// name is the nlohmann type, so a description placed further down would have to spell out
// `zarn::json::`.
constexpr auto describe(json::Tag<OtherEvent>) {
  return json::record<OtherEvent>("OtherEvent", json::field("x", &OtherEvent::x));
}
constexpr auto describe_event(json::Tag<OtherEvent>) { return json::event<OtherEvent>("other-event"); }
struct Landed {
  bool landed = false;
};
constexpr auto describe(json::Tag<Landed>) {
  return json::record<Landed>("Landed", json::field("landed", &Landed::landed));
}
constexpr auto describe_event(json::Tag<Landed>) { return json::event<Landed>("paste-outcome"); }
struct ToApp {
  std::string text;
};
// The payload is the text member itself, not an object around it: ToApp{"second"} goes out as the
// bare JSON string "second". So this type needs no record description.
constexpr auto describe_event(json::Tag<ToApp>) {
  return json::event("paste-outcome", &ToApp::text).to_window("app");
}
using nlohmann::json;

class ControlChannelTest : public ::testing::Test {
 protected:
  // The variable has to be set before open(), which takes the socket path from it. The commands
  // are added after dispatcher_ was built, and it finds them because both use the same registry_.
  // app_.loop gets a thread of its own, which plays the main thread while the test body waits for
  // replies.
  void SetUp() override {
    socket_ = dir_ / "control.sock";
    ::setenv("ZARN_TEST_CONTROL_SOCKET", socket_.c_str(), 1);
    registry_->add("get_debug_mode", [] { return zarn::Result<bool>(true); })
        .add("set_audio_device", [](std::string id) -> zarn::Result<void> {
          if (id == "gone") return std::unexpected(std::string("Device not found: gone"));
          return {};
        });
    observed_.attach(app_);
    loop_ = std::thread([this] { app_.loop.run(); });
  }
  // The channel goes first, while the loop is still running and the dispatcher it was given is
  // alive. The thread must then be joined, since destroying a joinable std::thread ends the
  // process.
  void TearDown() override {
    channel_.reset();
    app_.loop.quit();
    loop_.join();
    ::unsetenv("ZARN_TEST_CONTROL_SOCKET");
  }
  void open() {
    channel_ = ControlChannel::from_environment(dispatcher_, observed_);
    ASSERT_TRUE(channel_);
  }

  testing::TempDir dir_{"zarn-control"};
  std::filesystem::path socket_;
  testing::FakeApp app_;
  ObservedApp observed_;
  std::shared_ptr<CommandRegistry> registry_ = std::make_shared<CommandRegistry>();
  // Built from registry_ and the address of observed_, so both are declared above it. The state
  // can be null because the two commands registered here do not use it.
  Dispatcher dispatcher_{registry_, CommandContext{.app = &observed_, .state = nullptr}};
  std::thread loop_;
  std::unique_ptr<ControlChannel> channel_;
};

TEST_F(ControlChannelTest, answers_calls_through_the_pages_dispatcher_and_argument_reader) {
  open();
  testing::ControlClient client;
  ASSERT_TRUE(client.connect(socket_, 5s));
  struct Case {
    std::string command;
    json args;
    json reply;  // without the id
  };
  // Whole objects are compared, so a failure must carry no "value" and a success no "error". The
  // fourth case leaves out deviceId and fails in the argument reader, before the handler runs.
  const std::vector<Case> cases{
      {"get_debug_mode", json::object(), {{"ok", true}, {"value", true}}},
      {"set_audio_device", {{"deviceId", "usb"}}, {{"ok", true}, {"value", nullptr}}},
      {"set_audio_device", {{"deviceId", "gone"}}, {{"ok", false}, {"error", "Device not found: gone"}}},
      {"set_audio_device",
       json::object(),
       {{"ok", false},
        {"error",
         "invalid args `deviceId` for command `set_audio_device`: command set_audio_device missing required "
         "key "
         "deviceId"}}},
      {"get_debug_modes", json::object(), {{"ok", false}, {"error", "Command get_debug_modes not found"}}},
  };
  for (const auto& c : cases) {
    auto reply = client.call(c.command, c.args);
    ASSERT_TRUE(reply) << c.command;
    reply->erase("id");
    EXPECT_EQ(*reply, c.reply) << c.command << " " << c.args.dump();
  }
}

TEST_F(ControlChannelTest, a_listener_gets_every_event_of_its_name_with_the_payload_as_sent) {
  open();
  testing::ControlClient client;
  ASSERT_TRUE(client.connect(socket_, 5s));
  // Waiting for this answer makes sure the listener is in place before the events are sent. The 1
  // is the id of this client's first request.
  auto listening = client.request({{"listen", "paste-outcome"}}, 5s);
  ASSERT_TRUE(listening);
  EXPECT_EQ(*listening, (json{{"id", 1}, {"ok", true}}));

  // Sent ahead of the other two, so once both of those have arrived, this one should have arrived
  // as well if it had been forwarded. That lets the final check get by with a short wait.
  observed_.send(zarn::json::EventMessage::of(OtherEvent{1}));
  observed_.send(zarn::json::EventMessage::of(Landed{true}));
  observed_.send(zarn::json::EventMessage::of(ToApp{"second"}));
  EXPECT_EQ(client.next_event("paste-outcome", 5s), (json{{"landed", true}}));
  EXPECT_EQ(client.next_event("paste-outcome", 5s), json("second"));
  EXPECT_FALSE(client.next_event("other-event", 200ms)) << "an event nobody listens to is not sent";
  // The events still reach the pages.
  EXPECT_EQ(app_.emitted().size(), 3u);
}

TEST_F(ControlChannelTest, a_script_runs_in_the_named_windows_page_on_the_main_thread) {
  std::vector<std::string> ran;
  // A call from the wrong thread becomes an error reply and so fails its case. The returned string
  // is JSON text, which the reply carries as a parsed value, while an error's text goes out
  // unchanged.
  app_.window("overlay").page = [&](const std::string& script) -> zarn::Result<std::string> {
    if (!app_.loop.is_main_thread()) return std::unexpected(std::string("off the main thread"));
    ran.push_back(script);
    if (script == "throw") return std::unexpected(std::string("ReferenceError: oops"));
    return std::string(R"({"pathname":"/sign-in"})");
  };
  open();
  testing::ControlClient client;
  ASSERT_TRUE(client.connect(socket_, 5s));
  struct Case {
    json request;
    json reply;  // without the id
  };
  const std::vector<Case> cases{
      {{{"eval", "location"}, {"window", "overlay"}}, {{"ok", true}, {"value", {{"pathname", "/sign-in"}}}}},
      {{{"eval", "throw"}, {"window", "overlay"}}, {{"ok", false}, {"error", "ReferenceError: oops"}}},
      // The application window's page when none is named.
      {{{"eval", "location"}}, {{"ok", true}, {"value", nullptr}}},
      {{{"eval", "location"}, {"window", "settings"}}, {{"ok", false}, {"error", "no window settings"}}},
  };
  for (const auto& c : cases) {
    auto reply = client.request(c.request, 5s);
    ASSERT_TRUE(reply) << c.request.dump();
    reply->erase("id");
    EXPECT_EQ(*reply, c.reply) << c.request.dump();
  }
  // Two of the four requests named the overlay. The one without a window and the one for
  // "settings" must not have reached its page.
  EXPECT_EQ(ran, (std::vector<std::string>{"location", "throw"}));
}

TEST_F(ControlChannelTest, ending_a_windows_web_process_reaches_that_window_alone) {
  open();
  testing::ControlClient client;
  ASSERT_TRUE(client.connect(socket_, 5s));
  auto ended = client.request({{"terminate_web_process", "overlay"}}, 5s);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->value("ok", false), true) << ended->dump();
  auto missing = client.request({{"terminate_web_process", "settings"}}, 5s);
  ASSERT_TRUE(missing);
  EXPECT_EQ((*missing)["error"], "no window settings");
  // One request succeeded, so the overlay counts 1. The others stay at 0, which also shows that
  // the failed request for "settings" did not fall back to another window.
  for (const char* label : {"main", "app", "overlay", "caret"})
    EXPECT_EQ(app_.window(label).terminations.load(), std::string_view(label) == "overlay" ? 1 : 0) << label;
}

TEST_F(ControlChannelTest, the_socket_is_private_and_a_file_in_its_place_is_left_alone) {
  open();
  struct stat st{};
  ASSERT_EQ(::stat(socket_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777u, 0600u);
  channel_.reset();
  EXPECT_FALSE(std::filesystem::exists(socket_)) << "the channel removes its socket when it closes";

  testing::write_file(socket_, "not a socket");
  // A regular file at the path makes from_environment return nothing instead of replacing the
  // file.
  EXPECT_FALSE(ControlChannel::from_environment(dispatcher_, observed_));
  EXPECT_EQ(testing::read_file(socket_), "not a socket");
}

TEST_F(ControlChannelTest, a_peer_of_another_user_gets_no_answer) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  open();
  // Let the other user reach the socket at all, so the peer check is what refuses it.
  ASSERT_EQ(::chmod(socket_.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  // The child has just the thread that forked, so the parent's threads do the serving. It leaves
  // through _exit, which skips destructors and exit handlers that could clean up the parent's
  // folder and socket.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setuid(65534) != 0) ::_exit(2);
    testing::ControlClient client;
    // Connecting has to work, so that code 0 means connected but left without an answer for two
    // seconds.
    if (!client.connect(socket_, 2s)) ::_exit(3);
    ::_exit(client.call("get_debug_mode", json::object(), 2s) ? 1 : 0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answered, 2: setuid failed, 3: could not connect";
}

}  // namespace
}  // namespace zarn
