// The floating bar of the real binary on a private 2560 × 1440 desktop with xfwm4 (no
// compositing manager), seen from outside through the X probe: the bar is an unmanaged window at
// the computed physical frame on the top edge for every mode (also at GDK_SCALE=2), shaped to the
// pill it draws, its input shape is the hit band and clicks outside it land on the window
// beneath, it comes back above a raised window, a root capture changes only inside the pill and
// it comes back at its frame after a hide, also for a mode reported while hidden, and the monitor
// information counts a dock's strut. Beside it: a display mode change re-centres the bar, the
// overlay's menu backdrop takes and gives back the focus, the menu opened from the bar shows only
// its panel and a press beside it closes it, on two real displays the bar follows the pointer
// back after a placement of another kind, its temporary panel lets clicks through and ends on
// time, and the app window comes back where it was left. With a compositing manager (xcompmgr)
// the windows show whole, clear where they draw nothing, and are shaped again once it ends.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/control_client.hpp"
#include "support/desktop.hpp"
#include "support/files.hpp"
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

// What the bar's page draws on this desktop (a compact display without a notch) while nothing is
// attached: the 72 × 20 pill, 3 points below the top, centred; in the window's physical pixels.
XRect pill_in_window(const Mode& m, int scale) {
  return XRect{(m.width - 72) / 2 * scale, 3 * scale, 72 * scale, 20 * scale};
}
XRect pill_on_screen() {
  const XRect frame = expected_frame(kModes[0], 1), pill = pill_in_window(kModes[0], 1);
  return XRect{frame.x + pill.x, pill.y, pill.width, pill.height};
}

XRect grown(const XRect& r, int by) { return XRect{r.x - by, r.y - by, r.width + 2 * by, r.height + 2 * by}; }
bool covers(const XRect& outer, const XRect& box) {
  return box.x >= outer.x && box.y >= outer.y && box.x + box.width <= outer.x + outer.width &&
         box.y + box.height <= outer.y + outer.height;
}
std::string text(const std::optional<XRect>& r) {
  if (!r) return "nothing";
  return std::to_string(r->x) + "," + std::to_string(r->y) + " " + std::to_string(r->width) + "x" +
         std::to_string(r->height);
}

// How far past what it draws a window's soft edges reach where a compositing manager blends
// them: the dot's glow (22 px) and the menu panel's shadow (40 px blur, 18 px down).
constexpr int kGlowReach = 32;
constexpr int kShadowReach = 64;

enum class Compositor { Off, On };

