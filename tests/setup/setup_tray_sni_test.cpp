/*
 * Plays the desktop's side of the tray protocol on a private D-Bus session bus: a fake watcher
 * notes the item that setup_tray registers, and a second connection then clicks the icon and its
 * menu. SetUp must put the private bus into the environment before setup_tray runs. The last two
 * tests take away the watcher or the bus and expect start-up to go on.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "setup/startup.hpp"
#include "setup/tray.hpp"
#include "support/fake_app.hpp"
#include "support/sni_watcher.hpp"

namespace zarn::setup {
namespace {

namespace tray = testing::tray;

class SetupTray : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus_.address().empty()) << "no private session bus";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
  }

  tray::PrivateBus bus_;
  std::atomic<int> shown_{0};
  // Counts instead of opening a window. The body is a coroutine, so the count rises only once it
  // is run, and the test pumps until then.
  ShowAppWindow show_ = [this](shell::AppHandle&) -> boost::asio::awaitable<Result<void>> {
    ++shown_;
    co_return Result<void>{};
  };
  testing::FakeApp app_;
};

TEST_F(SetupTray, left_click_shows_the_window_and_quit_exits_with_zero) {
  tray::FakeWatcher watcher(bus_.address());
  ASSERT_TRUE(watcher.ready());
  auto icon = setup_tray(app_, show_);
  // The outer check says that setup succeeded, the inner one that an icon came back. The tests
  // without a host ask for the first only.
  ASSERT_TRUE(icon && *icon);
  ASSERT_TRUE(tray::pump_until([&] { return !watcher.registered.empty(); }));
  const std::string item = watcher.registered.front();
  GDBusConnection* host = tray::connect(bus_.address());
  ASSERT_NE(host, nullptr);

  tray::Reply activate;
  tray::call(host, item, activate, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
             g_variant_new("(ii)", 0, 0));
  EXPECT_EQ(activate.error, "");
  EXPECT_TRUE(tray::pump_until([&] { return shown_ > 0; }));
  EXPECT_EQ(app_.exit_code, -1) << "a left click must not act as the menu";

  tray::Reply layout;
  // Parent 0 is the menu's root, depth -1 asks for all levels, and the empty list asks for all
  // properties.
  tray::call(host, item, layout, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
             g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_NE(layout.value, nullptr) << layout.error;
  auto rows = tray::menu_rows(layout.value);
  ASSERT_EQ(rows.size(), 3u);
  ASSERT_EQ(rows[2].label, "Quit");
  tray::Reply quit;
  // The click names the row by the id from the layout just read, not by its position.
  tray::call(host, item, quit, "/MenuBar", "com.canonical.dbusmenu", "Event",
             g_variant_new("(isvu)", rows[2].id, "clicked", g_variant_new_int32(0), 0u));
  EXPECT_EQ(quit.error, "");
  EXPECT_EQ(app_.exit_code, 0);
  g_dbus_connection_close_sync(host, nullptr, nullptr);
  g_object_unref(host);
}

// The desktop may have no tray host, or no session bus at all: start-up goes on either way.
TEST_F(SetupTray, a_bus_without_a_watcher_does_not_fail_start_up) { EXPECT_TRUE(setup_tray(app_, show_)); }

TEST_F(SetupTray, no_session_bus_does_not_fail_start_up) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zarn-no-bus", 1);
  EXPECT_TRUE(setup_tray(app_, show_));
}

}  // namespace
}  // namespace zarn::setup
