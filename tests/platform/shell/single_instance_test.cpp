/*
 * Checks how a launch claims the application's socket or hands its arguments to the instance that
 * already holds it. The first tests try the rules in isolation: which user may connect, which
 * message text parses, and where the socket lives. The hand-over tests then claim a real socket,
 * move it into the plugin, and run the fake application's loop until the callback has recorded the
 * expected launches. Those records are shared between threads, so they are touched under a mutex.
 * The last test races separate processes for one path.
 */
#include "platform/shell/single_instance.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "support/fake_app.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

namespace zarn::shell::single_instance {
namespace {

namespace fs = std::filesystem;

TEST(SingleInstancePeer, only_the_same_user_is_allowed) {
  struct Case {
    uid_t peer, own;
    bool allowed;
  };
  // Equality decides, not privilege: root (0) is refused by an instance of user 1000, yet accepted
  // by one that runs as root itself.
  for (auto c : {Case{1000, 1000, true}, Case{0, 1000, false}, Case{1001, 1000, false}, Case{0, 0, true}}) {
    EXPECT_EQ(peer_allowed(c.peer, c.own), c.allowed) << c.peer << " vs " << c.own;
  }
}

TEST(SingleInstanceMessage, round_trips_and_refuses_malformed_input) {
  Launch launch{.argv = {"zarn", "zarn://x?a=1&b=\"q\""}, .cwd = "/home/u"};
  auto back = parse_message(write_message(launch));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->argv, launch.argv);
  EXPECT_EQ(back->cwd, launch.cwd);

  // The entries vary the shape: no object, a missing cwd, a wrong type, an unknown key. The last
  // one is well formed, but its single argument already has kMaxMessageBytes characters, so the
  // whole text is over the limit.
  const std::string bad[] = {
      "",
      "not json",
      R"(["zarn"])",
      R"({"argv":["zarn"]})",
      R"({"argv":"zarn","cwd":"/"})",
      R"({"argv":[1],"cwd":"/"})",
      R"({"argv":[],"cwd":"/","extra":1})",
      R"({"argv":["zarn"],"cwd":null})",
      R"({"argv":[")" + std::string(kMaxMessageBytes, 'a') + R"("],"cwd":"/"})",
  };
  // The text is cut to 60 characters so that a failure on the oversized entry does not flood the
  // output.
  for (const auto& text : bad) EXPECT_FALSE(parse_message(text)) << text.substr(0, 60);
}

TEST(SingleInstancePath, without_a_runtime_folder_the_socket_lives_in_a_private_folder_of_ours) {
  const fs::path root = fs::temp_directory_path() / ("zarn-si-tmp-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  // Copied into strings at once, because the pointer getenv returns may not survive the setenv and
  // unsetenv calls below.
  const std::string saved_run = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
  const std::string saved_tmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("TMPDIR", root.c_str(), 1);
  // Must be the name socket_path builds from TMPDIR and the user id, for example zarn-1000 under
  // root for user 1000.
  const fs::path ours = root / ("zarn-" + std::to_string(::getuid()));

  // A link planted in our folder's place is refused, and nothing is made behind it.
  fs::create_directories(root / "elsewhere");
  fs::create_directory_symlink(root / "elsewhere", ours);
  EXPECT_FALSE(socket_path());
  // Removes the link itself, not its target, so that the next call finds the name free.
  fs::remove(ours);

  // Made 0700 when missing; a folder of ours left open to others is narrowed.
  auto made = socket_path();
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, ours / kSocketName);
  EXPECT_EQ(fs::status(ours).permissions() & fs::perms::all, fs::perms::owner_all);
  fs::permissions(ours, fs::perms::all);
  ASSERT_TRUE(socket_path());
  EXPECT_EQ(fs::status(ours).permissions() & fs::perms::all, fs::perms::owner_all);

  // Unset and empty were both saved as an empty string, so both come back as unset.
  if (saved_run.empty())
    ::unsetenv("XDG_RUNTIME_DIR");
  else
    ::setenv("XDG_RUNTIME_DIR", saved_run.c_str(), 1);
  if (saved_tmp.empty())
    ::unsetenv("TMPDIR");
  else
    ::setenv("TMPDIR", saved_tmp.c_str(), 1);
  fs::remove_all(root);
}

class SingleInstanceSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zarn-si-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = dir_ / "s.sock";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the test loop until the callback has seen `n` launches (or `limit` passes).
  void run_until(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(2)) {
    // Set before the guard starts: a guard that read the old count would quit at once.
    want_ = n;
    // Each step sleeps 5 ms and takes one off limit / 5, so the default 2 s gives 400 steps. The
    // loop is quit on success and on timeout alike, so a test has to check seen_ afterwards.
    std::thread guard([this, limit] {
      for (auto i = limit / 5; i.count() > 0 && seen_count() < want_; --i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      app_.loop.quit();
    });
    app_.loop.run();
    guard.join();
  }
  std::size_t seen_count() {
    std::lock_guard lock(mu_);
    return seen_.size();
  }

  fs::path dir_, path_;
  testing::FakeApp app_;
  std::mutex mu_;
  std::vector<std::vector<std::string>> seen_;
  std::atomic<std::size_t> want_{0};
  // Captures the fixture, so a plugin that holds it must be gone first; the tests keep theirs in a
  // local variable. The working folder is dropped, so only the arguments can be compared.
  plugins::SecondInstance record_ = [this](AppHandle&, std::vector<std::string> argv, std::string) {
    std::lock_guard lock(mu_);
    seen_.push_back(std::move(argv));
  };
};

TEST_F(SingleInstanceSocket, a_second_launch_hands_over_its_arguments_once) {
  auto first = claim({.argv = {"zarn"}, .cwd = "/"}, path_);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->role, Role::Primary);
  EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(lock_path(path_)).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  auto plugin = single_instance::plugin(record_, std::move(first->socket));
  plugin->setup(app_);