// One desktop, window manager and application for a suite.
class Rig {
 public:
  // `setup` runs on the desktop before the application starts.
  explicit Rig(std::vector<std::string> extra_env, std::vector<std::vector<std::string>> setup = {},
               Compositor compositor = Compositor::Off, XServer server = XServer::Xvfb) {
    base_ = fs::path(::testing::TempDir()) /
            ("zarn-e2e-bar-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    if (auto failed = desktop_.start(base_, "2560x1440x24", true, server)) {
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
    if (compositor == Compositor::On && !start_compositor()) {
      error_ = "xcompmgr did not take the screen";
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
    app_env_ = std::move(env);
    if (!start_app()) error_ = "zarn did not start";
  }
  // Ends the application and starts it again on the same desktop and folders.
  bool restart_app() {
    app_.stop();
    return start_app();
  }
  ~Rig() {
    app_.stop();
    compositor_.stop();
    wm_.stop();
    probe_.reset();
    desktop_.stop();
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  const std::optional<std::string>& error() const { return error_; }
  // A compositing manager of its own on the desktop, and its end.
  bool start_compositor() {
    return compositor_.start({"xcompmgr"}, desktop_.env(), false) &&
           eventually([&] { return probe_->compositing_manager(); }, 10s);
  }
  bool stop_compositor() {
    compositor_.stop();
    return eventually([&] { return !probe_->compositing_manager(); }, 10s);
  }
  const fs::path& base() const { return base_; }
  // Stops and continues the application, so what the desktop does meanwhile can be seen.
  void pause_app() { ::kill(app_.pid(), SIGSTOP); }
  void resume_app() { ::kill(app_.pid(), SIGCONT); }
  zarn::testing::XProbe& probe() { return *probe_; }
  const PrivateDesktop& desktop() const { return desktop_; }

  json call(const std::string& command, json args = json::object()) {
    auto reply = client_->call(command, args, 30s);
    EXPECT_TRUE(reply) << command << " had no reply";
    return reply ? *reply : json{{"ok", false}, {"error", "no reply"}};
  }
  // The value of `script` in the page of window `label`.
  json eval(const std::string& label, const std::string& script) {
    const auto r = client_->request({{"eval", script}, {"window", label}}, 10s);
    return r && r->value("ok", false) ? r->value("value", json()) : json();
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
  bool start_app() {
    client_ = std::make_unique<zarn::testing::ControlClient>();
    return app_.start({ZARN_BINARY, "--hidden"}, app_env_, false) &&
           client_->connect(base_ / "run" / "control.sock", 60s) && bar_page_reported();
  }
  // The bar's page reports its own mode when it first renders, about a second after the start:
  // a mode a case sets before that would be undone by it, even while the bar is hidden. Its
  // button carries the mode from the page's second render, which starts only after the first
  // render's effects, the report among them, have run.
  bool bar_page_reported() {
    return eventually(
        [&] {
          const auto r = client_->request(
              {{"eval", "document.querySelector('.floating-bar[data-mode]') !== null"}, {"window", "main"}},
              10s);
          return r && r->value("ok", false) && r->value("value", false);
        },
        60s);
  }

  static inline int counter_ = 0;
  fs::path base_;
  std::vector<std::string> app_env_;
  std::optional<std::string> error_;
  PrivateDesktop desktop_;
  Child wm_, compositor_, app_;
  std::unique_ptr<zarn::testing::XProbe> probe_;
  std::unique_ptr<zarn::testing::ControlClient> client_;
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
    // The page's own report runs on the command pool like a case's: before a case sets a mode of
    // its own, the page's "normal" must have been applied, or the two may land in either order.
    if (!page_mode_applied_) {
      ASSERT_TRUE(eventually([&] { return rig_->probe().geometry(bar_) == normal_frame(); }))
          << "the bar never took its page's mode";
      page_mode_applied_ = true;
    }
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << zarn::testing::read_file(zarn::testing::app_log_file(rig_->base()));
  }
  // Where this suite's desktop puts the bar in the "normal" mode.
  virtual XRect normal_frame() const { return expected_frame(kModes[0], 1); }
  static inline Rig* rig_ = nullptr;
  static inline bool page_mode_applied_ = false;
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
    // Without a compositing manager the window shows only the pill, wherever the page lays it
    // out in the window of this mode.
    std::optional<XRect> shown;
    EXPECT_TRUE(eventually(
        [&] {
          return (shown = zarn::testing::extent(probe.bounding_shape(bar))) == pill_in_window(m, scale);
        },
        5s))
        << m.name << ": shows " << text(shown);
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
  // The band's columns take presses where the bar draws its pill (rows 3 to 22, round at the
  // ends); without a compositing manager the window is not there beside it, within the band too.
  const Click clicks[] = {
      {frame.x + 10, 10, true},     // on the bar's window, left of the band
      {band_left - 1, 13, true},    // the last column before the band
      {band_left, 13, false},       // the band's first column, at the pill's middle
      {band_right - 1, 13, false},  // its last
      {band_right, 13, true},       // the first past it
      {frame.x + 190, 5, false},    // the pill's top row
      {frame.x + 190, 30, true},    // in the band, below the pill
      {band_left, 4, true},         // in the band, beside the pill's round end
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

// A root capture with the bar hidden against one with it shown in its tallest, widest mode: the
// pill shows, and nothing changes beyond it, by more than `reach` (where a compositing manager
// blends the dot's glow). A window that painted its clear parts black fails at once.
void check_root_capture(Rig& rig, unsigned long bar, int reach) {
  auto& probe = rig.probe();
  rig.ok("set_floating_bar_expanded", {{"mode", "meeting-detection"}});
  const XRect frame = expected_frame(kModes[5], 1);
  ASSERT_TRUE(eventually([&] { return probe.geometry(bar) == frame; }));
  rig.ok("hide_floating_bar");
  ASSERT_TRUE(eventually([&] { return !probe.viewable(bar); }));
  std::this_thread::sleep_for(300ms);
  const auto hidden = probe.capture_root();
  rig.ok("show_floating_bar");
  ASSERT_TRUE(eventually([&] { return probe.viewable(bar) && probe.geometry(bar) == frame; }));
  const XRect pill = pill_on_screen();
  const XRect inner = grown(pill, -1);
  std::optional<XRect> changed;
  const bool painted = eventually(
      [&] {
        changed = zarn::testing::difference_box(hidden, probe.capture_root());
        return changed && covers(*changed, inner);
      },
      5s);
  ASSERT_TRUE(changed.has_value()) << "nothing changed on the screen";
  EXPECT_TRUE(painted) << "the pill never showed; changed " << text(changed);
  // Looked at again once the painting has had time to finish.
  std::this_thread::sleep_for(500ms);
  changed = zarn::testing::difference_box(hidden, probe.capture_root());
  ASSERT_TRUE(changed.has_value()) << "the bar went away";
  EXPECT_TRUE(covers(grown(pill, reach), *changed))
      << "changed " << text(changed) << "; the pill is " << text(pill) << ", the frame " << text(frame);
  // Nothing the page or the shell did meanwhile took the bar off its frame.
  EXPECT_TRUE(probe.viewable(bar));
  EXPECT_EQ(probe.geometry(bar), frame);
}

TEST_F(FloatingBarDesktop, a_root_capture_changes_only_inside_the_pill_it_draws) {
  check_root_capture(*rig_, bar_, 0);
}

// A mode reported while the bar is hidden (the page does so when a meeting is detected then) is
// the frame it comes back at, growing or shrinking.
TEST_F(FloatingBarDesktop, a_mode_reported_while_the_bar_is_hidden_is_the_frame_it_comes_back_at) {
  auto& probe = rig_->probe();
  struct Step {
    const Mode& before;
    const Mode& hidden;
  };
  const Step steps[] = {{kModes[0], kModes[5]}, {kModes[5], kModes[0]}, {kModes[2], kModes[4]}};
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.before.name) + " then " + step.hidden.name);
    rig_->ok("set_floating_bar_expanded", {{"mode", step.before.name}});
    ASSERT_TRUE(eventually([&] { return probe.geometry(bar_) == expected_frame(step.before, 1); }));
    rig_->ok("hide_floating_bar");
    ASSERT_TRUE(eventually([&] { return !probe.viewable(bar_); }));
    rig_->ok("set_floating_bar_expanded", {{"mode", step.hidden.name}});
    rig_->ok("show_floating_bar");
    const XRect frame = expected_frame(step.hidden, 1);
    std::optional<XRect> seen;
    EXPECT_TRUE(eventually([&] { return probe.viewable(bar_) && (seen = probe.geometry(bar_)) == frame; }))
        << "at " << (seen ? seen->x : -1) << "," << (seen ? seen->y : -1) << " " << (seen ? seen->width : -1)
        << "x" << (seen ? seen->height : -1);
    // The corrections, this show's (the last about 1.5 s after it) and any left from an earlier
    // one, land on the same frame.
    std::this_thread::sleep_for(1600ms);
    EXPECT_EQ(probe.geometry(bar_), frame);
    EXPECT_EQ(zarn::testing::canonical_region(probe.input_shape(bar_)), expected_band(step.hidden, 1));
  }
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
  XRect normal_frame() const override { return expected_frame(kModes[0], 2); }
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
  XRect normal_frame() const override { return XRect{(1280 - 380) / 2, 0, 380, 34}; }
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

// Two displays of 1280 × 800 side by side, the primary on the left: Xorg's dummy driver with its
// second output switched on, which GDK reports as a display of its own.
class FloatingBarTwoDisplays : public FloatingBarDesktop {
 protected:
  static void SetUpTestSuite() {
    rig_ = new Rig({},
                   {{"xrandr", "--addmode", "DUMMY1", "1280x800"},
                    {"xrandr", "--output", "DUMMY0", "--mode", "1280x800", "--pos", "0x0", "--primary",
                     "--output", "DUMMY1", "--mode", "1280x800", "--right-of", "DUMMY0"},
                    // The dummy driver reports a newly lit output as disconnected until its outputs
                    // are probed again, which a full query does; GDK leaves the monitors of
                    // disconnected outputs out.
                    {"xrandr", "--query"}},
                   Compositor::Off, XServer::XorgDummy);
  }
  XRect normal_frame() const override { return kLeft; }
  void mousemove(int x, int y) {
    Child xdotool;
    ASSERT_TRUE(xdotool.start({"xdotool", "mousemove", std::to_string(x), std::to_string(y)},
                              rig_->desktop().env(), false));
    EXPECT_TRUE(xdotool.wait(5s));
  }
  static constexpr XRect kLeft{(1280 - 380) / 2, 0, 380, 34};
  static constexpr XRect kRight{1280 + (1280 - 380) / 2, 0, 380, 34};
};

// Following on, the bar on the pointer's display: the pointer visits the primary, a placement of
// another kind puts the bar there, and the pointer goes back. The follower's last choice is the
// other display still, but the bar is not on it: it follows within a tick and a half.
TEST_F(FloatingBarTwoDisplays, after_another_placement_the_bar_follows_the_pointer_back) {
  auto& probe = rig_->probe();
  mousemove(1900, 400);
  rig_->ok("set_follow_displays", {{"enabled", true}});
  std::optional<XRect> at;
  ASSERT_TRUE(eventually([&] { return (at = probe.geometry(bar_)) == kRight; }, 3s))
      << "following did not start: the bar is at x " << (at ? at->x : -1) << ", "
      << rig_->call("get_monitor_info").dump() << rig_->call("get_follow_displays").dump();
  // The show's own corrections place the bar on the pointer's display too, for about a second and
  // a half: past them, only the follower brings it back.
  std::this_thread::sleep_for(2s);
  struct Placement {
    const char* command;
    json args;
  };
  const Placement placements[] = {{"recenter_floating_bar", json::object()},
                                  {"set_floating_bar_expanded", {{"mode", "normal"}}},
                                  {"recenter_floating_bar", json::object()},
                                  {"set_floating_bar_expanded", {{"mode", "normal"}}}};
  for (const auto& placement : placements) {
    mousemove(600, 400);
    rig_->ok(placement.command, placement.args);
    ASSERT_TRUE(eventually([&] { return probe.geometry(bar_) == kLeft; }, 3s)) << placement.command;
    mousemove(1900, 400);
    std::optional<XRect> seen;
    EXPECT_TRUE(eventually([&] { return (seen = probe.geometry(bar_)) == kRight; }, 1500ms))
        << "after " << placement.command << " the bar stayed at x " << (seen ? seen->x : -1);
  }
  rig_->ok("set_follow_displays", {{"enabled", false}});
}

// The overlay beside the bar: the menu backdrop and the temporary panel, seen from outside.
class OverlayDesktop : public FloatingBarDesktop {
 protected:
  static void SetUpTestSuite() { rig_ = new Rig({}); }
  void SetUp() override {
    FloatingBarDesktop::SetUp();
    rig_->ok("set_floating_bar_expanded", {{"mode", "normal"}});
    ASSERT_TRUE(eventually([&] { return rig_->probe().geometry(bar_) == expected_frame(kModes[0], 1); }));
    auto overlay = rig_->probe().find_window("Zarn Overlay");
    ASSERT_TRUE(overlay);
    overlay_ = *overlay;
  }
  // The focus window's top-level, so a focus on a child window counts for its window.
  unsigned long focused_toplevel() {
    const unsigned long focus = rig_->probe().input_focus();
    return focus == 0 ? 0 : rig_->probe().toplevel_of(focus);
  }
  unsigned long overlay_ = 0;
};

TEST_F(OverlayDesktop, the_menu_covers_the_bars_display_with_the_focus_and_gives_it_back) {
  auto& probe = rig_->probe();
  const unsigned long other = probe.make_target({200, 600, 800, 400}, "probe focus");
  ASSERT_TRUE(eventually([&] { return probe.viewable(other); }));
  probe.set_input_focus(other);
  ASSERT_EQ(probe.input_focus(), other);

  rig_->ok("show_overlay_for_floating_menu");
  EXPECT_TRUE(eventually([&] { return probe.viewable(overlay_); }));
  EXPECT_TRUE(probe.override_redirect(overlay_));
  EXPECT_TRUE(eventually([&] { return probe.geometry(overlay_) == XRect{0, 0, kScreenWidth, 1440}; }, 5s));
  EXPECT_TRUE(eventually([&] { return focused_toplevel() == overlay_; }, 2s)) << probe.input_focus();
  // Every click is the overlay's.
  EXPECT_EQ(zarn::testing::canonical_region(probe.input_shape(overlay_)),
            (std::vector<XRect>{{0, 0, kScreenWidth, 1440}}));

  rig_->ok("hide_overlay_for_floating_menu");
  EXPECT_TRUE(eventually([&] { return !probe.viewable(overlay_); }));
  EXPECT_TRUE(eventually([&] { return probe.input_focus() == other; }, 2s)) << probe.input_focus();
}

// The menu as a user opens it, with a right click on the pill: the overlay takes the focus and the
// screen changes only inside the menu's panel (by more than `reach` where a compositing manager
// blends its shadow); a press beside the panel closes the menu, reaches nothing and gives the
// focus back. Without a compositing manager the overlay shows the panel alone.
void check_menu(Rig& rig, unsigned long overlay, int reach) {
  auto& probe = rig.probe();
  const unsigned long other = probe.make_target({200, 600, 800, 400}, "probe beside the menu");
  ASSERT_TRUE(eventually([&] { return probe.viewable(other); }));
  probe.set_input_focus(other);
  // The window manager has drawn the target's frame before the first capture.
  std::this_thread::sleep_for(500ms);
  const auto closed = probe.capture_root();
  const XRect pill = pill_on_screen();
  probe.click(pill.x + pill.width / 2, pill.y + pill.height / 2, zarn::testing::XProbe::Button::Right);
  ASSERT_TRUE(eventually([&] { return probe.viewable(overlay); }, 5s)) << "the menu did not open";
  ASSERT_TRUE(eventually([&] { return probe.toplevel_of(probe.input_focus()) == overlay; }, 2s));
  // The panel where the page lays it out; the overlay covers the display from its top left.
  std::optional<XRect> panel;
  ASSERT_TRUE(eventually(
      [&] {
        const json r =
            rig.eval("overlay",
                     "(() => { const r = document.querySelector('.overlay-panel')?."
                     "getBoundingClientRect(); return r ? [r.x, r.y, r.right, r.bottom] : null; })()");
        if (!r.is_array() || r.size() != 4) return false;
        const int x0 = static_cast<int>(std::floor(r[0].get<double>())),
                  y0 = static_cast<int>(std::floor(r[1].get<double>()));
        panel = XRect{x0, y0, static_cast<int>(std::ceil(r[2].get<double>())) - x0,
                      static_cast<int>(std::ceil(r[3].get<double>())) - y0};
        return true;
      },
      5s))
      << "the overlay drew no panel";
  std::optional<XRect> changed;
  EXPECT_TRUE(eventually(
      [&] {
        changed = zarn::testing::difference_box(closed, probe.capture_root());
        return changed && covers(*changed, grown(*panel, -1));
      },
      5s))
      << "the panel never showed; changed " << text(changed) << ", the panel is " << text(panel);
  std::this_thread::sleep_for(500ms);
  changed = zarn::testing::difference_box(closed, probe.capture_root());
  ASSERT_TRUE(changed.has_value()) << "the menu went away";
  EXPECT_TRUE(covers(grown(*panel, reach), *changed))
      << "changed " << text(changed) << "; the panel is " << text(panel);
  if (reach == 0) EXPECT_EQ(zarn::testing::extent(probe.bounding_shape(overlay)), panel);

  const int before = probe.presses(other);
  probe.click(300, 700);
  EXPECT_TRUE(eventually([&] { return !probe.viewable(overlay); }, 2s))
      << "a press beside the menu left it open";
  probe.pump(300);
  EXPECT_EQ(probe.presses(other), before) << "the press that closed the menu reached the window beneath";
  EXPECT_TRUE(eventually([&] { return probe.input_focus() == other; }, 2s))
      << "focus " << probe.input_focus() << " in " << probe.toplevel_of(probe.input_focus())
      << "; the target " << other << " in " << probe.toplevel_of(other) << ", the overlay " << overlay
      << ", the bar " << probe.find_window("Zarn").value_or(0);
}

TEST_F(OverlayDesktop, the_menu_shows_only_its_panel_and_a_press_beside_it_closes_it) {
  check_menu(*rig_, overlay_, 0);
}

TEST_F(OverlayDesktop, a_temporary_show_lets_clicks_through_and_ends_after_its_duration) {
  auto& probe = rig_->probe();
  const unsigned long beneath = probe.make_unmanaged_target({0, 0, kScreenWidth, 600}, "probe beneath");
  ASSERT_TRUE(eventually([&] { return probe.viewable(beneath); }));
  rig_->ok("show_overlay_window_temporarily");
  const auto shown_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return probe.viewable(overlay_); }, 2s));
  // 380 × 240 centred on the bar; the bar is on the top edge, so the panel's top is too.
  const XRect panel{(kScreenWidth - 380) / 2, 0, 380, 240};
  std::optional<XRect> seen;
  EXPECT_TRUE(eventually([&] { return (seen = probe.geometry(overlay_)) == panel; }, 2s))
      << "at " << (seen ? seen->x : -1) << "," << (seen ? seen->y : -1) << " " << (seen ? seen->width : -1)
      << "x" << (seen ? seen->height : -1);
  EXPECT_TRUE(eventually([&] { return probe.stacking_index(overlay_) > probe.stacking_index(beneath); }, 2s));
  const int before = probe.presses(beneath);
  probe.click(panel.x + panel.width / 2, panel.y + panel.height / 2);
  probe.pump(300);
  EXPECT_GT(probe.presses(beneath), before) << "the click at the panel's centre did not reach beneath";

