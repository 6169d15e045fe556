// The application started as a user starts it. With a tray host on its session bus its icon
// registers, "Quit" in the icon's menu ends the process with 0 in bounded time, and the windows'
// menus are left as they are. With none (a stock GNOME desktop), the windows offer the tray's
// items, their "Quit" ends the process the same way, and closing the application window says once,
// on the desktop, how to come back or quit.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support/control_client.hpp"
#include "support/desktop.hpp"
#include "support/fake_notifications.hpp"
#include "support/process.hpp"
#include "support/sni_watcher.hpp"
#include "support/x_probe.hpp"

namespace {

namespace fs = std::filesystem;
namespace tray = zarn::testing::tray;
using namespace std::chrono_literals;

constexpr auto kQuitBound = 10s;

std::vector<std::string> with_control(zarn::e2e::PrivateDesktop& desktop) {
  auto env = desktop.env();
  env.push_back("ZARN_TEST_CONTROL_SOCKET=" + (desktop.base() / "run" / "control.sock").string());
  return env;
}

// The items the windows' menus are given, as "id/text".
std::vector<std::string> window_items(zarn::testing::ControlClient& control) {
  const auto reply = control.call("get_tray_items_for_windows");
  EXPECT_TRUE(reply && reply->value("ok", false)) << (reply ? reply->dump() : "no reply");
  std::vector<std::string> rows;
  if (reply && reply->contains("value"))
    for (const auto& item : (*reply)["value"])
      rows.push_back(item.value("id", "") + "/" + item.value("text", ""));
  return rows;
}

TEST(TrayQuitEndToEnd, quit_in_the_tray_menu_ends_the_application_cleanly_and_promptly) {
  zarn::e2e::PrivateDesktop desktop;
  const auto failed =
      desktop.start(fs::path(testing::TempDir()) / ("zarn-e2e-tray-" + std::to_string(getpid())));
  ASSERT_FALSE(failed) << *failed;
  tray::FakeWatcher watcher(desktop.bus_address());
  ASSERT_TRUE(watcher.ready()) << "the stand-in tray host could not take its name";

  zarn::e2e::Child app;
  ASSERT_TRUE(app.start({ZARN_BINARY, "--hidden"}, with_control(desktop)));
  ASSERT_TRUE(tray::pump_until([&] { return !watcher.registered.empty(); }, 60s))
      << "the tray icon never registered";
  const std::string item = watcher.registered.front();
  {
    zarn::testing::ControlClient control;
    ASSERT_TRUE(control.connect(desktop.base() / "run" / "control.sock", 60s));
    EXPECT_EQ(window_items(control), std::vector<std::string>{})
        << "the tray is shown; the windows add nothing";
  }

  ASSERT_EQ(tray::click_menu_item(desktop.bus_address(), item, "Quit"), std::nullopt);
  const auto started = std::chrono::steady_clock::now();
  const auto code = app.wait(kQuitBound);
  ASSERT_TRUE(code.has_value()) << "the application did not end after Quit";
  EXPECT_EQ(*code, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, kQuitBound);
}

TEST(TrayQuitEndToEnd, with_no_tray_host_quit_in_a_window_ends_the_application_cleanly_and_promptly) {
  zarn::e2e::PrivateDesktop desktop;
  const auto failed =
      desktop.start(fs::path(testing::TempDir()) / ("zarn-e2e-notray-" + std::to_string(getpid())));
  ASSERT_FALSE(failed) << *failed;

  zarn::e2e::Child app;
  ASSERT_TRUE(app.start({ZARN_BINARY, "--hidden"}, with_control(desktop)));
  zarn::testing::ControlClient control;
  ASSERT_TRUE(control.connect(desktop.base() / "run" / "control.sock", 60s));
  EXPECT_EQ(window_items(control),
            (std::vector<std::string>{"open_app/Open Zarn", "settings/Settings", "quit/Quit"}));

  // The window's menu calls exactly this.
  const auto started = std::chrono::steady_clock::now();
  const auto quit = control.call("activate_tray_item", {{"id", "quit"}}, 2s);
  // The process may end before its answer is read: only a refusal counts against it.
  if (quit) EXPECT_TRUE(quit->value("ok", false)) << quit->dump();
  const auto code = app.wait(kQuitBound);
  ASSERT_TRUE(code.has_value()) << "the application did not end after Quit";
  EXPECT_EQ(*code, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, kQuitBound);
}

TEST(TrayQuitEndToEnd, with_no_tray_host_closing_the_app_window_says_once_how_to_come_back) {
  zarn::e2e::PrivateDesktop desktop;
  const auto failed =
      desktop.start(fs::path(testing::TempDir()) / ("zarn-e2e-close-" + std::to_string(getpid())));
  ASSERT_FALSE(failed) << *failed;
  zarn::testing::FakeNotifications notifications(desktop.bus_address());
  auto probe = zarn::testing::XProbe::open(desktop.display());
  ASSERT_TRUE(probe);

  zarn::e2e::Child app;
  ASSERT_TRUE(app.start({ZARN_BINARY, "--hidden"}, with_control(desktop)));
  zarn::testing::ControlClient control;
  ASSERT_TRUE(control.connect(desktop.base() / "run" / "control.sock", 60s));
  for (int close = 0; close < 2; ++close) {
    const auto shown = control.call("show_app_window");
    ASSERT_TRUE(shown && shown->value("ok", false)) << (shown ? shown->dump() : "no reply");
    ASSERT_EQ(probe->request_close("Zarn"), 1) << "one managed window is the application window";
    ASSERT_TRUE(tray::pump_until([&] { return !notifications.shown.empty(); }, 10s))
        << "nothing was said on the desktop";
  }
  // A late second notice would arrive within this.
  tray::pump_until([] { return false; }, 1s);
  EXPECT_EQ(notifications.shown.size(), 1u);
  ASSERT_FALSE(notifications.shown.empty());
  EXPECT_NE(notifications.shown[0].find("Zarn | Zarn is still running | "), std::string::npos)
      << notifications.shown[0];
  EXPECT_FALSE(app.wait(0ms).has_value()) << "a close ended the application";

  (void)control.call("activate_tray_item", {{"id", "quit"}}, 2s);
  const auto code = app.wait(kQuitBound);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
}

}  // namespace
