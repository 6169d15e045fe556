// The focus observer over the scripted layer: the cached context and its JSON form, captures on
// application changes, the debounced text refresh, the capture switch, the paste window, the
// poll, the fresh capture and the observer faults that leave an application unwatched.

#include "accessibility/focus_observer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "accessibility/sim_fixture.hpp"
#include "base/json/write.hpp"
#include "support/log_capture.hpp"

namespace zarn::accessibility {
namespace {

using namespace std::chrono_literals;
using platform::accessibility::AXError;
using testing::kPid;
using testing::Sim;

// Passed to the observer as the pid of the application it lives in. It has to differ from kPid
// (42) and kOtherPid (43), or captures of those would be skipped as its own.
constexpr std::int32_t kOwnPid = 7;
constexpr std::int32_t kOtherPid = 43;
// The scripted wall clock: 2023-11-14T22:13:20Z.
constexpr std::uint64_t kEpochMs = 1'700'000'000'000;

// Sends arrive on another thread than the one the test body reads from, so each method takes the
// lock before touching the recorded state.
class RecordedEvents final : public ContextEvents {
 public:
  Result<void> emit_context_changed(json::EventMessage event) override {
    std::lock_guard lock(mu_);
    // The event is recorded before the refusal is looked at, so count() includes refused sends as
    // well. The time comes from the real steady clock, not from the scripted one.
    sent_.push_back({json::dump(event.payload()), std::chrono::steady_clock::now()});
    cv_.notify_all();
    if (refuse_) return std::unexpected(std::string("no window to send to"));
    return {};
  }
  void refuse() {
    std::lock_guard lock(mu_);
    refuse_ = true;
  }
  std::size_t count() {
    std::lock_guard lock(mu_);
    return sent_.size();
  }
  // Waits until `n` events were sent; false when `limit` passed first.
  bool wait_for(std::size_t n, std::chrono::milliseconds limit = 3s) {
    std::unique_lock lock(mu_);
    // The predicate compares the total since construction, not the events that arrive during the
    // wait. If enough were sent already it returns at once, and at the limit it answers with the
    // predicate's last value.
    return cv_.wait_for(lock, limit, [&] { return sent_.size() >= n; });
  }
  std::string payload(std::size_t i) {
    std::lock_guard lock(mu_);
    // An index past the end throws instead of reading out of bounds, so tests assert the count
    // before they ask for a payload or a time.
    return sent_.at(i).payload;
  }
  std::chrono::steady_clock::time_point at(std::size_t i) {
    std::lock_guard lock(mu_);
    return sent_.at(i).at;
  }

 private:
  struct Sent {
    std::string payload;
    std::chrono::steady_clock::time_point at;
  };
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Sent> sent_;
  bool refuse_ = false;
};

// Counts the caret placements asked for.
class RecordedCaret final : public CaretUpdates {
 public:
  bool enabled() const override { return on.load(); }
  void schedule_update(std::chrono::milliseconds delay, std::uint32_t attempt) override {
    std::lock_guard lock(mu_);
    requests_.push_back({delay, attempt});
  }
  std::size_t take() {
    std::lock_guard lock(mu_);
    // Every request made so far must carry the same 80 ms delay and start at attempt 0. One with
    // other values fails the test here, whichever test called take().
    for (auto& r : requests_) EXPECT_EQ(r, std::make_pair(80ms, std::uint32_t{0}));
    // Emptying the list makes the next take() count only what was requested after this one.
    return std::exchange(requests_, {}).size();
  }
  // Atomic because the test body flips it while code on the accessibility thread may be reading it
  // through enabled().
  std::atomic<bool> on{true};