  ASSERT_TRUE(eventually([&] { return !probe.viewable(overlay_); }, 6s));
  const auto lasted =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - shown_at);
  EXPECT_GE(lasted.count(), 3300);
  EXPECT_LE(lasted.count(), 3700);
}

// The same desktop with a compositing manager: the windows show whole (their clear parts are
// clear), and once it ends they are shaped to what they draw, and whole again when one starts.
class CompositedDesktop : public OverlayDesktop {
 protected:
  static void SetUpTestSuite() { rig_ = new Rig({}, {}, Compositor::On); }
};

TEST_F(CompositedDesktop, the_bar_shows_whole_and_is_shaped_again_while_no_compositing_manager_runs) {
  auto& probe = rig_->probe();
  const Mode& m = kModes[0];
  const XRect whole{0, 0, m.width, m.height};
  std::optional<XRect> shown;
  EXPECT_TRUE(eventually([&] {
    return (shown = zarn::testing::extent(probe.bounding_shape(bar_))) == whole;
  })) << text(shown);
  check_root_capture(*rig_, bar_, kGlowReach);
  rig_->ok("set_floating_bar_expanded", {{"mode", "normal"}});
  ASSERT_TRUE(eventually([&] { return probe.geometry(bar_) == expected_frame(m, 1); }));
  ASSERT_TRUE(rig_->stop_compositor());
  EXPECT_TRUE(eventually([&] {
    return (shown = zarn::testing::extent(probe.bounding_shape(bar_))) == pill_in_window(m, 1);
  })) << "after the compositing manager ended the bar shows "
      << text(shown);
  ASSERT_TRUE(rig_->start_compositor());
  EXPECT_TRUE(eventually([&] {
    return (shown = zarn::testing::extent(probe.bounding_shape(bar_))) == whole;
  })) << "with a compositing manager again the bar shows "
      << text(shown);
}