  zarn::Result<Claim> second;
  std::thread other([&] { second = claim({.argv = {"zarn", "zarn://x"}, .cwd = "/tmp"}, path_); });
  // Joined before this test runs the loop, so the second claim has to get its answer without the
  // loop turning.
  other.join();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->role, Role::Secondary);
  EXPECT_LT(second->socket.fd(), 0);
  run_until(1);
  std::lock_guard lock(mu_);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0], (std::vector<std::string>{"zarn", "zarn://x"}));
}

TEST_F(SingleInstanceSocket,
       a_client_that_trickles_its_message_is_dropped_at_its_deadline_and_a_launch_goes_through) {
  auto first = claim({.argv = {"zarn"}, .cwd = "/"}, path_);
  ASSERT_TRUE(first) << first.error();
  auto plugin = single_instance::plugin(record_, std::move(first->socket));
  plugin->setup(app_);

  // Connected first, so the running instance serves it first: a byte at a time, never the end.
  const int slow = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::connect(slow, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  std::atomic<bool> trickling{true};
  std::thread trickle([&] {
    const std::string message = R"({"argv":["zarn","zarn://slow"],"cwd":"/"})";
    // The index wraps, so the 41-byte message starts again about every 4 s and the stream has no
    // end. With a byte every 100 ms the connection is never idle for long; a limit on the whole
    // message is what ends it, and the failing send then breaks the loop.
    for (std::size_t i = 0; trickling && i < message.size(); i = (i + 1) % message.size()) {
      if (::send(slow, &message[i], 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  zarn::Result<Claim> second;
  std::thread other([&] { second = claim({.argv = {"zarn", "zarn://next"}, .cwd = "/tmp"}, path_); });
  // The loop runs while the claim is still waiting, and 15 s leaves room for the slow client's
  // deadline to pass first.
  run_until(1, std::chrono::seconds(15));
  trickling = false;
  trickle.join();
  other.join();
  ::close(slow);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->role, Role::Secondary);
  std::lock_guard lock(mu_);
  EXPECT_EQ(seen_, (std::vector<std::vector<std::string>>{{"zarn", "zarn://next"}}));
}

TEST_F(SingleInstanceSocket, malformed_and_oversized_messages_are_dropped) {
  auto first = claim({.argv = {"zarn"}, .cwd = "/"}, path_);
  ASSERT_TRUE(first && first->role == Role::Primary);
  auto plugin = single_instance::plugin(record_, std::move(first->socket));
  plugin->setup(app_);
  // Shutting down the write side marks the end of the message. The recv then waits for an answer
  // or a close, so one message is dealt with before the next is sent. A failed ASSERT leaves the
  // lambda only, not the test.
  auto send_raw = [&](const std::string& bytes) {
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path_.c_str());
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    (void)::send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(s, SHUT_WR);
    char buf[16];
    (void)::recv(s, buf, sizeof buf, 0);
    ::close(s);
  };
  send_raw("garbage");
  send_raw(std::string(kMaxMessageBytes + 10, '{'));
  // The valid message goes last: once it is recorded, a count of one shows that the two before it
  // left nothing.
  send_raw(write_message({.argv = {"zarn", "zarn://ok"}, .cwd = "/"}));
  run_until(1);
  std::lock_guard lock(mu_);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].back(), "zarn://ok");
}

TEST_F(SingleInstanceSocket, a_stale_socket_of_a_crashed_instance_is_replaced) {
  {
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path_.c_str());
    // bind creates the socket file and close does not remove it, which leaves the path as a crash
    // would.
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(s);  // bound, never listened: nobody answers
  }
  auto claimed = claim({.argv = {"zarn"}, .cwd = "/"}, path_);
  ASSERT_TRUE(claimed) << claimed.error();
  EXPECT_EQ(claimed->role, Role::Primary);
  EXPECT_GE(claimed->socket.fd(), 0);
}

// Many launches at the same moment, each a process of its own running the real claim: exactly
// one of them becomes the running instance and every other hands its launch to it.
TEST_F(SingleInstanceSocket, of_many_simultaneous_launches_exactly_one_becomes_primary) {
  constexpr int kRounds = 5;
  constexpr int kLaunches = 40;
  const fs::path barrier = dir_ / "barrier";
  zarn::testing::write_file(barrier, "");
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove(path_);
    // Every launch waits on the barrier and all go at once when it lifts.
    const int hold = ::open(barrier.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(hold, 0);
    // The probes ask for a shared lock, so they block on this exclusive one and then all get
    // theirs together. The lock belongs to the open file, hence O_CLOEXEC above: a child that
    // inherited the descriptor would keep the barrier down after the close here.
    ASSERT_EQ(::flock(hold, LOCK_EX), 0);
    std::vector<std::unique_ptr<e2e::Child>> launches;
    for (int i = 0; i < kLaunches; ++i) {
      launches.push_back(std::make_unique<e2e::Child>());
      ASSERT_TRUE(launches.back()->start({ZARN_SINGLE_INSTANCE_PROBE, path_.string(), barrier.string()}));
    }
    // Lifting the barrier before each probe has reported would let early ones claim while others
    // are still starting.
    for (auto& launch : launches) ASSERT_EQ(launch->read_line(std::chrono::seconds(20)), "ready");
    ::close(hold);
    int primaries = 0, secondaries = 0;
    std::vector<std::string> failures;
    // The children stay in the vector while their lines are read, since the primary may come first
    // and must go on answering the others.
    for (auto& launch : launches) {
      auto line = launch->read_line(std::chrono::seconds(20));
      if (line == "primary")
        ++primaries;
      else if (line == "secondary")
        ++secondaries;
      else
        failures.push_back(line.value_or("no answer"));
    }
    EXPECT_EQ(primaries, 1);
    EXPECT_EQ(secondaries, kLaunches - 1);
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // vector.
    EXPECT_TRUE(failures.empty()) << failures.front();
  }
}

}  // namespace
}  // namespace zarn::shell::single_instance
