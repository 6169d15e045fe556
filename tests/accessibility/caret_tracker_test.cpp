// The caret dot over the scripted layer, with its retries on a hand-driven schedule and its
// window on a queue the test drains: the candidates and their plausibility, the placement on the
// screens, every reason and its handling, the paste window, the recording hold, the escalation
// and its remembered pids, the switch and the pending flag, and the debug probe line.

#include "accessibility/caret_tracker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <deque>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "accessibility/sim_fixture.hpp"
#include "base/logging/debug_mode.hpp"
#include "support/log_capture.hpp"

namespace zarn::accessibility {
namespace {

using namespace std::chrono_literals;
using platform::accessibility::AXError;
using platform::accessibility::Range;
using platform::accessibility::Rect;
using platform::accessibility::Value;
using testing::kPid;
using testing::Sim;

// The caret window as a person would see it, with the windows' thread as a queue.
class QueuedCaretWindow final : public CaretWindow {
 public:
  // Posts arrive from the accessibility thread as well as from the test's thread, hence the lock.
  // Nothing happens to the window until the test calls drain().
  void post(std::function<void()> work) override {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(work));
  }
  bool exists() override { return present; }
  std::vector<CaretScreen> screens() override { return screen_list; }
  Result<void> move_and_raise(CaretOrigin origin) override {
    at = origin;
    visible = true;
    return {};
  }
  Result<void> hide() override {
    visible = false;
    ++hides;
    return {};
  }
  // Runs what the tracker posted, in order.
  void drain() {
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard lock(mu_);
        if (queue_.empty()) return;
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      // Runs with the lock released: work that posts again would otherwise lock mu_ a second time.
      // What it posts is picked up by this same loop.
      work();
    }
  }

  // Tests clear this to play a window that does not exist.
  bool present = true;
  // One screen of 1920 × 1080 whose work area is the whole screen, at one pixel to the point.
  std::vector<CaretScreen> screen_list{{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1}};
  // The last origin the window was moved to. Tests seed it with {1, 2} or empty it, so they can
  // tell an untouched window from one that was placed.
  std::optional<CaretOrigin> at;
  bool visible = false;
  int hides = 0;

 private:
  std::mutex mu_;
  std::deque<std::function<void()>> queue_;
};

// The accessibility thread's delayed work, run when the test says.
class HandSchedule {
 public:
  // The delay is only recorded and never waited for. The returned function keeps a pointer to this
  // schedule, so the schedule must outlive the tracker that holds it.
  PostAfter post_after() {
    return [this](std::chrono::milliseconds delay, std::function<void()> fn) {
      std::lock_guard lock(mu_);
      pending_.push_back({delay, std::move(fn)});
    };
  }
  // A copy of the delays still waiting, in posting order; it takes nothing off the schedule.
  std::vector<std::chrono::milliseconds> delays() {
    std::lock_guard lock(mu_);
    std::vector<std::chrono::milliseconds> out;
    for (auto& p : pending_) out.push_back(p.delay);
    return out;
  }
  // Takes the entry posted first, whatever its delay. The function is handed out instead of being
  // run here, because an attempt may schedule its own retry, and that needs mu_ again.
  std::optional<std::pair<std::chrono::milliseconds, std::function<void()>>> take() {
    std::lock_guard lock(mu_);
    if (pending_.empty()) return std::nullopt;
    auto p = std::move(pending_.front());
    pending_.pop_front();
    return std::make_pair(p.delay, std::move(p.fn));
  }

 private:
  struct Pending {
    std::chrono::milliseconds delay;
    std::function<void()> fn;
  };
  std::mutex mu_;
  std::deque<Pending> pending_;
};

// The scripted layer with every call to an application counted.
class CountingApi final : public platform::accessibility::AccessibilityApi {
 public:
  // Attribute reads and writes, pid queries and observer creation are counted. Creating element
  // references, setting time-outs, posting work and the trust check pass through uncounted. The
  // count rises before the call is forwarded, so a failing call counts too.
  explicit CountingApi(platform::accessibility::AccessibilityApi& inner) : inner_(inner) {}
  int calls() const { return calls_.load(); }

