/*
 * Runs initialize with replaceable steps and checks their order, how a failing step is treated,
 * how the windows are prepared and when the application window opens by itself. The fixture's
 * steps write their names to a list, the show callback counts its calls, and the state_ready
 * callback hands the created state to the test. A test changes steps_ first and then calls start.
 * The last test goes on from a started application to BackendInitializer, which must start the
 * keyboard monitor and the observer once however often it is called.
 */
#include "setup/startup.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "setup/fixture.hpp"
#include "support/fake_app.hpp"

namespace zarn::setup {
namespace {

using testing::FakeApp;

// A step list that leaves one member out does not compile: a missing step is never silent.
template <class T>
concept BuildsWithoutTheTray =
    requires { T{.set_accessibility_app_handle = NotBuiltYet{}, .spawn_recording_actor = NotBuiltYet{}}; };
// The concept turns the failed construction into false, so the rule can be asserted here without
// breaking the build.
static_assert(!BuildsWithoutTheTray<StartupSteps>);
// Nor may a whole list, or a single step, come into being empty.
static_assert(!std::is_default_constructible_v<StartupSteps>);
static_assert(!std::is_default_constructible_v<Step<void()>>);

class StartupHook : public testing::SetupTest {
 protected:
  void SetUp() override {
    // The base fixture is set up first, since this override would otherwise replace its work.
    SetupTest::SetUp();
    steps_.setup_app_menu = [this](shell::AppHandle&) -> Result<void> {
      record("menu");
      return {};
    };
    steps_.setup_tray = [this](shell::AppHandle&) -> Result<void> {
      record("tray");
      return {};
    };
    steps_.refresh_launcher = [this](shell::AppHandle&) { record("launcher"); };
    steps_.setup_deep_link_listener = [this](shell::AppHandle&) { record("deep links"); };
  }

