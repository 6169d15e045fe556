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

  GDBusConnection* caller = tray::connect(desktop.bus_address());
  ASSERT_NE(caller, nullptr);
  tray::Reply layout;
  tray::call(caller, item, layout, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
             g_variant_new("(iias)", 0, -1, nullptr));
  ASSERT_TRUE(layout.value) << layout.error;
  int quit_id = -1;
  for (const auto& row : tray::menu_rows(layout.value)) {
    if (row.label == "Quit") quit_id = row.id;
  }
  ASSERT_GE(quit_id, 0) << "no Quit item in the tray menu";

  tray::Reply clicked;
  tray::call(caller, item, clicked, "/MenuBar", "com.canonical.dbusmenu", "Event",
             g_variant_new("(isvu)", quit_id, "clicked", g_variant_new_int32(0), 0u));
  const auto started = std::chrono::steady_clock::now();
  const auto code = app.wait(10s);
  g_object_unref(caller);
  ASSERT_TRUE(code.has_value()) << "the application did not end after Quit";
  EXPECT_EQ(*code, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

}  // namespace