 private:
  std::mutex mu_;
  std::vector<std::pair<std::chrono::milliseconds, std::uint32_t>> requests_;
};

class Observed : public testing::SimDesktop {
 protected:
  // The editor gets a focused text, a window and a title. The mail application is only known to
  // the workspace: no element attributes are scripted for it, so reading its text or its window
  // fails.
  Observed() {
    editor_ = focused_text("hello world", {5, 0});
    window_ = sim_.add_element(kPid);
    sim_.set(window_, "AXRole", Sim::ok(std::string("AXWindow")));
    sim_.set(window_, "AXTitle", Sim::ok(std::string("notes.txt")));
    sim_.set(app_, "AXFocusedWindow", Sim::ok(Sim::NodeRef{window_}));
    workspace_.add({kOtherPid, "org.example.mail", "Mail", "/usr/bin/mail"}, "Inbox");
    workspace_.add({kOwnPid, "ai.zarn.desktop", "Zarn", "/usr/bin/zarn"}, "Zarn");
  }
  // The observer's queued work runs on the thread: it stops first.
  ~Observed() override { thread_.stop(); }

  // The change is handled on the accessibility thread, and on_thread hands back the job's result,
  // so the capture has finished when this returns. Tests can check the cache and the event count
  // right after it.
  void app_change(std::int32_t pid) {
    on_thread([&] {
      observer_.handle_app_change(pid);
      return 0;
    });
  }
  // Everything queued on the accessibility thread so far has run.
  void settle() {
    // An empty job whose result is waited for, so the work queued ahead of it is done. A debounced
    // refresh that is not yet due is not covered; tests for that sleep or use wait_for.
    on_thread([] { return 0; });
  }
  // Brings `pid` to the front, as the window manager and the bus both report it.
  void bring_to_front(std::int32_t pid) {
    workspace_.set_frontmost(pid);
    // Both sources must name the same application. With only one changed, the observer could read
    // the pid from one place and the text from another.
    sim_.set_focused_application(pid);
  }

  static CachedContext editor_context() {
    CachedContext c;
    // Holds exactly only while clock_ has not been advanced, as the scripted wall clock stands
    // still otherwise.
    c.captured_at = kEpochMs;
    // The name is the scripted AXTitle, "Editor", and not the workspace's "Editor app".
    c.app = AppInfo{"Editor", "com.example.editor", kPid};
    // The caret {5, 0} splits "hello world" after five units, which leaves the space at the start
    // of the second half.
    c.text_before_cursor = "hello";
    c.text_after_cursor = " world";
    // Empty rather than absent: the selection was read and has length zero. An absent value would
    // be written as null and would not compare equal.
    c.selected_text = "";
    c.focused_text = "hello world";
    c.browser_context = BrowserContext{"", "notes.txt", {}};
    return c;
  }