  runtime::MainLoop& main_loop() override { return inner_.main_loop(); }
  void post_after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    inner_.post_after(delay, std::move(fn));
  }
  platform::accessibility::ElementRef create_system_wide() override { return inner_.create_system_wide(); }
  platform::accessibility::ElementRef create_application(std::int32_t pid) override {
    return inner_.create_application(pid);
  }
  AXError set_messaging_timeout(platform::accessibility::Element& e, std::chrono::milliseconds t) override {
    return inner_.set_messaging_timeout(e, t);
  }
  platform::accessibility::Copied copy_attribute_value(const platform::accessibility::Element& e,
                                                       std::string_view a) override {
    ++calls_;
    return inner_.copy_attribute_value(e, a);
  }
  platform::accessibility::Copied copy_parameterized_attribute_value(
      const platform::accessibility::Element& e, std::string_view a, const Value& p) override {
    ++calls_;
    return inner_.copy_parameterized_attribute_value(e, a, p);
  }
  AXError set_attribute_value(const platform::accessibility::Element& e, std::string_view a,
                              const Value& v) override {
    ++calls_;
    return inner_.set_attribute_value(e, a, v);
  }
  std::expected<std::int32_t, AXError> pid(const platform::accessibility::Element& e) override {
    ++calls_;
    return inner_.pid(e);
  }
  bool is_process_trusted(platform::accessibility::Prompt p) override { return inner_.is_process_trusted(p); }
  std::expected<std::unique_ptr<platform::accessibility::Observer>, AXError> create_observer(
      std::int32_t pid, platform::accessibility::ObserverCallback cb) override {
    ++calls_;
    return inner_.create_observer(pid, std::move(cb));
  }

 private:
  platform::accessibility::AccessibilityApi& inner_;
  // Atomic because attempts count on the accessibility thread while the test reads the number from
  // its own.
  std::atomic<int> calls_{0};
};

// Ties the tracker to a hand-driven schedule and a queued window. A test scripts a focused field,
// switches the tracker on and steps through the attempts with run_next(), so no real time passes
// between retries. What the window shows may be checked after each step, once its queue has been
// drained.
class Tracked : public testing::SimDesktop {
 protected:
  // The debug switch is global to the process and some tests here turn it on, so each test starts
  // with it off.
  Tracked() { logging::set_debug_enabled(false); }
  // This body runs before the members below are destroyed, so the accessibility thread has stopped
  // by the time the tracker, the window and the schedule go away.
  ~Tracked() override { thread_.stop(); }

  // A focused field whose bounds for each asked range come from `bounds`.
  Sim::NodeId field(Range selection, std::function<Sim::Answer(Range)> bounds,
                    std::optional<Rect> frame = std::nullopt, const std::string& role = "AXTextField") {
    // A length of 0 asks for the caret itself and a longer range for a neighbouring character, so
    // `bounds` can answer the two differently. A later call focuses a new field, which lets a test
    // go through several cases with one tracker.
    auto node = focused_text("hello world", selection, role);
    sim_.set_parameterized(node, "AXBoundsForRange", [bounds](const Value& p) {
      const Range* r = std::get_if<Range>(&p);
      return r ? bounds(*r) : Sim::error(AXError::IllegalArgument);
    });
    if (frame) sim_.set(node, "AXFrame", Sim::ok(*frame));
    return node;
  }

