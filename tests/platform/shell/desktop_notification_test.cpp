/*
 * Sends a desktop notification over a private session bus and waits for its effect, so the user's
 * own desktop is not involved. With a fake service on the bus the text arrives there; without one
 * the failure shows up as a log line. Both tests pump until a condition holds, because
 * send_desktop_notification returns no result to check.
 */
#include "platform/shell/desktop_notification.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_notifications.hpp"
#include "support/log_capture.hpp"
#include "support/sni_watcher.hpp"

namespace zarn::shell {
namespace {

using testing::FakeNotifications;
using testing::tray::pump_until;

TEST(DesktopNotification, reaches_the_desktops_notification_service) {
  testing::tray::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "no private session bus";
  FakeNotifications service(bus.address());
  send_desktop_notification("Zarn", "Zarn is still running", "Start Zarn again.", bus.address());
  ASSERT_TRUE(pump_until([&] { return !service.shown.empty(); }));
  EXPECT_EQ(service.shown, std::vector<std::string>{"Zarn | Zarn is still running | Start Zarn again."});
}

TEST(DesktopNotification, a_desktop_without_the_service_is_logged_not_fatal) {
  testing::tray::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "no private session bus";
  // Capturing starts before the send, so the failure line cannot slip past it.
  zarn::testing::LogCapture logs;
  send_desktop_notification("Zarn", "Zarn is still running", "Start Zarn again.", bus.address());
  EXPECT_TRUE(pump_until([&] { return !logs.matching("Desktop notification not shown").empty(); }));
}

}  // namespace
}  // namespace zarn::shell
