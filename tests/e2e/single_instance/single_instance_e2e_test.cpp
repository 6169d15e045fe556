// The real binary twice: the second launch hands `zarn://x` to the first and ends with 0.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/desktop.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using zarn::e2e::Child;

using zarn::testing::read_file;

TEST(SingleInstanceEndToEnd, a_second_launch_forwards_its_link_and_exits_without_a_second_instance) {
  zarn::e2e::PrivateDesktop desktop;
  const auto failed =
      desktop.start(fs::path(testing::TempDir()) / ("zarn-e2e-si-" + std::to_string(getpid())));
  ASSERT_FALSE(failed) << *failed;
  const fs::path base = desktop.base();
  const std::vector<std::string>& env = desktop.env();

  Child first;
  ASSERT_TRUE(first.start({ZARN_BINARY, "--hidden"}, env));
  const fs::path sock = base / "run" / "zarn-single-instance.sock";
  for (int i = 0; i < 600 && !fs::exists(sock); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(sock)) << "the first instance never opened its socket";
  std::this_thread::sleep_for(2s);  // let start-up finish, so the handover meets a running loop
  ASSERT_FALSE(first.wait(0ms)) << "the first instance ended on its own";

  Child second;
  ASSERT_TRUE(second.start({ZARN_BINARY, "zarn://x"}, env));
  EXPECT_EQ(second.wait(15s), std::optional<int>(0));
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(first.wait(0ms)) << "the running instance must live on";

  // One event's worth of log: the length of ["zarn://x"], never the link itself.
  const std::string log = read_file(base / "state" / "ai.zarn.desktop" / "zarn.log");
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
