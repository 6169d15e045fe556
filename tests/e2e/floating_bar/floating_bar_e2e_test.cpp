// The floating bar of the real binary on a private 2560 × 1440 desktop with xfwm4, seen from
// outside through the X probe: the bar is an unmanaged window at the computed physical frame on
// the top edge for every mode (also at GDK_SCALE=2), its input shape is the hit band and clicks
// outside it land on the window beneath, it comes back above a raised window, a root capture
// changes only inside its frame, and the monitor information counts a dock's strut.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/control_client.hpp"
#include "support/desktop.hpp"
#include "support/process.hpp"
#include "support/x_probe.hpp"

namespace zarn::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using json = nlohmann::json;
using zarn::testing::XRect;

constexpr int kScreenWidth = 2560;

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds within = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred();
}

struct Mode {
  const char* name;
  int width, height;  // points
  double band;        // hit width in points, compact style without a notch
  bool expanded;
};
constexpr Mode kModes[] = {
    {"normal", 380, 34, 72, false},
    {"recording", 380, 34, 72, false},
    {"detection", 380, 222, 290, false},
    {"notification", 380, 222, 290, false},
    {"meeting", 900, 34, 290, true},
    {"meeting-detection", 900, 222, 290, true},
    {"meeting-notification", 900, 222, 290, true},
};

// The band as the window's input shape, in physical pixels of the window.
std::vector<XRect> expected_band(const Mode& m, int scale) {
  const double cx = m.width / 2.0, half = m.band / 2.0;
  const int x0 = static_cast<int>(std::lround(cx - half)), x1 = static_cast<int>(std::lround(cx + half));
  std::vector<XRect> rects{{x0 * scale, 0, (x1 - x0) * scale, m.height * scale}};
  if (m.expanded) {
    const int s1 = static_cast<int>(std::lround(cx + half + 260));
    rects.push_back({static_cast<int>(cx) * scale, 0, (s1 - static_cast<int>(cx)) * scale,
                     std::min(m.height, 32) * scale});
  }
  return zarn::testing::canonical_region(rects);
}

XRect expected_frame(const Mode& m, int scale) {
  const int w = m.width * scale;
  return XRect{(kScreenWidth - w) / 2, 0, w, m.height * scale};
}

// One desktop, window manager and application for a suite.
class Rig {
 public:
  // `setup` runs on the desktop before the application starts.
  explicit Rig(std::vector<std::string> extra_env, std::vector<std::vector<std::string>> setup = {}) {
    base_ = fs::path(::testing::TempDir()) /
            ("zarn-e2e-bar-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    if (auto failed = desktop_.start(base_, "2560x1440x24", true)) {
      error_ = *failed;
      return;
    }
    probe_ = zarn::testing::XProbe::open(desktop_.display());
    if (!probe_) {
      error_ = "no X probe";
      return;
    }
    probe_->set_root_colour(0x5a6b7c);
    if (!wm_.start({"xfwm4", "--compositor=off", "--sm-client-disable"}, desktop_.env(), false)) {
      error_ = "xfwm4 did not start";
      return;
    }
    if (!eventually([&] { return probe_->window_manager_name().has_value(); }, 20s)) {
      error_ = "xfwm4 did not answer";
      return;
    }
    for (const auto& argv : setup) {
      Child step;
      if (!step.start(argv, desktop_.env(), false) || step.wait(10s) != 0) {
        error_ = argv.front() + " failed";
        return;
      }
    }
    std::vector<std::string> env = desktop_.env();
    env.push_back("ZARN_TEST_CONTROL_SOCKET=" + (base_ / "run" / "control.sock").string());
    for (auto& e : extra_env) env.push_back(e);
    if (!app_.start({ZARN_BINARY, "--hidden"}, env, false)) {
      error_ = "zarn did not start";
      return;
    }
    if (!client_.connect(base_ / "run" / "control.sock", 60s)) error_ = "no command channel";
  }
  ~Rig() {
    app_.stop();
    wm_.stop();
    probe_.reset();
    desktop_.stop();
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  const std::optional<std::string>& error() const { return error_; }
  // Stops and continues the application, so what the desktop does meanwhile can be seen.
  void pause_app() { ::kill(app_.pid(), SIGSTOP); }
  void resume_app() { ::kill(app_.pid(), SIGCONT); }
  zarn::testing::XProbe& probe() { return *probe_; }
  const PrivateDesktop& desktop() const { return desktop_; }

  json call(const std::string& command, json args = json::object()) {
    auto reply = client_.call(command, args, 30s);
    EXPECT_TRUE(reply) << command << " had no reply";
    return reply ? *reply : json{{"ok", false}, {"error", "no reply"}};
  }
  void ok(const std::string& command, json args = json::object()) {
    const json r = call(command, std::move(args));
    ASSERT_EQ(r["ok"], true) << command << ": " << r.dump();
  }
  // The bar: the viewable window titled "Zarn" that is override-redirect.
  std::optional<unsigned long> bar() {
    for (int i = 0; i < 2; ++i) {
      auto w = probe_->find_window("Zarn");
      if (w && probe_->override_redirect(*w)) return w;
    }
    return bar_;
  }
  unsigned long shown_bar() {
    unsigned long id = 0;
    EXPECT_TRUE(eventually([&] {
      auto w = bar();
      if (w && probe_->viewable(*w)) id = *w;
      return id != 0;
    })) << "the bar was not shown";
    bar_ = id;
    return id;
  }

 private:
  static inline int counter_ = 0;
  fs::path base_;
  std::optional<std::string> error_;
  PrivateDesktop desktop_;
  Child wm_, app_;
  std::unique_ptr<zarn::testing::XProbe> probe_;
  zarn::testing::ControlClient client_;
  std::optional<unsigned long> bar_;
};

class FloatingBarDesktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { rig_ = new Rig({}); }
  static void TearDownTestSuite() {
    delete rig_;
    rig_ = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(rig_->error()) << *rig_->error();
    rig_->ok("show_floating_bar");
    bar_ = rig_->shown_bar();
    ASSERT_NE(bar_, 0u);
  }
  static inline Rig* rig_ = nullptr;
  unsigned long bar_ = 0;
};

