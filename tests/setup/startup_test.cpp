#include "setup/startup.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "command_registry/command_registry.hpp"
#include "setup/fixture.hpp"
#include "support/fake_app.hpp"

namespace zarn::setup {
namespace {

using testing::FakeApp;

class StartupHook : public testing::SetupTest {
 protected:
  void SetUp() override {
    SetupTest::SetUp();
    auto& s = services();
    s.show_app_window = [this](shell::AppHandle&) -> boost::asio::awaitable<VoidResult> {
      ++shows;
      co_return VoidResult{};
    };
    s.setup_app_menu = [this](shell::AppHandle&) -> VoidResult {
      ++menus;
      return {};
    };
    s.setup_tray = [this](shell::AppHandle&) -> VoidResult {
      ++trays;
      return {};
    };
    s.setup_deep_link_listener = [this](shell::AppHandle&) { ++deep_links; };
  }
  // The show task runs on the runtime: give it a moment to land.
  int settled_shows() {
    for (int i = 0; i < 500 && shows.load() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return shows.load();
  }

  std::atomic<int> shows{0}, menus{0}, trays{0}, deep_links{0};
};

TEST_F(StartupHook, without_the_floating_bar_it_logs_succeeds_and_starts_nothing_more) {
  FakeApp app({"app", "overlay", "caret"});
  auto started = initialize(app, {.args = {"zarn"}, .dispatcher = nullptr});
  ASSERT_TRUE(started);
  EXPECT_EQ(log_.matching("[zarn] Main window not found during setup").size(), 1u);
  // The state and its record exist; nothing after the check does.
  ASSERT_TRUE(state::installed());
  EXPECT_TRUE(state::installed()->recording_block->is_blocked());
  EXPECT_TRUE(log_.matching("Starting background initialization").empty());
  EXPECT_EQ(menus + trays + deep_links, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(shows.load(), 0);
  EXPECT_FALSE(app.window("overlay").ignores_cursor);
}

TEST_F(StartupHook, prepares_the_windows_places_the_overlay_and_opens_the_app_window) {
  FakeApp app;
  app.primary = shell::Monitor{.name = "primary",
                               .position = {0, 0},
                               .size = {2880, 1800},
                               .work_area_position = {0, 0},
                               .work_area_size = {2880, 1750},
                               .scale_factor = 2.0};
  app.window("overlay").visible = true;
  ASSERT_TRUE(initialize(app, {.args = {"zarn"}, .dispatcher = nullptr}));

  auto& overlay = app.window("overlay");
  ASSERT_TRUE(overlay.logical_size && overlay.logical_position);
  EXPECT_DOUBLE_EQ(overlay.logical_size->width, 480.0);
  EXPECT_DOUBLE_EQ(overlay.logical_size->height, 280.0);
  EXPECT_DOUBLE_EQ(overlay.logical_position->x, (1440.0 - 480.0) * 0.5);
  EXPECT_DOUBLE_EQ(overlay.logical_position->y, 900.0 - 280.0 - 16.0);
  EXPECT_FALSE(overlay.visible);
  EXPECT_TRUE(overlay.always_on_top);
  EXPECT_TRUE(overlay.ignores_cursor);
  EXPECT_TRUE(app.window("caret").always_on_top);
  EXPECT_TRUE(app.window("caret").ignores_cursor);

  EXPECT_EQ(menus.load(), 1);
  EXPECT_EQ(trays.load(), 1);
  EXPECT_EQ(deep_links.load(), 1);
  EXPECT_EQ(settled_shows(), 1);
  EXPECT_EQ(log_.matching("[zarn] Starting fast setup path...").size(), 1u);
  EXPECT_EQ(log_.matching("[zarn] Floating window prepared in ").size(), 1u);
}

TEST_F(StartupHook, a_failed_menu_ends_start_up_with_its_error_before_the_tray) {
  services().setup_app_menu = [](shell::AppHandle&) -> VoidResult {
    return std::unexpected(std::string("no menu bar"));
  };
  FakeApp app;
  auto started = initialize(app, {.args = {"zarn"}, .dispatcher = nullptr});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "no menu bar");
  EXPECT_EQ(trays.load(), 0);
  EXPECT_EQ(deep_links.load(), 0);
}

TEST_F(StartupHook, a_failed_tray_ends_start_up_with_its_error) {
  services().setup_tray = [](shell::AppHandle&) -> VoidResult {
    return std::unexpected(std::string("no tray"));
  };
  FakeApp app;
  auto started = initialize(app, {.args = {"zarn"}, .dispatcher = nullptr});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "no tray");
  EXPECT_FALSE(app.window("overlay").ignores_cursor);  // the window steps come after the tray
}

TEST_F(StartupHook, hidden_start_skips_the_auto_open) {
  FakeApp app;
  ASSERT_TRUE(initialize(app, {.args = {"zarn", "--debug", "--hidden"}, .dispatcher = nullptr}));
  EXPECT_EQ(log_.matching("[zarn] Started with --hidden, skipping app window auto-open").size(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(shows.load(), 0);
}

TEST(StartedHidden, only_the_exact_switch_counts) {
  struct Case {
    std::vector<std::string> args;
    bool hidden;
  };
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
class CountingMonitor final : public state::KeyboardMonitor {
 public:
  explicit CountingMonitor(std::atomic<int>& starts) : starts_(starts) {}
  bool is_running() const override { return running; }
  std::expected<void, std::string> start(shell::AppHandle&,
                                         std::shared_ptr<settings::SharedShortcutConfig> shortcut,
                                         std::shared_ptr<state::RecordingBlock> block) override {
    EXPECT_TRUE(shortcut && block);
    ++starts_;
    running = true;
    return {};
  }
  std::atomic<bool> running{false};

 private:
  std::atomic<int>& starts_;
};

TEST_F(StartupHook, initialize_backend_twice_starts_the_monitor_and_the_observer_once) {
  std::atomic<int> starts{0};
  CountingMonitor* monitor = nullptr;
  services().make_keyboard_monitor = [&] {
    auto m = std::make_unique<CountingMonitor>(starts);
    monitor = m.get();
    return m;
  };
  static std::atomic<int> observers{0};
  services().init_app_focus_observer = [] { ++observers; };
  FakeApp app;
  ASSERT_TRUE(initialize(app, {.args = {"zarn", "--hidden"}, .dispatcher = nullptr}));
  CommandContext ctx{.app = &app, .state = state::installed()};
  logging::set_max_level(logging::LevelFilter::Trace);  // the hook set info: debug mode is off

  EXPECT_TRUE(initialize_backend(ctx, false));
  EXPECT_TRUE(initialize_backend(ctx, true));
  EXPECT_EQ(starts.load(), 1);
  EXPECT_EQ(log_.matching("[zarn] Keyboard monitor already initialized").size(), 1u);
  EXPECT_EQ(log_.matching("[keyboard-monitor] Initialized").size(), 1u);

  // A monitor whose tap failed clears its mark: the next call starts it again; the observer's
  // one-time start is never repeated.
  monitor->running = false;
  EXPECT_TRUE(initialize_backend(ctx, false));
  EXPECT_EQ(starts.load(), 2);
  EXPECT_EQ(observers.load(), 1);
}

}  // namespace
}  // namespace zarn::setup
