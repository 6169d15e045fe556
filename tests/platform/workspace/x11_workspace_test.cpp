// The frontmost application and window from the window manager's hints on a private desktop,
// for a trusted client and for an untrusted one (which the server denies X-Resource).

#include "platform/workspace/x11_workspace.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/ax_stack.hpp"

namespace zarn::platform::workspace {
namespace {

using namespace std::chrono_literals;
using zarn::testing::AsUntrustedClient;
using zarn::testing::AxStack;
using zarn::testing::TargetApp;
using zarn::testing::XSecurity;

class X11Frontmost : public ::testing::Test {
 protected:
  void SetUp() override { ZARN_REQUIRE_AX_STACK(stack_); }
  // A reference to a stack obtained from get(), not owned by the fixture. Security is switched on
  // because the untrusted client test needs a server that tells the two kinds of client apart.
  AxStack& stack_ = AxStack::get(XSecurity::On);
  // What the workspace is to report for this test's own pid: the pid, the identifier and the name.
  OwnApplication own_{::getpid(), "ai.zarn.desktop", "Zarn"};
};

TEST_F(X11Frontmost, names_the_active_window_its_owner_and_its_class) {
  auto ws = X11Workspace::open(own_);
  ASSERT_TRUE(ws.has_value()) << ws.error();
  TargetApp first, second;
  // start() returns an optional error, so nullopt means the application is up.
  ASSERT_EQ(first.start("zarn_first", "First window"), std::nullopt);
  auto window = (*ws)->frontmost_window();
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->pid, first.pid());
  EXPECT_EQ(window->title, "First window");
  auto app = (*ws)->frontmost_application();
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(app->pid, first.pid());
  // The class is the given name with its first letter raised, and it serves as both identifier and
  // name.
  EXPECT_EQ(app->bundle_identifier, "Zarn_first");
  EXPECT_EQ(app->localized_name, "Zarn_first");
  EXPECT_EQ(app->executable, ZARN_AX_TARGET_APP);

  ASSERT_EQ(second.start("zarn_second", "Second window"), std::nullopt);
  EXPECT_EQ((*ws)->frontmost_application()->pid, second.pid());
  // Back to the first, as a user clicking it would.
  ASSERT_EQ(first.command("present"), "ok");
  // Waits at most 50 * 20 ms = 1 s for the manager to switch windows. The check after the loop
  // decides, whether or not the time ran out.
  for (int i = 0; i < 50 && (*ws)->frontmost_application()->pid != first.pid(); ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ((*ws)->frontmost_application()->pid, first.pid());
  EXPECT_EQ((*ws)->window_access(), WindowAccess::Permitted);
}

TEST_F(X11Frontmost, a_pid_without_a_window_is_still_a_running_application_and_this_process_is_itself) {
  auto ws = X11Workspace::open(own_);
  ASSERT_TRUE(ws.has_value());
  TargetApp app;
  ASSERT_EQ(app.start("zarn_first", "First window"), std::nullopt);
  EXPECT_EQ((*ws)->running_application(app.pid())->bundle_identifier, "Zarn_first");
  // This process has opened no window, so the answer has to come from own_.
  auto self = (*ws)->running_application(::getpid());
  ASSERT_TRUE(self.has_value());
  EXPECT_EQ(self->bundle_identifier, "ai.zarn.desktop");
  EXPECT_EQ(self->localized_name, "Zarn");
  // A process that has ended is no running application.
  app.stop();
  EXPECT_FALSE((*ws)->running_application(app.pid()).has_value());
}

TEST_F(X11Frontmost, an_untrusted_client_still_reads_the_hints_and_finds_the_owner_by_its_pid_hint) {
  TargetApp app;
  ASSERT_EQ(app.start("zarn_first", "First window"), std::nullopt);
  // Comes after the application has started and before open(), so that the workspace's own
  // connection is the untrusted one.
  AsUntrustedClient untrusted(stack_.desktop());
  auto ws = X11Workspace::open(own_);
  ASSERT_TRUE(ws.has_value()) << ws.error();
  auto front = (*ws)->frontmost_application();
  ASSERT_TRUE(front.has_value());
  EXPECT_EQ(front->pid, app.pid());
  EXPECT_EQ(front->bundle_identifier, "Zarn_first");
}

// A plain TEST, since it needs no desktop: the display is named outright and no server is there.
TEST(X11WorkspaceOpen, fails_cleanly_without_a_display) {
  auto ws = X11Workspace::open({1, "x", "X"}, ":4711");
  ASSERT_FALSE(ws.has_value());
  EXPECT_EQ(ws.error(), "Cannot open the X display");
}

}  // namespace
}  // namespace zarn::platform::workspace
