// The real binary twice: the second launch hands `zarn://x` to the first and ends with 0.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e/process.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using zarn::e2e::Child;

// A missing log reads as an empty string, which the count of one event below then reports as a
// failure.
std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SingleInstanceEndToEnd, a_second_launch_forwards_its_link_and_exits_without_a_second_instance) {
  // The process id keeps parallel runs apart. Leftovers under the same name are removed because an
  // old socket file would end the wait for the first instance too early.
  const fs::path base = fs::path(testing::TempDir()) / ("zarn-e2e-si-" + std::to_string(getpid()));
  fs::remove_all(base);
  for (auto d : {"config", "data", "state", "cache", "tmp", "home", "run"}) fs::create_directories(base / d);
  ::chmod((base / "run").c_str(), 0700);

  Child xvfb, bus;
  // With -displayfd 1, Xvfb picks a free display and writes its number to standard output once it
  // is ready, so a line of "99" becomes DISPLAY=:99 below.
  ASSERT_TRUE(xvfb.start({"Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, {}, false));
  auto display = xvfb.read_line(20s);
  ASSERT_TRUE(display);
  ASSERT_TRUE(bus.start({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, {}, false));
  auto address = bus.read_line(20s);
  ASSERT_TRUE(address);
  // Both launches get this same environment. The shared XDG_RUNTIME_DIR holds the socket through
  // which the second finds the first, and the private folders keep the user's own settings and any
  // running instance out of the test.
  std::vector<std::string> env{"DISPLAY=:" + *display,
                               "DBUS_SESSION_BUS_ADDRESS=" + *address,
                               "XDG_RUNTIME_DIR=" + (base / "run").string(),
                               "XDG_CONFIG_HOME=" + (base / "config").string(),
                               "XDG_DATA_HOME=" + (base / "data").string(),
                               "XDG_STATE_HOME=" + (base / "state").string(),
                               "XDG_CACHE_HOME=" + (base / "cache").string(),
                               "TMPDIR=" + (base / "tmp").string(),
                               "HOME=" + (base / "home").string(),
                               "NO_AT_BRIDGE=1",
                               "GDK_BACKEND=x11",
                               "LIBGL_ALWAYS_SOFTWARE=1"};
  if (geteuid() == 0) {
    env.push_back("WEBKIT_DISABLE_COMPOSITING_MODE=1");
    env.push_back("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1");
  }

  Child first;
  ASSERT_TRUE(first.start({ZARN_BINARY, "--hidden"}, env));
  const fs::path sock = base / "run" / "zarn-single-instance.sock";
  // Up to 600 waits of 50 ms, so 30 s for the socket to appear.
  for (int i = 0; i < 600 && !fs::exists(sock); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(sock)) << "the first instance never opened its socket";
  std::this_thread::sleep_for(2s);  // let start-up finish, so the handover meets a running loop
  ASSERT_FALSE(first.wait(0ms)) << "the first instance ended on its own";

  Child second;
  ASSERT_TRUE(second.start({ZARN_BINARY, "zarn://x"}, env));
  // Comparing with an optional holding 0 rejects both a non-zero exit and a launch still running
  // after 15 s, which yields no value.
  EXPECT_EQ(second.wait(15s), std::optional<int>(0));
  // The second launch may end before the first has logged the link, so allow a moment before
  // reading the log.
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(first.wait(0ms)) << "the running instance must live on";

  // One event's worth of log: the length of ["zarn://x"], never the link itself.
  const std::string log = read_file(base / "state" / "ai.zarn.desktop" / "zarn.log");
  // The link has 8 characters, and two quotes and two brackets make 12. Each search resumes one
  // past the last hit, so a link delivered twice counts as 2 and fails.
  std::size_t hits = 0;
  for (auto at = log.find("Deep link received (payload_len=12)"); at != std::string::npos;
       at = log.find("Deep link received (payload_len=12)", at + 1))
    ++hits;
  EXPECT_EQ(hits, 1u) << log;
  EXPECT_EQ(log.find("zarn://x"), std::string::npos);
  first.stop();
  fs::remove_all(base);
}

}  // namespace