  // Runs the next scheduled attempt on the accessibility thread and then the window's queue.
  // Returns the delay it was scheduled with, none when nothing was scheduled.
  std::optional<std::chrono::milliseconds> run_next() {
    // Taken off the schedule before it runs, so a retry posted by the attempt becomes a separate
    // entry for the next call.
    auto next = schedule_.take();
    if (!next) return std::nullopt;
    // Waits until the attempt has finished, so the window work it posted is already queued when
    // drain() runs.
    on_thread([&] {
      next->second();
      return 0;
    });
    window_.drain();
    return next->first;
  }
  // Switches the dot on and runs its first attempt.
  void attempt_once() {
    // Switching on schedules an attempt even when the dot is on already, which the table tests use
    // to start each case. A failed ASSERT here leaves only this helper, not the test that called
    // it.
    tracker_.set_enabled(true);
    ASSERT_EQ(run_next(), 80ms);
  }

  // Counts the writes to that application's own element, whatever value was written.
  std::size_t enhanced_writes(std::int32_t pid) {
    std::size_t n = 0;
    for (auto& w : sim_.writes())
      if (w.attribute == "AXEnhancedUserInterface" && w.node == sim_.application(pid)) ++n;
    return n;
  }

  // Atomic because the tracker's attempts ask for it on the accessibility thread while the test
  // changes it from its own.
  std::atomic<bool> recording_{false};
  PasteWindow paste_{runtime::system_clock()};
  QueuedCaretWindow window_;
  HandSchedule schedule_;
  // Declared last because it uses the members above: it is built after them and destroyed before
  // them.
  CaretTracker tracker_{text_, paste_, window_, schedule_.post_after(), [this] { return recording_.load(); }};
};

// Stands for a field that answers but offers no text bounds. This differs from a call that fails
// to complete, which the tracker treats as a time-out with a longer retry.
Sim::Answer unavailable() { return Sim::error(AXError::ParameterizedAttributeUnsupported); }

// The Part's caret sources, each with the window's expected top-left corner on a 1920 × 1080
// screen (the window is 56 wide: its centre is 28 right of that corner).
struct PlacementCase {
  const char* name;
  Range selection;
  std::function<Sim::Answer(Range)> bounds;
  std::optional<Rect> frame;
  std::optional<CaretOrigin> origin;  // none: hidden
};

