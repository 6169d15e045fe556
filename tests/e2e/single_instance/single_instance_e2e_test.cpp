// The real binary twice, driven through its command channel: the second launch hands `zarn://x`
// to the first, which raises "deep-link" with the link list and keeps running; the second ends
// with 0. A link the first launch itself carries is handled the same way once start-up is
// through.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "support/control_client.hpp"
#include "support/desktop.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;
using zarn::e2e::Child;
using zarn::testing::app_log_file;
using zarn::testing::read_file;

// The handler registration's xdg-mime may still be writing under `base` when the application
// has been stopped: retry until the tree is gone.
void remove_tree(const fs::path& base) {
  for (int i = 0; i < 50; ++i, std::this_thread::sleep_for(100ms)) {
    std::error_code ec;
    fs::remove_all(base, ec);
    if (!ec && !fs::exists(base)) return;
  }
}

TEST(SingleInstanceEndToEnd, a_second_launch_forwards_its_link_and_exits_without_a_second_instance) {
  zarn::e2e::PrivateDesktop desktop;
  const auto failed =
      desktop.start(fs::path(testing::TempDir()) / ("zarn-e2e-si-" + std::to_string(getpid())));
  ASSERT_FALSE(failed) << *failed;
  const fs::path base = desktop.base();
  const fs::path control = base / "run" / "control.sock";
  std::vector<std::string> env = desktop.env();
  env.push_back("ZARN_TEST_CONTROL_SOCKET=" + control.string());

  Child first;
  ASSERT_TRUE(first.start({ZARN_BINARY, "--hidden"}, env));
  zarn::testing::ControlClient client;
  ASSERT_TRUE(client.connect(control, 60s)) << "the first instance never opened its command channel";
  // The channel answers once start-up is through, so the handover meets a running loop.
  auto debug = client.call("get_debug_mode");
  ASSERT_TRUE(debug);
  EXPECT_EQ((*debug)["ok"], true) << debug->dump();
  ASSERT_TRUE(client.listen("deep-link"));

  Child second;
  ASSERT_TRUE(second.start({ZARN_BINARY, "zarn://x"}, desktop.env()));
  EXPECT_EQ(second.wait(15s), std::optional<int>(0));

  // The link list reaches the pages as its JSON text, unparsed.
  auto link = client.next_event("deep-link", 10s);
  ASSERT_TRUE(link) << "no deep-link event";
  EXPECT_EQ(*link, json(R"(["zarn://x"])"));
  EXPECT_FALSE(first.wait(0ms)) << "the running instance must live on";

  // One event's worth of log: the length of ["zarn://x"], never the link itself.
  const std::string log = read_file(app_log_file(base));
  std::size_t hits = 0;
  for (auto at = log.find("Deep link received (payload_len=12)"); at != std::string::npos;
       at = log.find("Deep link received (payload_len=12)", at + 1))
    ++hits;
  EXPECT_EQ(hits, 1u) << log;
  EXPECT_EQ(log.find("zarn://x"), std::string::npos);
  first.stop();
  remove_tree(base);
}

TEST(SingleInstanceEndToEnd, the_link_a_first_launch_carries_is_handled_once_start_up_is_through) {
  zarn::e2e::PrivateDesktop desktop;
  const auto failed =
      desktop.start(fs::path(testing::TempDir()) / ("zarn-e2e-si1-" + std::to_string(getpid())));
  ASSERT_FALSE(failed) << *failed;
  const fs::path base = desktop.base();
  const fs::path control = base / "run" / "control.sock";
  std::vector<std::string> env = desktop.env();
  env.push_back("ZARN_TEST_CONTROL_SOCKET=" + control.string());

  Child first;
  ASSERT_TRUE(first.start({ZARN_BINARY, "--hidden", "zarn://join/abc"}, env));
  zarn::testing::ControlClient client;
  ASSERT_TRUE(client.connect(control, 60s));
  ASSERT_TRUE(client.call("get_debug_mode"));
  // The length of ["zarn://join/abc"], logged once, as for a handed-over link.
  const fs::path log_file = app_log_file(base);
  std::string log;
  for (int i = 0; i < 100; ++i, std::this_thread::sleep_for(100ms)) {
    log = read_file(log_file);
    if (log.find("Deep link received (payload_len=19)") != std::string::npos) break;
  }
  std::size_t hits = 0;
  for (auto at = log.find("Deep link received"); at != std::string::npos;
       at = log.find("Deep link received", at + 1))
    ++hits;
  EXPECT_EQ(hits, 1u) << log;
  EXPECT_NE(log.find("Deep link received (payload_len=19)"), std::string::npos) << log;
  EXPECT_EQ(log.find("zarn://join"), std::string::npos);
  first.stop();
  remove_tree(base);
}

}  // namespace
