/*
 * Feeds hand-built window and application events to RunEvents and checks what becomes of a
 * FakeApp's windows, its emissions, the saved bounds file, the shared state and the log. The
 * fixture starts with a handler that has no state, which is enough for closing, bounds and focus.
 * Tests that look at the state or the meeting handles call install first, which swaps in a new
 * handler. On an exit request the handler returns before the meeting work is done, so that test
 * waits for the exit task before it reads its counters.
 */
#include "setup/run_events.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/json/read.hpp"
#include "base/runtime/runtime.hpp"
#include "setup/fixture.hpp"
#include "setup/startup.hpp"
#include "setup/window_state.hpp"
#include "state/window_state.hpp"
#include "support/fake_app.hpp"
#include "support/meeting_actor_stub.hpp"

namespace zarn::setup {
namespace {

using shell::RunEvent;
using shell::RunEventKind;
using testing::FakeApp;

class RunEventsTest : public testing::SetupTest {
 protected:
  // Call this before handling the event under test, because it replaces the handler as well as the
  // state. With no arguments the state holds null meeting handles.
  void install(state::MeetingActorHandle actor = nullptr, state::MeetingDetectorHandle detector = nullptr) {
    state_ = testing::make_state(std::move(actor), std::move(detector));
    events_ = std::make_unique<RunEvents>(state_, nullptr);
  }
  void handle_run_event(shell::AppHandle& app, RunEvent& e) { events_->handle(app, e); }
  bool wait_for_exit_task(std::chrono::milliseconds grace) { return events_->wait_for_exit_task(grace); }
  std::shared_ptr<AppState> state_;
  // Without a state until a test installs one.
  std::unique_ptr<RunEvents> events_ = std::make_unique<RunEvents>(nullptr, nullptr);
  // The label stays empty for an event that belongs to no window, such as ExitRequested. Focus
  // events get their focused flag from the caller afterwards.
  RunEvent event(RunEventKind kind, std::string label = {}) {
    RunEvent e(kind, std::move(label));
    return e;
  }
  FakeApp app;
};

TEST_F(RunEventsTest, closing_the_app_window_or_the_floating_bar_only_hides_it) {
  for (const char* label : {"app", "main"}) {
    // Shown first, so that the hidden check below cannot pass on a window that was never visible.
    app.window(label).visible = true;
    auto e = event(RunEventKind::WindowCloseRequested, label);
    handle_run_event(app, e);
    EXPECT_TRUE(e.prevented()) << label;
    EXPECT_FALSE(app.window(label).visible) << label;
  }
  // The overlay is neither of the two, so its close must go ahead without being prevented.
  auto other = event(RunEventKind::WindowCloseRequested, "overlay");
  handle_run_event(app, other);
  EXPECT_FALSE(other.prevented());
  // Prevented even when the window cannot be found.
  FakeApp empty({});
  auto missing = event(RunEventKind::WindowCloseRequested, "app");
  handle_run_event(empty, missing);
  EXPECT_TRUE(missing.prevented());
}

TEST_F(RunEventsTest, only_a_close_of_the_app_window_reaches_the_closed_hook) {
  std::vector<std::string> heard;
  // The hook is a constructor argument, so this test builds its own handler. It notes the window's
  // visibility at the moment it runs: "hidden" proves that hiding came first, "shown" would mean
  // the hook ran too early.
  RunEvents events(nullptr, nullptr,
                   [&] { heard.push_back(app.window("app").visible ? "shown" : "hidden"); });
  app.window("app").visible = true;
  for (const char* label : {"main", "overlay", "app"}) {
    auto e = event(RunEventKind::WindowCloseRequested, label);
    events.handle(app, e);
  }
  // Right window, wrong kind: a move must not reach the hook, or the list would get a second
  // entry.
  auto moved = event(RunEventKind::Moved, "app");
  events.handle(app, moved);
  // Told after the window went.
  EXPECT_EQ(heard, std::vector<std::string>{"hidden"});
}

TEST_F(RunEventsTest, every_move_and_resize_of_the_app_window_saves_its_logical_bounds_whole) {
  auto& window = app.window("app");
  // The display's scale converts, whatever the window's own says.
  window.monitor = shell::Monitor{.scale_factor = 2.0};
  // Physical pixels. At scale 2.0 the position 200, 100 becomes 100, 50 and the size 1600 by 1200
  // becomes 800 by 600.
  window.position = {200, 100};
  window.size = {1600, 1200};
  auto moved = event(RunEventKind::Moved, "app");
  handle_run_event(app, moved);
  const auto file = config_dir() / "app_window_state.json";
  EXPECT_EQ(read(file), R"({"x":100.0,"y":50.0,"width":800.0,"height":600.0})");

  // Only the size changes, yet the file must still hold the position: 1000 by 700 becomes 500 by
  // 350, next to the 100, 50 from before.
  window.size = {1000, 700};
  auto resized = event(RunEventKind::Resized, "app");
  handle_run_event(app, resized);
  auto bounds = state::load_app_window_state();
  ASSERT_TRUE(bounds);
  EXPECT_EQ(*bounds, (types::WindowBounds{100, 50, 500, 350}));

  // Other windows' moves leave the file alone.
  app.window("overlay").position = {9, 9};
  auto overlay = event(RunEventKind::Moved, "overlay");
  handle_run_event(app, overlay);
  EXPECT_EQ(state::load_app_window_state(), bounds);
}

TEST_F(RunEventsTest, a_bounds_file_that_does_not_read_gives_no_saved_bounds) {
  // The height is left out. Three good members must not give partly filled bounds.
  write(config_dir() / "app_window_state.json", R"({"x":1,"y":2,"width":3})");
  EXPECT_FALSE(state::load_app_window_state());
}

TEST_F(RunEventsTest, focus_changes_of_the_app_window_reach_every_window) {
  for (bool focused : {true, false}) {
    auto e = event(RunEventKind::Focused, "app");
    e.focused = focused;
    handle_run_event(app, e);
  }
  // Focus on the floating bar must emit nothing. A third emission would break the count below.
  auto e = event(RunEventKind::Focused, "main");
  e.focused = true;
  handle_run_event(app, e);
  auto emitted = app.emitted();
  // Asserted, not just expected, because the next lines index into the list.
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0], (FakeApp::Emission{"*", "app-focus-changed", true}));
  EXPECT_EQ(emitted[1].payload, false);
}