TEST_F(Tracked, each_caret_source_places_the_window_beside_the_caret_or_hides_it) {
  // The window is 56 square, so its corner lies 28 left of and above its centre. For the first
  // case the centre is x = 100 + 2 + 10 = 112 and y = 200 + 9 = 209, giving the corner (84, 181).
  // For a frame, a strip of at most 36 high is centred: (50 - 36) / 2 = 7 down in the field 50
  // high; in the one 100 high it would be 32 and is held at 8.
  const PlacementCase cases[] = {
      {"a 2 x 18 caret: the centre 10 right of its right edge, level with its middle",
       {5, 0},
       [](Range r) { return r.length == 0 ? Sim::ok(Rect{100, 200, 2, 18}) : unavailable(); },
       std::nullopt,
       CaretOrigin{102 + 10 - 28, 209 - 28}},
      {"a caret of 0,0,0,0 is rejected and the next character's left edge taken",
       {5, 0},
       [](Range r) { return r.length == 0 ? Sim::ok(Rect{0, 0, 0, 0}) : Sim::ok(Rect{100, 200, 7, 18}); },
       std::nullopt,
       CaretOrigin{100 + 10 - 28, 209 - 28}},
      {"a selection: a next character 70 wide is rejected and the previous one's right edge taken",
       {5, 3},
       [](Range r) {
         if (r.length == 0) return unavailable();
         // Location 5 is the character after the caret, rejected for being 70 wide. The other
         // request is for the character before it, whose right edge is 90 + 10 = 100.
         return r.location == 5 ? Sim::ok(Rect{100, 200, 70, 18}) : Sim::ok(Rect{90, 200, 10, 18});
       },
       std::nullopt,
       CaretOrigin{100 + 10 - 28, 209 - 28}},
      {"an empty field without text bounds: its frame, 6 in and at most 36 high",
       {0, 0},
       [](Range) { return unavailable(); },
       Rect{300, 400, 200, 50},
       CaretOrigin{306 + 10 - 28, 407 + 18 - 28}},
      {"a tall empty field: the frame's caret at most 8 down from the top",
       {0, 0},
       [](Range) { return unavailable(); },
       Rect{300, 400, 200, 100},
       CaretOrigin{306 + 10 - 28, 408 + 18 - 28}},
      {"an empty field 20 wide is too narrow for its frame: no-plausible-rect",
       {0, 0},
       [](Range) { return unavailable(); },
       Rect{300, 400, 20, 30},
       std::nullopt},
      {"a caret inside text with no plausible bounds does not use the frame",
       {5, 0},
       [](Range) { return Sim::ok(Rect{100, 200, 2, 200}); },
       Rect{300, 400, 200, 50},
       std::nullopt},
      {"a caret at the right edge: the window's right edge on the screen's",
       {5, 0},
       [](Range) { return Sim::ok(Rect{1915, 500, 2, 18}); },
       std::nullopt,
       CaretOrigin{1920 - 56, 509 - 28}},
      {"a caret off every screen: no-screen",
       {5, 0},
       [](Range) { return Sim::ok(Rect{2500, 500, 2, 18}); },
       std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    field(c.selection, c.bounds, c.frame);
    // Starts out visible and without an origin, so a hidden result needs a real hide, and an
    // origin left by the case before cannot pass for this one.
    window_.visible = true;
    window_.at.reset();
    tracker_.set_enabled(true);
    ASSERT_EQ(run_next(), 80ms);
    EXPECT_EQ(window_.at, c.origin);
    EXPECT_EQ(window_.visible, c.origin.has_value());
    // The flag has to be cleared whether the window was placed or hidden; while it stands, further
    // requests are merged into the pending one and no new attempt would start.
    EXPECT_FALSE(tracker_.update_pending());
  }
}

TEST(CaretWindowOrigin, the_screen_holding_the_centre_takes_the_window_in_its_own_scale_and_work_area) {
  // A panel takes the right 20 and the bottom 30 pixels of the first screen; the second screen,
  // right of it, has two pixels to the point.
  const std::vector<CaretScreen> screens{{{0, 0, 1920, 1080}, {0, 0, 1900, 1050}, 1},
                                         {{1920, 0, 2560, 1440}, {1920, 0, 2560, 1440}, 2}};
  // The screen is chosen by the centre of the caret rectangle, not of the window. In the
  // shared-edge case that is 1919 + 1 = 1920, which lies on both screens, and the first in the
  // list wins. On the second screen the lengths double: the distance of 10 becomes 20 and the half
  // window of 28 becomes 56, so the corner is (2002 + 20 - 56, 218 - 56).
  struct Case {
    const char* name;
    CaretCandidate candidate;
    std::optional<CaretOrigin> origin;
  } cases[] = {
      {"clamped into the work area's right edge",
       {"caret", {1890, 500, 2, 18}, CaretAnchor::RightEdge},
       CaretOrigin{1900 - 56, 509 - 28}},
      {"clamped above the panel",
       {"caret", {500, 1040, 2, 18}, CaretAnchor::RightEdge},
       CaretOrigin{484, 1050 - 56}},
      {"clamped below the top", {"caret", {500, 0, 2, 18}, CaretAnchor::RightEdge}, CaretOrigin{484, 0}},
      {"a left-edge anchor", {"next-char", {500, 500, 8, 18}, CaretAnchor::LeftEdge}, CaretOrigin{482, 481}},
      {"the shared edge belongs to the first screen",
       {"caret", {1919, 500, 2, 18}, CaretAnchor::RightEdge},
       CaretOrigin{1900 - 56, 481}},
      {"the second screen counts in its own points",
       {"caret", {2000, 200, 2, 36}, CaretAnchor::RightEdge},
       CaretOrigin{2002 + 20 - 56, 218 - 56}},
      {"below every screen", {"caret", {500, 1500, 2, 18}, CaretAnchor::RightEdge}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(caret_window_origin(screens, c.candidate), c.origin) << c.name;
  // With no screens at all there is no origin, the same answer as for a caret outside all of them.
  EXPECT_EQ(caret_window_origin({}, cases[0].candidate), std::nullopt);
}

TEST(CaretPlausibility, rejects_what_cannot_be_a_caret_and_says_so_in_the_probe) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // `limit` is the greatest width allowed, 8 or 60 in these rows, and it is itself allowed.
  // Heights from 6 to 120 pass, ends included. A width of 0 is fine as long as the height is
  // plausible, so {0, 0, 0, 18} passes while the all-zero rectangle does not. Coordinates that are
  // not finite are refused.
  struct Case {
    Rect rect;
    double limit;
    bool accepted;
  } cases[] = {
      {{100, 200, 2, 18}, 8, true},   {{0, 0, 0, 0}, 8, false},       {{0, 0, 0, 18}, 8, true},
      {{100, 200, 9, 18}, 8, false},  {{100, 200, 60, 18}, 60, true}, {{100, 200, 61, 18}, 60, false},
      {{100, 200, -1, 18}, 8, false}, {{100, 200, 2, 5.9}, 8, false}, {{100, 200, 2, 6}, 8, true},
      {{100, 200, 2, 120}, 8, true},  {{100, 200, 2, 121}, 8, false}, {{nan, 200, 2, 18}, 8, false},
      {{100, inf, 2, 18}, 8, false},
  };
  for (const auto& c : cases) {
    CaretProbe probe;
    EXPECT_EQ(accept_candidate(probe, "caret", c.rect, c.limit), c.accepted)
        << c.rect.x << "," << c.rect.y << "," << c.rect.width << "," << c.rect.height;
    // Each check leaves exactly one entry in the probe, accepted or not; a trailing "!" marks a
    // rejected one.
    ASSERT_EQ(probe.size(), 1u);
    EXPECT_EQ(probe[0].ends_with('!'), !c.accepted) << probe[0];
  }
  CaretProbe probe;
  (void)accept_candidate(probe, "next-char", {100, 200.5, 70, 18}, 60);
  // Whole numbers are written without decimals and fractions keep theirs, as 200.5 does.
  EXPECT_EQ(probe, CaretProbe{"next-char=(100,200.5,70,18)!"});
}

// Each reason with and without a take recording: hidden, or held with its retry.
TEST_F(Tracked, every_reason_hides_the_window_or_holds_it_while_a_take_records) {
  struct Case {
    const char* name;
    std::function<void()> script;
    // The delay before a held attempt is tried again: 3 s when the application did not answer or
    // the element was gone, 600 ms for the other reasons.
    std::chrono::milliseconds held_retry;
  };
  // Fails each bounds request with the same code, so no candidate is left to fall back on.
  auto bounds_fail = [this](AXError e) { field({5, 0}, [e](Range) { return Sim::error(e); }); };
  const Case cases[] = {
      {"secure",
       [&] {
         // The subrole is set on the node that field() returns, the one that now has the focus.
         sim_.set(field({5, 0}, [](Range) { return unavailable(); }), "AXSubrole",
                  Sim::ok(std::string("AXSecureTextField")));
       },
       600ms},
      {"no-range",
       [&] {
         sim_.set(field({5, 0}, [](Range) { return unavailable(); }), "AXSelectedTextRange",
                  Sim::error(AXError::NoValue));
       },
       600ms},
      {"role-rejected", [&] { field({5, 0}, [](Range) { return unavailable(); }, std::nullopt, "AXButton"); },
       600ms},
      {"ax-timeout", [&] { bounds_fail(AXError::CannotComplete); }, 3000ms},
      {"an element destroyed mid-attempt", [&] { bounds_fail(AXError::InvalidUIElement); }, 3000ms},
      {"no-plausible-rect", [&] { bounds_fail(AXError::NoValue); }, 600ms},
  };
  // This application's tree was woken and escalated before: the cases below do not escalate.
  field({0, 0}, [](Range) { return unavailable(); }, std::nullopt, "AXWindow");
  attempt_once();
  // Runs until no retry is left. Without this the first cases would meet an application whose tree
  // is not yet woken, and their attempts would come back after 400 ms rather than hide or hold the
  // window.
  while (run_next()) {
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.script();
    recording_ = true;
    window_.visible = true;
    // A marker position: holding means the window is neither hidden nor moved, so both values must
    // survive.
    window_.at = CaretOrigin{1, 2};
    attempt_once();
    EXPECT_TRUE(window_.visible);
    EXPECT_EQ(window_.at, (CaretOrigin{1, 2}));
    // Held again on every retry while the take records.
    EXPECT_EQ(run_next(), c.held_retry);
    EXPECT_EQ(schedule_.delays(), std::vector{c.held_retry});
    // Whether to hold is decided when the attempt runs and not when it was scheduled, so the retry
    // already waiting hides the window and schedules nothing further.
    recording_ = false;
    EXPECT_EQ(run_next(), c.held_retry);
    EXPECT_FALSE(window_.visible);
    EXPECT_EQ(schedule_.delays(), std::vector<std::chrono::milliseconds>{});
  }
}

TEST_F(Tracked, while_a_paste_is_in_flight_the_window_stays_and_attempts_retry_then_slow_down) {
  field({5, 0}, [](Range) { return Sim::ok(Rect{100, 200, 2, 18}); });
  window_.visible = true;
  window_.at = CaretOrigin{1, 2};
  std::vector<std::chrono::milliseconds> delays;
  {
    // The paste lasts until the end of this block, where the guard is destroyed.
    PasteWindowGuard paste(paste_);
    tracker_.set_enabled(true);
    // 23 attempts: the first after 80 ms, then 20 retries at 120 ms, then 2 at the slower 600 ms.
    // Each attempt has to schedule the next one, since the result is dereferenced unchecked.
    for (int i = 0; i < 23; ++i) delays.push_back(*run_next());
    EXPECT_EQ(window_.at, (CaretOrigin{1, 2}));
  }
  std::vector<std::chrono::milliseconds> expected{80ms};
  expected.insert(expected.end(), 20, 120ms);
  expected.insert(expected.end(), 2, 600ms);
  EXPECT_EQ(delays, expected);
  // The paste is over: the next retry places the window.
  EXPECT_EQ(run_next(), 600ms);
  // The origin follows from the caret {100, 200, 2, 18}: 102 + 10 - 28 = 84 and 209 - 28 = 181.
  EXPECT_EQ(window_.at, (CaretOrigin{84, 181}));
}

TEST_F(Tracked, a_tree_is_woken_once_and_escalated_once_per_remembered_pid) {
  ::zarn::testing::LogCapture log;
  logging::set_debug_enabled(true);
  // A window element in place of a text field has the focus, so no caret can be read and the
  // tracker goes on to wake the tree.
  field({0, 0}, [](Range) { return unavailable(); }, std::nullopt, "AXWindow");
  // The first attempt wakes the tree and comes back after 400 ms; the next asks for the
  // enhanced interface and comes back again; after that the pid is remembered.
  attempt_once();
  EXPECT_EQ(schedule_.delays(), std::vector{400ms});
  EXPECT_EQ(run_next(), 400ms);
  EXPECT_EQ(enhanced_writes(kPid), 1u);
  // The third attempt finds the pid remembered. It writes nothing more, hides the window and
  // leaves the schedule empty.
  EXPECT_EQ(run_next(), 400ms);
  EXPECT_EQ(enhanced_writes(kPid), 1u);
  EXPECT_EQ(schedule_.delays(), std::vector<std::chrono::milliseconds>{});
  EXPECT_FALSE(window_.visible);
  EXPECT_EQ(log.matching("[caret-tracker] enhanced-ax set pid=42").size(), 1u);
  EXPECT_EQ(log.matching("[caret-tracker] enhanced-ax escalated pid=42").size(), 1u);
  // Switched back because the setting outlasts this test.
  logging::set_debug_enabled(false);
}

TEST_F(Tracked, a_full_set_of_128_remembered_pids_is_emptied_by_the_next_escalation) {
  // No focused element: "no-focus", escalated on the frontmost application.
  sim_.set(app_, "AXFocusedUIElement", Sim::error(AXError::NoValue));
  // Both sources must name the same application, so the workspace and the tree are changed
  // together. kPid is skipped when adding because the desktop fixture already knows it.
  auto front = [&](std::int32_t pid) {
    if (pid != kPid)
      workspace_.add({pid, "org.example.app" + std::to_string(pid), "App", "/usr/bin/app"}, "W");
    workspace_.set_frontmost(pid);
    sim_.set_focused_application(pid);
  };
  // Two attempts per pid: the first wakes its tree, the second escalates.
  auto twice = [&](std::int32_t pid) {
    // Each inner loop runs until no retry is left, so nothing from this pid spills over into the
    // next one.
    front(pid);
    tracker_.schedule_update(0ms, 0);
    while (run_next()) {
    }
    tracker_.schedule_update(0ms, 0);
    while (run_next()) {
    }
  };
  tracker_.set_enabled(true);
  // 127 pids remembered: a known one is not asked again.
  for (std::int32_t pid = kPid; pid < kPid + 127; ++pid) twice(pid);
  twice(kPid);
  EXPECT_EQ(enhanced_writes(kPid), 1u);
  // The 128th fills the set and the next escalation empties it: the first pid is asked again.
  twice(kPid + 127);
  EXPECT_GE(enhanced_writes(kPid + 127), 1u);
  // A second write for kPid is possible only if it was forgotten in between.
  twice(kPid);
  EXPECT_EQ(enhanced_writes(kPid), 2u);
}

TEST_F(Tracked, switched_off_with_an_attempt_pending_the_window_hides_and_the_attempt_does_nothing) {
  field({5, 0}, [](Range) { return Sim::ok(Rect{100, 200, 2, 18}); });
  window_.visible = true;
  window_.at = CaretOrigin{1, 2};
  tracker_.set_enabled(true);
  // Switching off posts a hide to the window's queue at once but does not withdraw the scheduled
  // attempt.
  tracker_.set_enabled(false);
  window_.drain();
  EXPECT_FALSE(window_.visible);
  // The attempt is still on the schedule and is taken from it, but finds the tracker off: it
  // neither moves nor shows the window.
  EXPECT_EQ(run_next(), 80ms);
  EXPECT_FALSE(window_.visible);
  EXPECT_EQ(window_.at, (CaretOrigin{1, 2}));
  EXPECT_EQ(schedule_.delays(), std::vector<std::chrono::milliseconds>{});
  // Switched off while an attempt reads the caret: its placement, queued after the hide, is
  // not shown.
  field({5, 0}, [this](Range) {
    // Called from inside the attempt, on the accessibility thread, so set_enabled must not wait
    // for a lock that the running attempt holds. The hide enters the window's queue ahead of the
    // placement, which therefore has to look at the switch again when it runs.
    tracker_.set_enabled(false);
    return Sim::ok(Rect{100, 200, 2, 18});
  });
  tracker_.set_enabled(true);
  EXPECT_EQ(run_next(), 80ms);
  EXPECT_FALSE(window_.visible);
  EXPECT_EQ(window_.at, (CaretOrigin{1, 2}));
}

TEST_F(Tracked, a_burst_of_requests_makes_one_attempt_and_a_missing_window_stops_them) {
  std::atomic<int> reads{0};
  field({5, 0}, [&](Range) {
    ++reads;
    return Sim::ok(Rect{100, 200, 2, 18});
  });
  tracker_.set_enabled(true);
  // The attempt from switching on is still pending, so these 50 requests are merged into it and
  // only its 80 ms entry stays on the schedule.
  for (int i = 0; i < 50; ++i) tracker_.schedule_update(80ms, 0);
  EXPECT_EQ(schedule_.delays(), std::vector{80ms});
  EXPECT_EQ(run_next(), 80ms);
  EXPECT_TRUE(window_.visible);
  EXPECT_EQ(run_next(), std::nullopt);

  // The missing window is noticed only once a caret has been read and is to be placed. That
  // attempt makes the second read; the one after it no longer asks, so the total stays at 2.
  window_.present = false;
  window_.at.reset();
  tracker_.schedule_update(80ms, 0);
  EXPECT_EQ(run_next(), 80ms);
  tracker_.schedule_update(80ms, 0);
  EXPECT_EQ(run_next(), 80ms);
  EXPECT_EQ(window_.at, std::nullopt);
  EXPECT_EQ(reads.load(), 2);
}

TEST_F(Tracked, an_attempt_that_finds_the_caret_asks_the_application_at_most_six_times_and_none_when_off) {
  // A second chain of readers over the same simulated layer, with its own tracker. It shares the
  // fixture's window and schedule, so run_next() drives it; the fixture's own tracker stays off
  // and adds no attempts.
  CountingApi counted{sim_};
  AppContextReader apps{counted, workspace_};
  TextContextReader text{apps};
  CaretTracker tracker{text, paste_, window_, schedule_.post_after(), [] { return false; }};
  field({5, 0}, [](Range) { return Sim::ok(Rect{100, 200, 2, 18}); });
  tracker.set_enabled(true);
  ASSERT_EQ(run_next(), 80ms);
  EXPECT_EQ(window_.at, (CaretOrigin{84, 181}));
  // The limit covers a whole successful attempt, focus lookup included. Each call crosses into
  // another process and may block until its time-out, so an added read has to fit within it.
  EXPECT_LE(counted.calls(), 6);
  // Switched off, the scheduled attempts ask nothing.
  tracker.schedule_update(80ms, 0);
  tracker.set_enabled(false);
  // Taken after the switch-off and before the pending attempt runs, so the comparison covers that
  // attempt alone.
  const int before = counted.calls();
  ASSERT_EQ(run_next(), 80ms);
  EXPECT_EQ(counted.calls(), before);
}

TEST_F(Tracked, in_debug_mode_one_probe_line_tells_what_the_attempt_saw) {
  ::zarn::testing::LogCapture log;
  logging::set_debug_enabled(true);
  // The zero caret is rejected and marked "!" in the line, and the next character is taken. Its
  // left edge gives the origin: 100 + 10 - 28 = 82 and 209 - 28 = 181.
  field(
      {5, 0},
      [](Range r) { return r.length == 0 ? Sim::ok(Rect{0, 0, 0, 0}) : Sim::ok(Rect{100, 200, 7, 18}); },
      Rect{90, 190, 300, 40});
  attempt_once();
  EXPECT_EQ(log.matching("[caret-tracker] app=com.example.editor role=AXTextField subrole= "
                         "frame=(90,190,300,40) range=(5,0) caret=(0,0,0,0)! next-char=(100,200,7,18) -> "
                         "shown kind=next-char quartz=(100,200,7,18) origin=(82,181) level=Some(above-bar)")
                .size(),
            1u)
      << ::testing::PrintToString(log.lines());
  // Outside debug mode the application, the subrole and the frame are not read.
  logging::set_debug_enabled(false);
  // The frame is 20 wide, too narrow to stand in for a caret, so the attempt ends without a
  // rectangle. Its line still lists the candidates tried, but the application is empty and the
  // frame entry is left out.
  field({0, 0}, [](Range) { return unavailable(); }, Rect{300, 400, 20, 30});
  tracker_.schedule_update(0ms, 0);
  EXPECT_EQ(run_next(), 0ms);
  EXPECT_EQ(log.matching("[caret-tracker] app= role=AXTextField subrole= range=(0,0) caret=unavailable "
                         "next-char=unavailable marker=none -> no-plausible-rect")
                .size(),
            1u)
      << ::testing::PrintToString(log.lines());
}

}  // namespace
}  // namespace zarn::accessibility