TEST_F(CompositedDesktop, the_menu_shows_its_panel_and_a_press_beside_it_closes_it) {
  check_menu(*rig_, overlay_, kShadowReach);
}

// A real display change: a new mode on Xvfb's one output (GDK reports the new geometry and
// "monitors-changed"), and the bar is at the top centre of the new width.
TEST_F(FloatingBarDesktop, after_a_display_mode_change_the_bar_is_at_the_top_centre_of_the_new_width) {
  auto& probe = rig_->probe();
  rig_->ok("set_floating_bar_expanded", {{"mode", "normal"}});
  ASSERT_TRUE(eventually([&] { return probe.geometry(bar_) == expected_frame(kModes[0], 1); }));
  const auto xrandr = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "xrandr");
    Child step;
    ASSERT_TRUE(step.start(args, rig_->desktop().env(), false));
    ASSERT_EQ(step.wait(10s), 0) << args[1];
  };
  xrandr(
      {"--newmode", "zarn-1920", "148.50", "1920", "2008", "2052", "2200", "1080", "1084", "1089", "1125"});
  xrandr({"--addmode", "screen", "zarn-1920"});
  xrandr({"--output", "screen", "--mode", "zarn-1920"});
  const auto changed = std::chrono::steady_clock::now();
  const XRect centred{(1920 - 380) / 2, 0, 380, 34};
  std::optional<XRect> seen;
  EXPECT_TRUE(eventually([&] { return (seen = probe.geometry(bar_)) == centred; }, 1500ms))
      << "at " << (seen ? seen->x : -1) << "," << (seen ? seen->y : -1);
  EXPECT_LE(std::chrono::steady_clock::now() - changed, 1500ms);
  // Back to the full screen for the suite's other cases.
  xrandr({"--output", "screen", "--mode", "2560x1440"});
  EXPECT_TRUE(eventually([&] { return probe.geometry(bar_) == expected_frame(kModes[0], 1); }, 3s));
}