  // The default arguments lack --hidden, so a plain start also opens the application window.
  Result<void> start(FakeApp& app, std::vector<std::string> args = {"zarn"}) {
    return initialize(
        app, Startup{.args = std::move(args),
                     .app_data_dir = std::nullopt,
                     .clock = runtime::system_clock(),
                     .settings = store_,
                     .show_app_window = [this](shell::AppHandle&) -> boost::asio::awaitable<Result<void>> {
                       ++shows;
                       co_return Result<void>{};
                     },
                     .state_ready = [this](std::shared_ptr<AppState> s) { state = std::move(s); },
                     .steps = steps_});
  }
  // Recording and reading take the same lock, so a step may report from another thread.
  void record(std::string step) {
    std::lock_guard lock(mu_);
    order_.push_back(std::move(step));
  }
  std::vector<std::string> order() {
    std::lock_guard lock(mu_);
    return order_;
  }
  // The show task runs on the runtime: give it a moment to land.
  int settled_shows() {
    // Polls up to 500 times with a pause of 1 ms and leaves at the first show. If none comes it
    // returns 0, so the caller's check fails instead of hanging.
    for (int i = 0; i < 500 && shows.load() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return shows.load();
  }

  // Begins as the fixture library's list of steps. SetUp then replaces four of them with recording
  // ones.
  StartupSteps steps_ = testing::no_startup_steps();
  // Null until start-up calls state_ready.
  std::shared_ptr<AppState> state;
  std::atomic<int> shows{0};
  std::mutex mu_;
  std::vector<std::string> order_;
};

TEST_F(StartupHook, without_the_floating_bar_it_logs_succeeds_and_starts_nothing_more) {
  // The list of windows leaves out "main", the floating bar, which start-up looks for.
  FakeApp app({"app", "overlay", "caret"});
  ASSERT_TRUE(start(app));
  EXPECT_EQ(log_.matching("[zarn] Main window not found during setup").size(), 1u);
  // The state exists and is handed over; nothing after the check runs.
  ASSERT_TRUE(state);
  // Recording is still blocked in the state handed over at this point.
  EXPECT_TRUE(state->recording_block->is_blocked());
  EXPECT_TRUE(log_.matching("Starting background initialization").empty());
  EXPECT_TRUE(order().empty());
  // Nothing can signal that a task was not started, so the test gives a wrongly started one time
  // to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(shows.load(), 0);
  // The overlay was left untouched, which shows that the window steps lie behind the check for the
  // floating bar.
  EXPECT_FALSE(app.window("overlay").ignores_cursor);
}

TEST_F(StartupHook, runs_its_steps_in_the_hooks_order) {
  steps_.set_accessibility_app_handle = [this](shell::AppHandle&) { record("accessibility handle"); };
  steps_.spawn_meeting_actor = [this](shell::AppHandle&) -> state::MeetingActorHandle {
    record("meeting actor");
    return nullptr;
  };
  steps_.spawn_meeting_detector = [this](shell::AppHandle&,
                                         state::MeetingActorHandle) -> state::MeetingDetectorHandle {
    // A null handle from either meeting step must not stop start-up, as the steps recorded after
    // it show.
    record("meeting detector");
    return nullptr;
  };
  steps_.position_floating_bar_on_monitor = [this](shell::Window& w) -> Result<void> {
    record("position " + w.label());
    return {};
  };
  steps_.set_pointing_hand_cursor = [this](shell::Window& w) -> Result<void> {
    record("cursor " + w.label());
    // The one step that fails here, to show that a cursor error does not end start-up as a failed
    // menu or tray does.
    return std::unexpected(std::string("no cursor theme"));
  };
  steps_.spawn_default_input_monitor = [this](shell::AppHandle&) { record("input monitor"); };
  steps_.spawn_monitor_reposition_task = [this](std::shared_ptr<shell::Window>) {
    record("display following");
  };
  steps_.set_visible_on_all_workspaces = [this](shell::Window& w) -> Result<void> {
    record("sticky " + w.label());
    return {};
  };
  steps_.caret_tracker_set_enabled = [this](shell::AppHandle&, bool) { record("caret tracker"); };
  FakeApp app;
  ASSERT_TRUE(start(app, {"zarn", "--hidden"}));
  // The floating bar is placed before the menu exists, and the overlay and caret windows are
  // handled after the tray. The labels in the entries show which window each step was given.
  EXPECT_EQ(order(), (std::vector<std::string>{"accessibility handle", "meeting actor", "meeting detector",
                                               "position main", "cursor main", "input monitor", "menu",
                                               "display following", "tray", "sticky overlay", "sticky caret",
                                               "caret tracker", "launcher", "deep links"}));
  // A failed window step is logged with its text and start-up goes on.
  EXPECT_EQ(log_.matching("[zarn] Failed to set cursor icon: no cursor theme").size(), 1u);
}

TEST_F(StartupHook, prepares_the_windows_places_the_overlay_on_the_primary_display_and_opens_the_app_window) {
  FakeApp app;
  // The primary display is right of and below the screen's origin, as with a second display on
  // its left.
  app.primary = shell::Monitor{.name = "primary",
                               .position = {1920, 200},
                               .size = {2880, 1800},
                               .work_area_position = {1920, 200},
                               .work_area_size = {2880, 1750},
                               .scale_factor = 2.0};
  // Visible beforehand, so that the hidden check below proves that start-up hid it.
  app.window("overlay").visible = true;
  ASSERT_TRUE(start(app));

  auto& overlay = app.window("overlay");
  // The checks below read through both optionals, so an overlay that was never placed ends the
  // test here.
  ASSERT_TRUE(overlay.logical_size && overlay.logical_position);
  EXPECT_DOUBLE_EQ(overlay.logical_size->width, 480.0);
  EXPECT_DOUBLE_EQ(overlay.logical_size->height, 280.0);
  // Centred on the display in logical units: 1920 / 2 gives the left edge 960, 2880 / 2 the width
  // 1440, and half of the 960 left over is 480, so x is 1440.
  EXPECT_DOUBLE_EQ(overlay.logical_position->x, 960.0 + (1440.0 - 480.0) * 0.5);
  // The top edge is 200 / 2 = 100 and the height 1800 / 2 = 900, so y is 704, with a gap of 16
  // below. The full display height counts: the work area's 875 would give 679.
  EXPECT_DOUBLE_EQ(overlay.logical_position->y, 100.0 + 900.0 - 280.0 - 16.0);
  EXPECT_FALSE(overlay.visible);
  EXPECT_TRUE(overlay.always_on_top);
  EXPECT_TRUE(overlay.ignores_cursor);
  EXPECT_TRUE(app.window("caret").always_on_top);
  EXPECT_TRUE(app.window("caret").ignores_cursor);

  EXPECT_EQ(order(), (std::vector<std::string>{"menu", "tray", "launcher", "deep links"}));
  // The show runs as a task after start returns, so the count is polled.
  EXPECT_EQ(settled_shows(), 1);
  EXPECT_EQ(log_.matching("[zarn] Starting fast setup path...").size(), 1u);
  EXPECT_EQ(log_.matching("[zarn] Floating window prepared in ").size(), 1u);
}

TEST_F(StartupHook, a_failed_menu_ends_start_up_with_its_error_before_the_tray) {
  steps_.setup_app_menu = [](shell::AppHandle&) -> Result<void> {
    return std::unexpected(std::string("no menu bar"));
  };
  FakeApp app;
  auto started = start(app);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "no menu bar");
  // The replaced menu step records nothing, so an empty list means that neither the tray nor a
  // later recording step ran.
  EXPECT_TRUE(order().empty());
}

TEST_F(StartupHook, a_failed_tray_ends_start_up_with_its_error) {
  steps_.setup_tray = [](shell::AppHandle&) -> Result<void> {
    return std::unexpected(std::string("no tray"));
  };
  FakeApp app;
  auto started = start(app);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "no tray");
  EXPECT_FALSE(app.window("overlay").ignores_cursor);  // the window steps come after the tray
}

TEST_F(StartupHook, hidden_start_skips_the_auto_open) {
  FakeApp app;
  // The switch comes after another one, so its place among the arguments must not matter.
  ASSERT_TRUE(start(app, {"zarn", "--debug", "--hidden"}));
  EXPECT_EQ(log_.matching("[zarn] Started with --hidden, skipping app window auto-open").size(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(shows.load(), 0);
}

TEST(StartedHidden, only_the_exact_switch_counts) {
  struct Case {
    std::vector<std::string> args;
    bool hidden;
  };
  // A whole argument has to match: a value after an equals sign or a single dash does not count.
  const Case cases[] = {
      {{"zarn", "--hidden"}, true},
      {{"zarn", "--debug", "--hidden", "x"}, true},
      {{"zarn", "--hidden=1"}, false},
      {{"zarn", "-hidden"}, false},
      {{"zarn"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(started_hidden(c.args), c.hidden) << c.args.back();
}

// A keyboard monitor that counts its starts and can lose its running mark, as it does when its
// event tap cannot be created.
class CountingMonitor final : public state::ShortcutMonitor {
 public:
  // The counter belongs to the test and must outlive the monitor, which holds only a reference to
  // it.
  explicit CountingMonitor(std::atomic<int>& starts) : starts_(starts) {}
  bool is_running() const override { return running; }
  zarn::Result<void> start(shell::AppHandle&, std::shared_ptr<settings::SharedShortcutConfig> shortcut,
                           std::shared_ptr<state::RecordingBlock> block) override {
    // A monitor must never be started without both the shortcut and the recording block.
    EXPECT_TRUE(shortcut && block);
    ++starts_;
    running = true;
    return {};
  }
  // Public so that the test can clear it, as if the event tap had failed.
  std::atomic<bool> running{false};

 private:
  std::atomic<int>& starts_;
};

TEST_F(StartupHook, initialize_backend_twice_starts_the_monitor_and_the_observer_once) {
  std::atomic<int> starts{0};
  // Borrowed only. The factory returns the owning pointer, and this one stays usable as long as
  // that owner keeps the monitor.
  CountingMonitor* monitor = nullptr;
  steps_.make_keyboard_monitor = [&]() -> std::unique_ptr<state::ShortcutMonitor> {
    auto m = std::make_unique<CountingMonitor>(starts);
    monitor = m.get();
    return m;
  };
  std::atomic<int> observers{0};
  BackendInitializer initialize_backend([&] { ++observers; });
  FakeApp app;
  ASSERT_TRUE(start(app, {"zarn", "--hidden"}));
  // Must come after start, which sets the level itself. Set earlier, it would be undone.
  logging::set_max_level(logging::LevelFilter::Trace);  // the hook set info: debug mode is off

  EXPECT_TRUE(initialize_backend(&app, state.get(), false));
  // The repeated call still answers true. It finds the monitor running, logs that and leaves the
  // start count at 1.
  EXPECT_TRUE(initialize_backend(&app, state.get(), true));
  EXPECT_EQ(starts.load(), 1);
  EXPECT_EQ(log_.matching("[zarn] Keyboard monitor already initialized").size(), 1u);
  EXPECT_EQ(log_.matching("[keyboard-monitor] Initialized").size(), 1u);

  // A monitor whose tap failed clears its mark: the next call starts it again; the observer's
  // one-time start is never repeated.
  monitor->running = false;
  EXPECT_TRUE(initialize_backend(&app, state.get(), false));
  // Two starts in three calls: the first, and the one after the mark was cleared.
  EXPECT_EQ(starts.load(), 2);
  EXPECT_EQ(observers.load(), 1);
}

}  // namespace
}  // namespace zarn::setup