void check_every_mode(Rig& rig, unsigned long bar, int scale) {
  auto& probe = rig.probe();
  EXPECT_TRUE(probe.override_redirect(bar));
  EXPECT_EQ(probe.atom_property(bar, "_NET_WM_WINDOW_TYPE"),
            std::vector<std::string>{"_NET_WM_WINDOW_TYPE_NOTIFICATION"});
  for (const auto& m : kModes) {
    rig.ok("set_floating_bar_expanded", {{"mode", m.name}});
    const XRect frame = expected_frame(m, scale);
    std::optional<XRect> seen;
    EXPECT_TRUE(eventually([&] { return (seen = probe.geometry(bar)) == frame; }, 5s))
        << m.name << ": at " << (seen ? seen->x : -1) << "," << (seen ? seen->y : -1) << " "
        << (seen ? seen->width : -1) << "x" << (seen ? seen->height : -1);
    std::vector<XRect> shape;
    EXPECT_TRUE(eventually(
        [&] {
          return (shape = zarn::testing::canonical_region(probe.input_shape(bar))) == expected_band(m, scale);
        },
        5s))
        << m.name << ": " << shape.size() << " rectangles, first at "
        << (shape.empty() ? -1 : shape.front().x) << " width " << (shape.empty() ? -1 : shape.front().width);
  }
}

TEST_F(FloatingBarDesktop, every_mode_places_the_unmanaged_bar_at_its_frame_with_the_band_as_input) {
  check_every_mode(*rig_, bar_, 1);
  // A refused mode moves nothing.
  const json refused = rig_->call("set_floating_bar_expanded", {{"mode", "Normal"}});
  EXPECT_EQ(refused["error"], "invalid floating bar mode: Normal");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(rig_->probe().geometry(bar_), expected_frame(kModes[6], 1));
}

TEST_F(FloatingBarDesktop, clicks_outside_the_band_reach_the_window_beneath_and_inside_do_not) {
  auto& probe = rig_->probe();
  rig_->ok("set_floating_bar_expanded", {{"mode", "normal"}});
  ASSERT_TRUE(eventually([&] { return probe.geometry(bar_) == expected_frame(kModes[0], 1); }));
  const unsigned long target = probe.make_target({0, 0, kScreenWidth, 400}, "probe target");
  ASSERT_TRUE(eventually([&] { return probe.viewable(target); }));
  // Mapping the target restacked the root's children: the bar came back above it.
  ASSERT_TRUE(eventually(
      [&] { return probe.stacking_index(bar_) > probe.stacking_index(probe.toplevel_of(target)); }, 2s));
  const XRect frame = expected_frame(kModes[0], 1);
  const int band_left = frame.x + 154, band_right = frame.x + 226;
  struct Click {
    int x, y;
    bool reaches_target;
  };
  // The target lies under the bar's rows, undecorated.
  ASSERT_TRUE(eventually([&] { return probe.geometry(target) == XRect{0, 0, kScreenWidth, 400}; }));
  const Click clicks[] = {
      {frame.x + 10, 10, true},    // on the bar's window, left of the band
      {band_left - 1, 20, true},   // the last column before the band
      {band_left, 20, false},      // the band's first column
      {band_right - 1, 5, false},  // its last
      {band_right, 5, true},       // the first past it
      {frame.x + 300, 30, true},
  };
  for (const auto& c : clicks) {
    const int before = probe.presses(target);
    probe.click(c.x, c.y);
    probe.pump(300);
    EXPECT_EQ(probe.presses(target) > before, c.reaches_target) << "click at " << c.x << "," << c.y;
  }
}

