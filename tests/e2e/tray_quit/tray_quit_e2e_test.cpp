// The application started as a user starts it, with a tray host on its session bus: its icon
// registers, and "Quit" in the icon's menu ends the process with 0 in bounded time.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/desktop.hpp"
#include "support/process.hpp"
#include "support/sni_watcher.hpp"

namespace {

namespace fs = std::filesystem;
namespace tray = zarn::testing::tray;
using namespace std::chrono_literals;

TEST(TrayQuitEndToEnd, quit_in_the_tray_menu_ends_the_application_cleanly_and_promptly) {
  zarn::e2e::PrivateDesktop desktop;
  const auto failed =
      desktop.start(fs::path(testing::TempDir()) / ("zarn-e2e-tray-" + std::to_string(getpid())));
  ASSERT_FALSE(failed) << *failed;
  tray::FakeWatcher watcher(desktop.bus_address());
  ASSERT_TRUE(watcher.ready()) << "the stand-in tray host could not take its name";

  zarn::e2e::Child app;
  ASSERT_TRUE(app.start({ZARN_BINARY, "--hidden"}, desktop.env()));
  ASSERT_TRUE(tray::pump_until([&] { return !watcher.registered.empty(); }, 60s))
      << "the tray icon never registered";
  const std::string item = watcher.registered.front();

  ASSERT_EQ(tray::click_menu_item(desktop.bus_address(), item, "Quit"), std::nullopt);
  const auto started = std::chrono::steady_clock::now();
  const auto code = app.wait(10s);
  ASSERT_TRUE(code.has_value()) << "the application did not end after Quit";
  EXPECT_EQ(*code, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

}  // namespace