TEST_F(RunEventsTest, floating_bar_geometry_changes_wake_display_following) {
  install();
  auto state = state_;
  for (auto kind : {RunEventKind::Moved, RunEventKind::Resized, RunEventKind::ScaleFactorChanged}) {
    auto e = event(kind, "main");
    handle_run_event(app, e);
    // Taking the wake uses it up. With nothing left over, the next kind in the loop has to post a
    // wake of its own to pass.
    EXPECT_TRUE(state->display_follow_wake.take());
    EXPECT_FALSE(state->display_follow_wake.has_permit());
  }
}

TEST_F(RunEventsTest, a_dead_page_takes_the_overlay_and_the_caret_off_the_screen_and_ends_the_menu) {
  install();
  for (const char* label : {"main", "app", "overlay", "caret"}) app.window(label).visible = true;
  // These three start away from their resting values, so that the reset can be seen.
  state_->floating_menu_open.set(true);
  state_->overlay_users.set(2);
  state_->interactive_overlay_users.set(1);
  // Every view of the shared process hears of its end.
  for (const char* label : {"main", "app", "overlay", "caret"}) {
    // The event comes four times in a row, so the user counts must be set to zero and not counted
    // down once per event.
    auto e = event(RunEventKind::WebProcessTerminated, label);
    handle_run_event(app, e);
  }
  for (const char* label : {"overlay", "caret"}) {
    EXPECT_FALSE(app.window(label).visible) << label;
    // Ignoring the cursor matters as well as hiding: the overlay must not catch clicks meant for
    // what lies below it.
    EXPECT_TRUE(app.window(label).ignores_cursor) << label;
  }
  // The bar and the application window stay where they are while their pages load again.
  EXPECT_TRUE(app.window("main").visible);
  EXPECT_TRUE(app.window("app").visible);
  EXPECT_FALSE(state_->floating_menu_open.get());
  EXPECT_EQ(state_->overlay_users.get(), 0u);
  EXPECT_EQ(state_->interactive_overlay_users.get(), 0u);
}

// Counts its calls and checks their order from the inside: shutdown expects that one stop has
// already run.
class RecordingMeetingActor final : public testing::MeetingActorStub {
 public:
  boost::asio::awaitable<zarn::Result<meeting_types::MeetingRecordingResult>> stop(
      std::optional<std::string> session) override {
    stopped_with_session = session.has_value();
    ++stops;
    // Stop fails on purpose. The test can then show that the error is logged and that shutdown
    // still follows.
    co_return std::unexpected(std::string("No active meeting recording"));
  }
  boost::asio::awaitable<void> shutdown() override {
    EXPECT_EQ(stops.load(), 1);  // stop comes first
    ++shutdowns;
    co_return;
  }
  std::atomic<int> stops{0}, shutdowns{0};
  // Starts as true, so the test's check for false passes only if stop ran and was given no
  // session.
  bool stopped_with_session = true;
};

class RecordingDetector final : public state::MeetingDetectorControl {
 public:
  boost::asio::awaitable<void> shutdown() override {
    ++shutdowns;
    co_return;
  }
  std::atomic<int> shutdowns{0};
};

TEST_F(RunEventsTest,
       exit_requested_stops_the_meeting_and_shuts_the_actor_and_detector_down_without_waiting) {
  auto actor = std::make_shared<RecordingMeetingActor>();
  auto detector = std::make_shared<RecordingDetector>();
  install(actor, detector);
  auto e = event(RunEventKind::ExitRequested);
  handle_run_event(app, e);
  EXPECT_FALSE(e.prevented());
  // The counters mean nothing until the exit task has finished, so a timeout ends the test here.
  ASSERT_TRUE(wait_for_exit_task(std::chrono::seconds(5)));
  EXPECT_EQ(actor->stops.load(), 1);
  EXPECT_FALSE(actor->stopped_with_session);
  EXPECT_EQ(actor->shutdowns.load(), 1);
  EXPECT_EQ(detector->shutdowns.load(), 1);
  // The text after the colon is the error that the actor's stop returned.
  EXPECT_EQ(log_.matching("[zarn] Meeting actor stop on exit returned: No active meeting recording").size(),
            1u);
}

}  // namespace
}  // namespace zarn::setup