TEST_F(FloatingBarDesktop, a_raised_window_is_below_the_bar_again_within_200_ms) {
  auto& probe = rig_->probe();
  // Unmanaged, so that every raise takes at once: the window manager stacks a managed window
  // only relative to its other frames.
  const unsigned long other = probe.make_unmanaged_target({0, 0, kScreenWidth, 200}, "probe raised");
  ASSERT_TRUE(eventually([&] { return probe.viewable(other); }));
  const auto bar_above = [&] { return probe.stacking_index(bar_) > probe.stacking_index(other); };
  ASSERT_TRUE(eventually(bar_above, 2s)) << "mapping a window above the bar left it below";
  const auto raise = [&] {
    Child xdotool;
    ASSERT_TRUE(
        xdotool.start({"xdotool", "windowraise", std::to_string(other)}, rig_->desktop().env(), false));
    EXPECT_TRUE(xdotool.wait(5s));
  };
  // With the application stopped the raise is seen to take; once it runs again the bar is back.
  rig_->pause_app();
  raise();
  const bool raised = eventually([&] { return !bar_above(); }, 2s);
  rig_->resume_app();
  ASSERT_TRUE(raised) << "the raise did not take";
  EXPECT_TRUE(eventually(bar_above, 2s));
  for (int round = 0; round < 3; ++round) {
    raise();
    EXPECT_TRUE(eventually(bar_above, 200ms)) << "round " << round;
  }
}

TEST_F(FloatingBarDesktop, a_root_capture_changes_only_inside_the_bars_frame) {
  auto& probe = rig_->probe();
  rig_->ok("set_floating_bar_expanded", {{"mode", "meeting-detection"}});
  const XRect frame = expected_frame(kModes[5], 1);
  ASSERT_TRUE(eventually([&] { return probe.geometry(bar_) == frame; }));
  rig_->ok("hide_floating_bar");
  ASSERT_TRUE(eventually([&] { return !probe.viewable(bar_); }));
  std::this_thread::sleep_for(300ms);
  const auto hidden = probe.capture_root();
  rig_->ok("show_floating_bar");
  ASSERT_TRUE(eventually([&] { return probe.viewable(bar_) && probe.geometry(bar_) == frame; }));
  std::this_thread::sleep_for(800ms);
  const auto shown = probe.capture_root();
  EXPECT_EQ(zarn::testing::difference_box(hidden, shown), frame);
}

TEST_F(FloatingBarDesktop, the_monitor_information_counts_a_docks_strut) {
  auto& probe = rig_->probe();
  json info = rig_->call("get_monitor_info");
  ASSERT_EQ(info["ok"], true) << info.dump();
  EXPECT_EQ(info["value"]["monitorWidth"], 2560);
  EXPECT_EQ(info["value"]["monitorHeight"], 1440);
  EXPECT_EQ(info["value"]["isPrimary"], true);
  probe.make_top_dock(kScreenWidth, 120);
  EXPECT_TRUE(eventually([&] {
    info = rig_->call("get_monitor_info");
    return info["value"]["dockHeight"] == 120;
  })) << info.dump();
  EXPECT_EQ(info["value"]["dockVisible"], true);
  EXPECT_EQ(info["value"]["workAreaY"], 120);
  EXPECT_EQ(info["value"]["workAreaHeight"], 1320);
  // The bar stays on the top edge: no window manager keeps an unmanaged window off a strut.
  rig_->ok("recenter_floating_bar");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(probe.geometry(bar_)->y, 0);
}