  Sim::NodeId editor_ = 0;
  Sim::NodeId window_ = 0;
  // Time moves only through advance(). Expiry of the paste window is therefore scripted, while the
  // debounce and the poll still run in real time and need real sleeps.
  runtime::ManualClock clock_{runtime::Clock::Steady::now(),
                              runtime::Clock::System::time_point(std::chrono::milliseconds(kEpochMs))};
  PasteWindow paste_{clock_};
  RecordedEvents events_;
  RecordedCaret caret_;
  // Declared last because it works on the members above: it is built after them and destroyed
  // before them.
  FocusObserver observer_{apps_, text_, paste_, events_, caret_, clock_, kOwnPid};
};

// Absent and empty must stay apart in the output: an unset selection gives null, an empty one
// gives "", and a page without text gives an empty array. The comparison is on the whole string,
// so a changed key order fails too.
TEST(CachedContextJson, writes_every_key_in_order_with_absent_values_as_null) {
  EXPECT_EQ(json::write_text(CachedContext{}),
            R"({"capturedAt":0,"app":null,"textBeforeCursor":null,"textAfterCursor":null,)"
            R"("selectedText":null,"focusedText":null,"browserContext":null})");
  CachedContext full;
  full.captured_at = 12;
  full.app = AppInfo{"Editor", "com.example.editor", 42};
  full.text_before_cursor = "a";
  full.text_after_cursor = "b";
  full.selected_text = "";
  full.focused_text = "ab";
  full.browser_context = BrowserContext{"https://x.example/", "X", {}};
  EXPECT_EQ(json::write_text(full),
            R"({"capturedAt":12,"app":{"name":"Editor","bundleId":"com.example.editor","pid":42},)"
            R"("textBeforeCursor":"a","textAfterCursor":"b","selectedText":"","focusedText":"ab",)"
            R"("browserContext":{"url":"https://x.example/","title":"X","pageText":[]}})");
}

TEST_F(Observed, an_application_change_captures_emits_and_watches_that_application) {
  EXPECT_EQ(observer_.get_cached_context(), CachedContext{});
  app_change(kPid);
  EXPECT_EQ(observer_.get_cached_context(), editor_context());
  ASSERT_EQ(events_.count(), 1u);
  // The event carries the same JSON as the cached context, so a listener and a caller of
  // get_cached_context() see the same values.
  EXPECT_EQ(events_.payload(0), json::write_text(editor_context()));
  EXPECT_EQ(sim_.observed_pids(), std::vector<std::int32_t>{kPid});
  // The next application replaces the observer; its failed reads leave fields absent.
  bring_to_front(kOtherPid);
  app_change(kOtherPid);
  auto mail = observer_.get_cached_context();
  // No AXTitle is scripted for this pid, so the name falls back to the workspace's "Mail".
  EXPECT_EQ(mail.app, (AppInfo{"Mail", "org.example.mail", kOtherPid}));
  // The editor's text must not survive the switch; a failed read clears the field instead of
  // keeping the old value.
  EXPECT_EQ(mail.focused_text, std::nullopt);
  EXPECT_EQ(mail.browser_context, std::nullopt);
  EXPECT_EQ(events_.count(), 2u);
  EXPECT_EQ(sim_.observed_pids(), std::vector<std::int32_t>{kOtherPid});
}

TEST_F(Observed, this_application_gets_an_observer_but_no_capture) {
  ::zarn::testing::LogCapture log;
  app_change(kPid);
  bring_to_front(kOwnPid);
  app_change(kOwnPid);
  EXPECT_EQ(events_.count(), 1u);
  // The cache keeps the editor's context while this application is in front, so its own window
  // does not replace what the user was working in.
  EXPECT_EQ(observer_.get_cached_context(), editor_context());
  EXPECT_EQ(sim_.observed_pids(), std::vector<std::int32_t>{kOwnPid});
  EXPECT_EQ(log.matching("[accessibility] installing caret-only observer for own app (pid=7)").size(), 1u);
  // Its notifications refresh nothing.
  sim_.notify(kOwnPid, "AXFocusedUIElementChanged");
  sim_.notify(kOwnPid, "AXValueChanged");
  // Long enough for a debounced refresh to fire if the value change had scheduled one, so the
  // unchanged count below means something.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(events_.count(), 1u);
}

TEST_F(Observed, a_burst_of_value_changes_gives_one_refresh_after_the_last_that_keeps_app_and_page) {
  app_change(kPid);
  std::chrono::steady_clock::time_point last;
  // Ten changes 50 ms apart last about 500 ms, longer than the debounce. If the delay ran from the
  // first change instead of restarting at each one, a refresh would already show up inside the
  // loop.
  for (int i = 0; i < 10; ++i) {
    sim_.set_text(editor_, "hello world" + std::string(i + 1, '!'), {5, 0});
    // Taken before the notification is sent, so the gap measured below cannot come out shorter
    // than the real delay.
    last = std::chrono::steady_clock::now();
    sim_.notify(kPid, "AXValueChanged");
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(events_.wait_for(2));
  EXPECT_GE(events_.at(1) - last, 240ms);
  // Another full debounce passes, to show that the earlier changes of the burst left no refresh
  // behind.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(events_.count(), 2u);
  auto refreshed = observer_.get_cached_context();
  // All ten exclamation marks are there, so the text was read when the refresh ran and not when
  // the first change came in.
  EXPECT_EQ(refreshed.focused_text, "hello world!!!!!!!!!!");
  EXPECT_EQ(refreshed.app, editor_context().app);
  EXPECT_EQ(refreshed.browser_context, editor_context().browser_context);
}

TEST_F(Observed, a_focus_change_refreshes_at_once_and_window_geometry_changes_refresh_nothing) {
  app_change(kPid);
  sim_.notify(kPid, "AXWindowMoved");
  sim_.notify(kPid, "AXWindowResized");
  sim_.notify(kPid, "AXLayoutChanged");
  // Draining the queue is enough here because a focus change is refreshed without the debounce;
  // the same holds for the second settle() below.
  settle();
  EXPECT_EQ(events_.count(), 1u);
  // "moved on" has eight units, so a caret at 8 puts the whole text before the cursor.
  sim_.set_text(editor_, "moved on", {8, 0});
  sim_.notify(kPid, "AXFocusedUIElementChanged");
  settle();
  ASSERT_EQ(events_.count(), 2u);
  EXPECT_EQ(observer_.get_cached_context().text_before_cursor, "moved on");
}

TEST_F(Observed, the_caret_dot_is_asked_to_follow_changes_of_the_watched_and_the_own_application) {
  app_change(kPid);
  // The application change itself asks for one placement. Taking it here keeps it out of the first
  // case's count.
  EXPECT_EQ(caret_.take(), 1u);
  struct Case {
    std::int32_t pid;
    const char* notification;
    std::size_t requests;
  };
  for (const Case& c : {Case{kPid, "AXValueChanged", 1}, Case{kPid, "AXSelectedTextChanged", 1},
                        Case{kPid, "AXFocusedUIElementChanged", 1}, Case{kPid, "AXWindowMoved", 1},
                        Case{kPid, "AXWindowResized", 1}, Case{kPid, "AXLayoutChanged", 1}}) {
    sim_.notify(c.pid, c.notification);
    settle();
    EXPECT_EQ(caret_.take(), c.requests) << c.notification;
  }
  // This application's own windows move the dot on every notification; with capture off the
  // dot still follows.
  bring_to_front(kOwnPid);
  app_change(kOwnPid);
  observer_.set_observer_enabled(false);
  sim_.notify(kOwnPid, "AXValueChanged");
  settle();
  // One request comes from the change to this application and one from the value change sent after
  // capture was switched off.
  EXPECT_EQ(caret_.take(), 2u);
  // With the dot off nothing is asked for.
  caret_.on = false;
  app_change(kOwnPid);
  sim_.notify(kOwnPid, "AXFocusedUIElementChanged");
  settle();
  EXPECT_EQ(caret_.take(), 0u);
}

TEST_F(Observed, with_capture_off_changes_are_followed_but_nothing_is_captured_until_it_is_on_again) {
  ::zarn::testing::LogCapture log;
  app_change(kPid);
  observer_.set_observer_enabled(false);
  bring_to_front(kOtherPid);
  app_change(kOtherPid);
  sim_.notify(kOtherPid, "AXFocusedUIElementChanged");
  settle();
  EXPECT_EQ(events_.count(), 1u);
  EXPECT_EQ(sim_.observed_pids(), std::vector<std::int32_t>{kOtherPid});
  // The observer has moved on to pid 43, yet the cache still describes 42: watching and capturing
  // are switched separately.
  EXPECT_EQ(observer_.get_cached_context().app->pid, kPid);
  observer_.set_observer_enabled(true);
  // Checked without settle(): switching capture on takes the missed capture before the call
  // returns.
  ASSERT_EQ(events_.count(), 2u);
  EXPECT_EQ(observer_.get_cached_context().app->pid, kOtherPid);
  // Switching on what is already on is no change, so it neither captures again nor logs a second
  // line.
  observer_.set_observer_enabled(true);
  settle();
  EXPECT_EQ(events_.count(), 2u);
  EXPECT_EQ(log.matching("[accessibility] context capture disabled by frontend").size(), 1u);
  EXPECT_EQ(log.matching("[accessibility] context capture enabled by frontend").size(), 1u);
}

TEST_F(Observed, inside_the_paste_window_nothing_refreshes_and_target_changes_are_counted) {
  app_change(kPid);
  sim_.notify(kPid, "AXValueChanged");  // no paste in flight: never counted
  settle();
  EXPECT_EQ(paste_.target_change_generation(), 0u);
  {
    PasteWindowGuard guard(paste_);
    // Opening the guard only holds back refreshes; changes count towards the target once the paste
    // is marked as sent.
    guard.mark_paste_sent();
    sim_.notify(kPid, "AXFocusedUIElementChanged");
    sim_.notify(kPid, "AXValueChanged");
    sim_.notify(kPid, "AXSelectedTextChanged");
    settle();
    // Three notifications raise the count by two, so not every kind of change is taken as a sign
    // that the paste arrived.
    EXPECT_EQ(paste_.target_change_generation(), 2u);
    EXPECT_TRUE(guard.target_changed());
    std::this_thread::sleep_for(400ms);  // the debounced refresh finds the window open
    EXPECT_EQ(events_.count(), 1u);
    // The guard is still open, but 600 ms after the paste was sent a change no longer counts. The
    // 400 ms sleep above does not add to this, as it leaves the scripted clock alone.
    clock_.advance(600ms);
    sim_.notify(kPid, "AXValueChanged");
    settle();
    EXPECT_EQ(paste_.target_change_generation(), 2u);
  }
}

TEST_F(Observed, overlapping_pastes_keep_the_window_open_until_the_last_one_ends) {
  app_change(kPid);
  settle();
  const auto emitted = events_.count();
  // Held in an optional so that the test can end the guard at a chosen point with reset(), out of
  // step with the scopes around it.
  std::optional<PasteWindowGuard> dictation(std::in_place, paste_);
  {
    PasteWindowGuard remote(paste_);
    remote.mark_paste_sent();
    sim_.notify(kPid, "AXValueChanged");
    settle();
    EXPECT_TRUE(remote.target_changed());
  }
  // The remote paste ended first; the dictation's keystroke and its change come after.
  dictation->mark_paste_sent();
  sim_.notify(kPid, "AXFocusedUIElementChanged");
  sim_.notify(kPid, "AXValueChanged");
  settle();
  EXPECT_TRUE(dictation->target_changed());
  std::this_thread::sleep_for(400ms);  // the debounced refresh still finds the window open
  EXPECT_EQ(events_.count(), emitted);
  // Handed on to the confirmation, the guard still holds the window until it ends there.
  std::optional<PasteWindowGuard> confirmation(std::in_place, std::move(*dictation));
  // Destroying the moved-from guard must not close the window. If the move left it holding its
  // share, the window would close here while the confirmation still relies on it.
  dictation.reset();
  EXPECT_TRUE(paste_.active());
  confirmation.reset();
  EXPECT_FALSE(paste_.active());
}

TEST_F(Observed, the_poll_follows_the_frontmost_application_after_the_first_capture) {
  ::zarn::testing::LogCapture log;
  observer_.init_app_focus_observer();
  // The second call must do nothing. Starting twice would log the start line twice and could emit
  // extra events, which would upset the counts below.
  observer_.init_app_focus_observer();
  ASSERT_TRUE(events_.wait_for(1));
  EXPECT_EQ(log.matching("[accessibility] starting focus observer with AXObserver").size(), 1u);
  // The first poll handles the same application once more.
  ASSERT_TRUE(events_.wait_for(2));
  bring_to_front(kOtherPid);
  ASSERT_TRUE(events_.wait_for(3));
  EXPECT_NE(events_.payload(2).find(R"("bundleId":"org.example.mail")"), std::string::npos);
  // Time for further polls: while the frontmost application stays the same they emit nothing, so
  // the total stays at the first capture, the first poll and the switch.
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(events_.count(), 3u);
  EXPECT_EQ(sim_.observed_pids(), std::vector<std::int32_t>{kOtherPid});
}

TEST_F(Observed, a_fresh_capture_reuses_the_page_of_the_same_application_and_emits_nothing) {
  ::zarn::testing::LogCapture log;
  app_change(kPid);
  sim_.set(window_, "AXTitle", Sim::ok(std::string("renamed.txt")));
  sim_.set_text(editor_, "fresh", {5, 0});
  auto same = observer_.capture_fresh_context();
  // The window is now called "renamed.txt", but the old title comes back because the page is taken
  // from the cache. Only the text is read again.
  EXPECT_EQ(same.browser_context->title, "notes.txt");
  EXPECT_EQ(same.focused_text, "fresh");
  EXPECT_EQ(observer_.get_cached_context(), same);
  EXPECT_EQ(log.matching("[accessibility] using fast cached browser context; refreshed text in 0ms").size(),
            1u);
  // A second later the quick path no longer applies and another line is logged, though fresh=false
  // shows that the page is still reused for the same application. The 0ms holds because the
  // scripted clock stands still during a capture.
  clock_.advance(1s);
  (void)observer_.capture_fresh_context();
  EXPECT_EQ(log.matching("[accessibility] captured context (same_app=true, fresh=false) in 0ms").size(), 1u);
  // Another application: its own window is walked.
  bring_to_front(kOtherPid);
  auto other = observer_.capture_fresh_context();
  EXPECT_EQ(other.app->pid, kOtherPid);
  EXPECT_EQ(other.browser_context, std::nullopt);
  EXPECT_EQ(log.matching("[accessibility] captured context (same_app=false, fresh=true) in 0ms").size(), 1u);
  // The single event belongs to the application change at the start; the fresh captures update the
  // cache without announcing it.
  EXPECT_EQ(events_.count(), 1u);
}

TEST_F(Observed, the_cached_application_answers_before_a_live_read) {
  bring_to_front(0);
  workspace_.set_frontmost(0);
  // With nothing cached and no application in front, the live read is tried and its error is
  // passed on.
  EXPECT_EQ(observer_.get_cached_app_info(), std::unexpected(std::string("Attribute has no value")));
  bring_to_front(kPid);
  app_change(kPid);
  bring_to_front(kOtherPid);
  // Mail is in front by now, but the editor is what was captured last, so the cached entry is
  // returned.
  EXPECT_EQ(observer_.get_cached_app_info(), editor_context().app.value());
}

TEST_F(Observed, an_application_that_cannot_be_watched_is_still_captured_once) {
  struct Case {
    const char* name;
    std::function<void()> fault;
  };
  // Watching can fail at three stages: creating the observer, registering its notifications, and
  // scheduling it on the thread.
  const Case cases[] = {
      {"observer refused", [&] { sim_.set_observer_error(kPid, AXError::CannotComplete); }},
      {"every notification refused",
       [&] {
         for (auto n : kWatchedNotifications) sim_.set_notification_error(std::string(n), AXError::Failure);
       }},
      {"nothing to schedule", [&] { sim_.set_observer_unschedulable(true); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.fault();
    const auto before = events_.count();
    app_change(kPid);
    // Compared with the count before this case because events_ keeps adding up across the loop.
    EXPECT_EQ(events_.count(), before + 1);
    EXPECT_TRUE(sim_.observed_pids().empty());
    // All the faults are cleared whichever one was set, so that each case meets its own fault
    // alone.
    sim_.set_observer_error(kPid, AXError::Success);
    for (auto n : kWatchedNotifications) sim_.set_notification_error(std::string(n), AXError::Success);
    sim_.set_observer_unschedulable(false);
  }
  // One notification that registers is enough.
  sim_.set_notification_error("AXValueChanged", AXError::Failure);
  app_change(kPid);
  EXPECT_EQ(sim_.observed_pids(), std::vector<std::int32_t>{kPid});
}

TEST_F(Observed, an_event_that_cannot_be_sent_is_logged_and_the_cache_still_updated) {
  ::zarn::testing::LogCapture log;
  // Refusing starts before the first capture, so the cache below can only have been filled by a
  // capture whose event failed to send.
  events_.refuse();
  app_change(kPid);
  EXPECT_EQ(observer_.get_cached_context(), editor_context());
  EXPECT_EQ(log.matching("[accessibility] failed to emit context-changed event: no window to send to").size(),
            1u);
}

}  // namespace
}  // namespace zarn::accessibility
