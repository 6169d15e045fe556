/*
 * Checks that the callback port's lock file works between processes, using a real second process
 * as the holder. Holder runs a sleep under the flock command, so the lock lasts as long as the
 * sleep. Each test waits until the lock is seen to be taken and then builds a CallbackPortLock
 * with a time bound, which either throws or gets the lock.
 */
#include "support/callback_port_lock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace zarn::testing {
namespace {

using namespace std::chrono_literals;

// Another process on the machine holding `path`, as a test in another checkout would: the lock is
// held by the process that runs the command, until it ends.
struct Holder {
  e2e::Child process;
  bool hold(const std::string& path, const std::string& seconds) {
    // With --no-fork, flock becomes the sleep itself, so the started pid is the one that holds the
    // lock and that the error line names.
    if (!process.start({"flock", "--exclusive", "--no-fork", path, "sleep", seconds})) return false;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!is_free(path)) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  static bool is_free(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // Each open has a flock lock of its own, so this also fails against a lock held by the calling
    // process. Closing the descriptor releases a lock taken here.
    const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) ::close(fd);
    return free;
  }
};

TEST(CallbackPortLock, a_holder_that_keeps_the_port_fails_the_wait_at_its_bound_with_a_line_naming_it) {
  const TempDir dir;
  const std::string path = (dir / "port.lock").string();
  Holder other;
  ASSERT_TRUE(other.hold(path, "60"));
  const auto start = std::chrono::steady_clock::now();
  try {
    const CallbackPortLock lock(path, 500ms);
    FAIL() << "took a lock another process holds";
  } catch (const std::runtime_error& e) {
    const std::string line = e.what();
    EXPECT_NE(line.find("pid " + std::to_string(other.process.pid()) + " (sleep 60)"), std::string::npos)
        << line;
    EXPECT_NE(line.find(path), std::string::npos) << line;
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  // Shows that the full bound was waited out. The upper limit stays below the holder's 60 seconds.
  EXPECT_GE(waited, 500ms);
  EXPECT_LT(waited, 30s);
}

TEST(CallbackPortLock, a_holder_that_lets_go_within_the_bound_hands_the_port_over) {
  const TempDir dir;
  const std::string path = (dir / "port.lock").string();
  Holder other;
  ASSERT_TRUE(other.hold(path, "0.5"));
  const CallbackPortLock lock(path, 30s);
  EXPECT_EQ(other.process.wait(10s), 0);
  EXPECT_FALSE(Holder::is_free(path));
}

}  // namespace
}  // namespace zarn::testing