TEST_F(FloatingBarDesktop, the_initial_visibility_check_shows_or_hides_and_hiding_twice_is_fine) {
  auto& probe = rig_->probe();
  rig_->ok("check_initial_floating_bar_visibility", {{"showFloatingBar", false}});
  EXPECT_TRUE(eventually([&] { return !probe.viewable(bar_); }));
  rig_->ok("hide_floating_bar");
  rig_->ok("hide_floating_bar_now");
  EXPECT_FALSE(probe.viewable(bar_));
  rig_->ok("check_initial_floating_bar_visibility", {{"showFloatingBar", true}});
  EXPECT_TRUE(eventually([&] { return probe.viewable(bar_); }));
  const json display = rig_->call("get_floating_bar_display");
  EXPECT_EQ(display["value"].dump(), R"({"notchWidth":null,"style":"compact"})");
}

TEST_F(FloatingBarDesktop, the_bar_shows_the_pointing_hand_over_its_band_and_is_on_every_workspace) {
  auto& probe = rig_->probe();
  rig_->ok("set_floating_bar_expanded", {{"mode", "normal"}});
  const XRect frame = expected_frame(kModes[0], 1);
  ASSERT_TRUE(eventually([&] { return probe.geometry(bar_) == frame; }));
  std::optional<std::string> cursor;
  const auto shows = [&](int x, int y, bool hand) {
    probe.move_pointer(x, y);
    return eventually([&] { return ((cursor = probe.cursor_name()) == "pointer") == hand; }, 5s);
  };
  // Over the band, the hand; off it the pointer is over what lies beneath, with its cursor.
  const std::array<int, 2> band{frame.x + frame.width / 2, frame.height / 2};
  EXPECT_TRUE(shows(band[0], band[1], true)) << (cursor ? *cursor : "no XFixes");
  EXPECT_TRUE(shows(frame.x + 10, 10, false)) << *cursor;
  EXPECT_TRUE(shows(band[0], band[1], true)) << *cursor;
  EXPECT_TRUE(shows(band[0], 600, false)) << *cursor;

  // What GDK writes for a window mapped sticky: the state atom and desktop 0xFFFFFFFF, which a
  // pager reads as every workspace.
  const auto state = probe.atom_property(bar_, "_NET_WM_STATE");
  EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_STICKY"), state.end());
  EXPECT_EQ(probe.cardinal_property(bar_, "_NET_WM_DESKTOP"), std::vector<std::uint32_t>{0xFFFFFFFFu});
}

class FloatingBarScaled : public FloatingBarDesktop {
 protected:
  static void SetUpTestSuite() { rig_ = new Rig({"GDK_SCALE=2"}); }
};

TEST_F(FloatingBarScaled, at_gdk_scale_2_every_mode_is_its_physical_frame) {
  check_every_mode(*rig_, bar_, 2);
}

// A RandR monitor over the left half of the X screen (xrandr --setmonitor): GDK reports that
// one display, 1280 wide, so the pointer can leave it. (A second monitor without an output of
// its own is not reported by GDK: the cases with two displays run on scripted monitor lists.)
class FloatingBarHalfScreenMonitor : public FloatingBarDesktop {
 protected:
  static void SetUpTestSuite() {
    rig_ = new Rig({}, {{"xrandr", "--setmonitor", "left", "1280/338x1440/381+0+0", "screen"}});
  }
  void mousemove(int x, int y) {
    Child xdotool;
    ASSERT_TRUE(xdotool.start({"xdotool", "mousemove", std::to_string(x), std::to_string(y)},
                              rig_->desktop().env(), false));
    EXPECT_TRUE(xdotool.wait(5s));
  }
};

TEST_F(FloatingBarHalfScreenMonitor, the_bar_centres_on_the_monitor_and_the_cursor_flag_follows_the_pointer) {
  auto& probe = rig_->probe();
  rig_->ok("set_floating_bar_expanded", {{"mode", "normal"}});
  EXPECT_TRUE(eventually([&] { return probe.geometry(bar_) == XRect{(1280 - 380) / 2, 0, 380, 34}; }));
  struct Point {
    int x, y;
    bool on_display;
  };
  // Half-open: the monitor's right edge, x = 1280, is off it.
  const Point points[] = {{2000, 300, false}, {1279, 1439, true}, {1280, 300, false}, {0, 0, true}};
  for (const auto& p : points) {
    mousemove(p.x, p.y);
    json info;
    EXPECT_TRUE(eventually(
        [&] {
          info = rig_->call("get_monitor_info");
          return info["value"]["cursorOnThisDisplay"] == p.on_display;
        },
        2s))
        << p.x << "," << p.y << ": " << info.dump();
    EXPECT_EQ(info["value"]["monitorWidth"], 1280);
  }
}

}  // namespace
}  // namespace zarn::e2e
