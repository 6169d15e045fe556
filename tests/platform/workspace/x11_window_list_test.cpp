// The window list on a private X server with a window manager: what it reads of each window, how
// it bounds what windows can make it read, and how it meets a server that stops or goes away.

#include "platform/workspace/x11_window_list.hpp"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <string_view>
#include <thread>

#include "support/call_desk.hpp"

namespace zarn::platform::workspace {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class X11Windows : public ::testing::Test {
 protected:
  void SetUp() override {
    // A desk that cannot start skips the test with the reason instead of failing it.
    if (auto failed = desk_.start(test::CallDesk::Sound::No)) GTEST_SKIP() << *failed;
  }
  // Turns a duration into the absolute deadline that list_windows() takes. The caller passes the
  // list in, so its state carries over from one call to the next.
  std::expected<std::vector<WindowInfo>, WindowListError> list(X11WindowList& windows,
                                                               Clock::duration within = 3s) {
    return windows.list_windows(Clock::now() + within);
  }
  // Picks by exact class, so other windows on the display do not disturb the counts.
  static std::vector<WindowInfo> of_class(const std::vector<WindowInfo>& all, const std::string& cls) {
    std::vector<WindowInfo> out;
    for (const auto& w : all)
      if (w.window_class == cls) out.push_back(w);
    return out;
  }
  test::CallDesk desk_;
};

TEST_F(X11Windows, each_window_with_its_class_pid_and_title_cut_to_four_kilobytes) {
  auto zoom = desk_.start_app({"--name", "zoom", "--class", "zoom", "--title", "Zoom Meeting"});
  auto huge = desk_.start_app(
      {"--name", "chrome", "--class", "Google-chrome", "--title", "\xff\xfe Meet", "--title-pad", "3000000"});
  ASSERT_NE(zoom, nullptr);
  ASSERT_NE(huge, nullptr);
  X11WindowList windows(desk_.display());
  auto all = list(windows);
  ASSERT_TRUE(all.has_value());
  auto z = of_class(*all, "zoom");
  ASSERT_EQ(z.size(), 1u);
  EXPECT_EQ(z[0].instance, "zoom");
  EXPECT_EQ(z[0].pid, zoom->pid());
  EXPECT_EQ(z[0].title, "Zoom Meeting");
  auto c = of_class(*all, "Google-chrome");
  ASSERT_EQ(c.size(), 1u);
  // Exactly the limit in length, and none of the bytes given with --title may show up in it.
  EXPECT_EQ(c[0].title, std::string(kWindowTitleLimit, 'x'));
}

TEST_F(X11Windows, thousands_of_windows_are_listed_in_bounded_time) {
  auto many = desk_.start_app(
      {"--name", "chrome", "--class", "Google-chrome", "--title", "Inbox", "--windows", "2000"});
  ASSERT_NE(many, nullptr);
  X11WindowList windows(desk_.display());
  // The manager takes its time to adopt them all.
  const auto adopted = Clock::now() + 30s;
  // Running out of time is no failure here: the loop just ends, and the count at the end of the
  // test decides.
  while (Clock::now() < adopted) {
    auto all = list(windows);
    if (all && of_class(*all, "Google-chrome").size() >= 2000) break;
    std::this_thread::sleep_for(100ms);
  }
  // The clock starts only now, so the wait for the manager is not part of the measured time.
  const auto t = Clock::now();
  auto all = list(windows);
  ASSERT_TRUE(all.has_value());
  EXPECT_LT(Clock::now() - t, 3s);
  EXPECT_GE(of_class(*all, "Google-chrome").size(), 1999u);  // at most one window skipped
}

// Within the detector's poll interval.
bool reports_change(X11WindowList& windows) {
  // The server's notices arrive in their own time, so one look could miss them. This only polls
  // and never lists, so a test has to list again before it waits for the next change.
  const auto until = Clock::now() + 2s;
  while (Clock::now() < until) {
    if (windows.changed_since_listing()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST_F(X11Windows, the_server_says_when_a_title_changes_or_a_window_comes_or_goes) {
  auto zoom = desk_.start_app({"--name", "zoom", "--class", "zoom", "--title", "Zoom"});
  ASSERT_NE(zoom, nullptr);
  X11WindowList windows(desk_.display());
  // Before the first listing the answer is yes, so a caller that lists only on a change still
  // makes its first listing.
  EXPECT_TRUE(windows.changed_since_listing()) << "nothing was listed yet";
  // The manager adopts the window in its own time.
  std::vector<WindowInfo> z;
  // An expired wait leaves z empty, which the size check after the loop reports.
  for (const auto until = Clock::now() + 10s; z.empty() && Clock::now() < until;
       std::this_thread::sleep_for(50ms)) {
    auto all = list(windows);
    ASSERT_TRUE(all.has_value());
    z = of_class(*all, "zoom");
  }
  ASSERT_EQ(z.size(), 1u);
  // The first pause lets late changes from the window's start arrive before the listing that
  // becomes the baseline. The second gives a stray notice time to show up before the check that
  // nothing changed.
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(list(windows).has_value());
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(windows.changed_since_listing()) << "nothing happened";

  // Another client retitles the window, as the application itself would.
  xcb_connection_t* c = xcb_connect(desk_.display().c_str(), nullptr);
  // xcb_connect never returns null; a failed connection is reported only through this call.
  ASSERT_FALSE(xcb_connection_has_error(c));
  auto atom = [&](std::string_view name) {
    // xcb replies are allocated with malloc and belong to the caller, hence free as the deleter.
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> r{
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()),
                              nullptr),
        &std::free};
    return r ? r->atom : XCB_ATOM_NONE;
  };
  const std::string title = "Zoom Meeting";
  // With format 8 the length counts bytes, so title.size() is passed as it is.
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, z[0].id, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                      static_cast<std::uint32_t>(title.size()), title.data());
  // xcb buffers requests, and without the flush the new title might never leave this process.
  xcb_flush(c);
  EXPECT_TRUE(reports_change(windows)) << "a new title";
  auto retitled = list(windows);
  ASSERT_TRUE(retitled.has_value());
  EXPECT_EQ(of_class(*retitled, "zoom").at(0).title, "Zoom Meeting");
  // The listing has taken in the new title, so the same change must not be reported a second time.
  EXPECT_FALSE(windows.changed_since_listing());

  auto chrome = desk_.start_app({"--name", "chrome", "--class", "Google-chrome", "--title", "Inbox"});
  ASSERT_NE(chrome, nullptr);
  EXPECT_TRUE(reports_change(windows)) << "a window that comes";
  ASSERT_TRUE(list(windows).has_value());
  zoom.reset();
  EXPECT_TRUE(reports_change(windows)) << "a window that goes";
  xcb_disconnect(c);
}

TEST_F(X11Windows, a_stopped_server_costs_the_deadline_and_a_gone_one_no_display) {
  auto zoom = desk_.start_app({"--name", "zoom", "--class", "zoom", "--title", "Zoom Meeting"});
  ASSERT_NE(zoom, nullptr);
  X11WindowList windows(desk_.display());
  ASSERT_TRUE(list(windows).has_value());
  // Stopped, not killed: the connection stays open but nothing answers, so only the deadline can
  // end the listing.
  desk_.stop_x();
  auto t = Clock::now();
  auto stopped = list(windows, 500ms);
  auto took = Clock::now() - t;
  desk_.continue_x();
  EXPECT_EQ(stopped, std::unexpected(WindowListError::TimedOut));
  // The lower bound shows that the listing waited for its 500 ms instead of giving up early, with
  // 10 ms of slack. The upper one allows 400 ms beyond the deadline.
  EXPECT_GE(took, 490ms);
  EXPECT_LT(took, 900ms);
  // The late replies of the abandoned listing are not taken for the next one's.
  auto again = list(windows);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(of_class(*again, "zoom").size(), 1u);

  // A list that first connects while the server is stopped gives up at the deadline too.
  desk_.stop_x();
  X11WindowList fresh(desk_.display());
  t = Clock::now();
  EXPECT_EQ(list(fresh, 500ms), std::unexpected(WindowListError::TimedOut));
  EXPECT_LT(Clock::now() - t, 900ms);
  desk_.continue_x();
  // A first attempt that timed out must not spoil the list: the same object works once the server
  // runs again.
  EXPECT_TRUE(list(fresh).has_value());

  desk_.kill_x();
  // Asked twice, because the second call starts from a list that has already met the dead server
  // and must still give the same answer.
  EXPECT_EQ(list(windows), std::unexpected(WindowListError::NoDisplay));
  EXPECT_EQ(list(windows), std::unexpected(WindowListError::NoDisplay));
  // A display number without a server gives the same error as a server that went away.
  X11WindowList nowhere(":4711");
  EXPECT_EQ(list(nowhere), std::unexpected(WindowListError::NoDisplay));
}

}  // namespace
}  // namespace zarn::platform::workspace