TEST(AppWindowDesktop, the_app_window_opens_where_it_was_left_after_a_restart) {
  Rig rig({});
  ASSERT_FALSE(rig.error()) << *rig.error();
  auto& probe = rig.probe();
  rig.ok("show_app_window");
  std::optional<unsigned long> client;
  ASSERT_TRUE(
      eventually([&] { return (client = probe.find_managed_window("Zarn")) && probe.viewable(*client); }));
  const auto opened = probe.geometry(*client);
  ASSERT_TRUE(opened);
  // Asked of the window manager, as a user's drag would move it.
  Child move;
  ASSERT_TRUE(move.start({"xdotool", "windowmove", std::to_string(*client), "300", "200"},
                         rig.desktop().env(), false));
  ASSERT_EQ(move.wait(5s), 0);
  ASSERT_TRUE(eventually([&] { return probe.geometry(*client) && probe.geometry(*client)->x != opened->x; }))
      << "the window did not move from " << opened->x;
  std::this_thread::sleep_for(300ms);
  const auto moved_client = probe.geometry(*client);
  ASSERT_TRUE(moved_client);
  // The move reached the bounds file.
  const fs::path bounds = rig.base() / "config" / "Zarn" / "app_window_state.json";
  ASSERT_TRUE(eventually([&] {
    std::error_code ec;
    return fs::exists(bounds, ec) &&
           zarn::testing::read_file(bounds).find("\"x\":300.0") != std::string::npos;
  })) << (fs::exists(bounds) ? zarn::testing::read_file(bounds) : "no file");

  ASSERT_TRUE(rig.restart_app());
  rig.ok("show_app_window");
  ASSERT_TRUE(
      eventually([&] { return (client = probe.find_managed_window("Zarn")) && probe.viewable(*client); }));
  std::optional<XRect> at;
  // Where it was, within the window manager's frame offset (the title bar and borders).
  EXPECT_TRUE(eventually(
      [&] {
        at = probe.geometry(*client);
        return at && std::abs(at->x - moved_client->x) <= 8 && std::abs(at->y - moved_client->y) <= 40;
      },
      5s))
      << "at " << (at ? at->x : -1) << "," << (at ? at->y : -1) << ", left at " << moved_client->x << ","
      << moved_client->y;
}

}  // namespace
}  // namespace zarn::e2e
