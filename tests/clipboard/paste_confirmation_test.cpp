// The paste confirmation, keystroke texts and clipboard faults over the scripted layers: every
// verdict and retry rule the real desktop cannot be made to show on demand.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "accessibility/edit_probes.hpp"
#include "clipboard/clipboard.hpp"
#include "clipboard/paste_flow.hpp"
#include "clipboard/remote_paste.hpp"
#include "platform/accessibility/simulated_accessibility.hpp"
#include "platform/keystrokes/simulated_keystrokes.hpp"
#include "platform/pasteboard/simulated_pasteboard.hpp"
#include "platform/workspace/simulated_workspace.hpp"
#include "support/log_capture.hpp"

namespace zarn::clipboard {
namespace {

using namespace std::chrono_literals;
using platform::accessibility::AXError;
using platform::accessibility::Range;
using Sim = platform::accessibility::SimulatedAccessibility;
using platform::keystrokes::SimulatedKeystrokes;
using platform::pasteboard::SimulatedPasteboard;

// The fixture puts 42 in front and registers 43 as a second application. 44 is added by one test
// case, under the bundle id the clipboard is given as its own.
constexpr std::int32_t kPid = 42;
constexpr std::int32_t kOtherPid = 43;
constexpr std::int32_t kOwnPid = 44;

TEST(PasteVerdict, one_probe_is_classified_against_the_text_before_the_paste) {
  using accessibility::PasteTargetProbe;
  struct Case {
    PasteTargetProbe probe;
    std::optional<std::string> pre;
    PasteOutcome expected;
  };
  // In the first two rows one flag is off, and the verdict is a failure even though the text went
  // from "a" to "ab". With both flags on, a text missing on either side or equal on both sides is
  // ambiguous, and "ab" against "a" is applied.
  const Case cases[] = {
      {{"ab", "AXTextField", "x", false, true}, "a", PasteOutcome::ConfidentFailure},
      {{"ab", "AXTextField", "x", true, false}, "a", PasteOutcome::ConfidentFailure},
      {{std::nullopt, "AXTextField", "x", true, true}, "a", PasteOutcome::Ambiguous},
      {{"ab", "AXTextField", "x", true, true}, std::nullopt, PasteOutcome::Ambiguous},
      {{"a", "AXTextField", "x", true, true}, "a", PasteOutcome::Ambiguous},
      {{"ab", "AXTextField", "x", true, true}, "a", PasteOutcome::Applied},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_paste_probe(c.probe, c.pre), c.expected);
}

// A wrongly granted hidden text target would give the user's clipboard back and take the
// transcript away, so the table checks each condition by itself.
TEST(PasteVerdict, a_hidden_text_target_is_only_an_enter_mode_failure_in_codex_whose_value_changed) {
  const std::optional<std::string> codex = "com.openai.codex", other = "com.example.editor";
  struct Case {
    PasteOutcome verdict;
    std::optional<std::string> app;
    SameApplication same;
    TargetChanged changed;
    EnterMode mode;
    HadPrePasteText pre;
    std::optional<std::string> role;
    PasteOutcome expected;
  };
  using S = SameApplication;
  using T = TargetChanged;
  using E = EnterMode;
  using H = HadPrePasteText;
  constexpr auto F = PasteOutcome::ConfidentFailure;
  // The first two rows meet every condition, with the role unknown or AXGroup. Each of the failure
  // rows after them breaks a single one: text seen before the paste, a button or triangle role,
  // another application, no change, enter mode off, or a bundle id that is different or missing.
  // The last row meets them all but starts from an ambiguous verdict, which passes through
  // untouched.
  const Case cases[] = {
      {F, codex, S::Yes, T::Yes, E::On, H::No, std::nullopt, PasteOutcome::HiddenTextTarget},
      {F, codex, S::Yes, T::Yes, E::On, H::No, "AXGroup", PasteOutcome::HiddenTextTarget},
      {F, codex, S::Yes, T::Yes, E::On, H::Yes, std::nullopt, F},
      {F, codex, S::Yes, T::Yes, E::On, H::No, "AXButton", F},
      {F, codex, S::Yes, T::Yes, E::On, H::No, "AXDisclosureTriangle", F},
      {F, codex, S::No, T::Yes, E::On, H::No, std::nullopt, F},
      {F, codex, S::Yes, T::No, E::On, H::No, std::nullopt, F},
      {F, codex, S::Yes, T::Yes, E::Off, H::No, std::nullopt, F},
      {F, other, S::Yes, T::Yes, E::On, H::No, std::nullopt, F},
      {F, std::nullopt, S::Yes, T::Yes, E::On, H::No, std::nullopt, F},
      {PasteOutcome::Ambiguous, codex, S::Yes, T::Yes, E::On, H::No, std::nullopt, PasteOutcome::Ambiguous},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolve_enter_mode_paste_outcome(c.verdict, c.app, c.same, c.changed, c.mode, c.pre, c.role),
              c.expected);
}

TEST(PasteWindowCount, counts_changes_only_inside_the_window_and_within_500_ms_of_the_keystroke) {
  // Time stands still on this clock except where the test advances it, so the 500 ms limit is
  // checked without real waiting.
  runtime::ManualClock clock;
  accessibility::PasteWindow window(clock);
  window.count_target_change();
  EXPECT_EQ(window.target_change_generation(), 0u);
  {
    accessibility::PasteWindowGuard guard(window);
    EXPECT_TRUE(window.active());
    // Before any keystroke there is nothing to count against.
    window.count_target_change();
    EXPECT_EQ(window.target_change_generation(), 0u);
    // The keystroke is marked at 0 ms. The change at 400 ms is inside the limit and takes the
    // generation to 1; the one at 600 ms is outside it and leaves the generation at 1.
    guard.mark_paste_sent();
    clock.advance(400ms);
    window.count_target_change();
    EXPECT_TRUE(guard.target_changed());
    clock.advance(200ms);
    window.count_target_change();
    EXPECT_EQ(window.target_change_generation(), 1u);
    // A new mark takes the current generation as its baseline: the count stays at 1, yet the guard
    // reports no change, because nothing has been counted since this mark.
    guard.mark_paste_sent();
    EXPECT_FALSE(guard.target_changed());
  }
  // The window closes when the guard goes out of scope. Closing does not reset the generation, so
  // the later check still reads 1, and a change reported now is ignored.
  EXPECT_FALSE(window.active());
  window.count_target_change();
  EXPECT_EQ(window.target_change_generation(), 1u);
}

// A scripted desktop with one editor (pid 42) whose focused field takes Command+V like a real
// one: the clipboard's text replaces the selection.
class ScriptedPaste : public ::testing::Test {
 protected:
  ScriptedPaste() {
    workspace_.add({kPid, "com.example.editor", "Editor", ""});
    workspace_.add({kOtherPid, "com.example.other", "Other", ""});
    focus_app(kPid);
    field_ = sim_.add_element(kPid);
    sim_.set(field_, "AXRole", Sim::ok(std::string("AXTextField")));
    // "before " is seven characters long, so the caret sits right in front of "after" with nothing
    // selected.
    set_field("before after", {7, 0});
    sim_.set(sim_.application(kPid), "AXFocusedUIElement", Sim::ok(Sim::NodeRef{field_}));
    pasteboard_.set_content(std::string("what the user had"));
    // The handler stands in for the editor's own reaction to the keystroke, which is why the
    // clipboard must already hold the text when V goes down.
    keys_.on_post([this](const platform::keystrokes::KeyEvent& e) {
      // Acting on key-down alone keeps the matching key-up from inserting the text a second time.
      // Return and Delete leave the field as it is.
      if (e.key != platform::keystrokes::VirtualKey::V ||
          e.direction != platform::keystrokes::KeyDirection::Down)
        return;
      // The hook runs ahead of the field's own handling and even when the field takes nothing, so
      // a test can report a changed target or break the clipboard at the moment of the keystroke.
      if (on_paste_) on_paste_();
      if (!field_takes_paste_) return;
      auto content = pasteboard_.content();
      auto text = std::get_if<std::string>(&content);
      // A clipboard holding files, an image or nothing has no text to insert, and the field stays
      // as it was.
      if (!text) return;
      std::lock_guard lock(mu_);
      // With "before after", the caret at 7 and "NEW " on the clipboard, this joins "before ",
      // "NEW " and "after". A selection would be dropped, because the tail starts at its end.
      auto next =
          field_text_.substr(0, static_cast<std::size_t>(field_selection_.location)) + *text +
          field_text_.substr(static_cast<std::size_t>(field_selection_.location + field_selection_.length));
      // The caret goes behind the inserted text, 7 + 4 = 11 in the same example. The mutex is
      // already held and is not recursive, so calling set_field here would lock it twice.
      set_field_locked(next, {field_selection_.location + static_cast<std::int64_t>(text->size()), 0});
    });
  }

  // The threads stop before what their queued work uses goes.
  ~ScriptedPaste() override {
    // Both threads are declared first and would therefore be destroyed last, after the simulated
    // layers and the clipboard. Stopping them by hand keeps queued work from touching members that
    // are already gone.
    thread_.stop();
    windows_.stop();
  }

  // The workspace and the accessibility layer each hold their own front application. They are
  // moved together so that a probe does not see two different answers.
  void focus_app(std::int32_t pid) {
    workspace_.set_frontmost(pid);
    sim_.set_focused_application(pid);
  }

  // ASCII text only, so bytes and units agree.
  void set_field(const std::string& text, Range selection) {
    std::lock_guard lock(mu_);
    set_field_locked(text, selection);
  }
  // The caller must hold mu_. The local copy and the simulated element are updated together, so
  // the next paste is spliced into the same text that the probes read.
  void set_field_locked(const std::string& text, Range selection) {
    field_text_ = text;
    field_selection_ = selection;
    sim_.set_text(field_, text, selection);
  }

  zarn::testing::PasteRun paste(const std::string& text, EnterMode mode = EnterMode::Off) {
    return zarn::testing::paste_text(clipboard_, pasteboard_, window_, text, mode);
  }

  // Members are built in this order and destroyed in reverse: the threads must exist before sim_
  // and clipboard_, which are constructed from them.
  platform::accessibility::AccessibilityThread thread_, windows_{"windows"};
  Sim sim_{thread_};
  platform::workspace::SimulatedWorkspace workspace_;
  accessibility::AppContextReader apps_{sim_, workspace_};
  accessibility::TextContextReader text_{apps_};
  accessibility::EditProbes probes_{apps_, text_};
  accessibility::PasteWindow window_{runtime::system_clock()};
  SimulatedPasteboard pasteboard_;
  SimulatedKeystrokes keys_;
  // This clipboard runs on the real clock, so tests that use it wait in real time. Tests with a
  // longer timeline build their own on a manual clock.
  Clipboard clipboard_{pasteboard_, keys_, windows_, probes_, "ai.zarn.desktop", runtime::system_clock()};
  Sim::NodeId field_ = 0;
  std::mutex mu_;
  std::string field_text_;
  Range field_selection_;
  // When false, the keystroke still arrives and on_paste_ still runs, but the text does not
  // change.
  bool field_takes_paste_ = true;
  std::function<void()> on_paste_;
  zarn::testing::LogCapture log_;
};

TEST_F(ScriptedPaste, a_paste_that_changes_the_text_before_the_caret_is_applied_and_the_clipboard_restored) {
  auto run = paste("NEW ");
  ASSERT_TRUE(run.confirmation) << run.error;
  EXPECT_EQ(*run.confirmation, (PasteConfirmation{PasteOutcome::Applied, "com.example.editor"}));
  EXPECT_EQ(field_text_, "before NEW after");
  // A verdict under 400 ms means the first probe, 150 ms after the keystroke, settled it before
  // the first retry was due.
  EXPECT_LT(run.keystroke_to_verdict, 400ms);
  ASSERT_TRUE(clipboard_.wait_for_confirmations(5s));
  EXPECT_EQ(pasteboard_.content(), platform::pasteboard::Content(std::string("what the user had")));
  // Command+V as key-down and key-up, each with the command flag.
  auto posted = keys_.posted();
  // Two events in total also show that no Return was pressed with enter mode off.
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].flags, platform::keystrokes::EventFlags::Command);
  EXPECT_EQ(posted[1].direction, platform::keystrokes::KeyDirection::Up);
}

TEST_F(ScriptedPaste, an_unchanged_text_before_the_caret_is_ambiguous_and_still_restores) {
  // The text before the caret is "before " both before and after the keystroke. That proves
  // neither success nor failure, so the user's clipboard is given back as for an applied paste.
  field_takes_paste_ = false;
  auto run = paste("NEW ");
  ASSERT_TRUE(run.confirmation);
  EXPECT_EQ(run.confirmation->outcome, PasteOutcome::Ambiguous);
  ASSERT_TRUE(clipboard_.wait_for_confirmations(5s));
  EXPECT_EQ(pasteboard_.content(), platform::pasteboard::Content(std::string("what the user had")));
}

// Runs a confirmation's timeline on a manual clock: whenever the code under test waits, time jumps
// to its wake-up, and scripted events happen at their times on the way, while it is parked.
class ClockDriver {
 public:
  // Events must be listed in order of time, because the driver looks at just the next one in the
  // list.
  struct Event {
    runtime::Clock::Steady::duration at;  // from the driver's start
    std::function<void()> action;
  };

  // thread_ is the last member, so the clock, the start time, the events and the stop flag are all
  // ready before run() begins to read them.
  ClockDriver(runtime::ManualClock& clock, std::vector<Event> events)
      : clock_(clock), start_(clock.now()), events_(std::move(events)), thread_([this] { run(); }) {}
  // The thread holds references into the test's scope, so it is joined here. A clipboard on the
  // same clock should be declared after the driver: it is then destroyed first, while time can
  // still move.
  ~ClockDriver() {
    stop_ = true;
    thread_.join();
  }
  // This is manual time since the driver was built, not real time spent in the test.
  runtime::Clock::Steady::duration elapsed() const { return clock_.now() - start_; }

 private:
  void run() {
    std::size_t next_event = 0;
    while (!stop_) {
      const auto wake = clock_.next_deadline();
      // With no deadline, or one already reached, there is nobody to move time for. Advancing
      // anyway would skip past waits that the code under test has not started yet.
      if (!wake || *wake <= clock_.now()) {
        std::this_thread::sleep_for(1ms);  // running, or woken and not yet resumed
        continue;
      }
      // An event due no later than the wake-up goes first. With a wake-up at 900 ms and an event
      // at 850 ms, time moves to 850, the action runs, and the next pass covers the last 50 ms.
      if (next_event < events_.size() && start_ + events_[next_event].at <= *wake) {
        const auto at = start_ + events_[next_event].at;
        // An event whose time has already passed runs at once, without asking the clock to go
        // backwards.
        if (at > clock_.now()) clock_.advance(at - clock_.now());
        events_[next_event++].action();
        continue;
      }
      // No event is due before the wake-up, so time jumps straight to it and the waiting code
      // resumes.
      clock_.advance(*wake - clock_.now());
    }
  }

  runtime::ManualClock& clock_;
  const runtime::Clock::Steady::time_point start_;
  std::vector<Event> events_;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

TEST_F(ScriptedPaste, a_field_that_appears_late_is_rescued_by_the_late_probe) {
  auto app = sim_.application(kPid);
  runtime::ManualClock clock;
  std::optional<PasteConfirmation> confirmation;
  {
    // The pre-paste read finds the field; then it is gone until 850 ms after the keystroke, when
    // it is back with the text in it: after both retries, before the late probe.
    ClockDriver driver(clock, {{850ms, [&] {
                                  // The caret at 11 makes the text before it "before NEW ", which
                                  // differs from the "before " read earlier, so the late probe can
                                  // answer applied.
                                  set_field("before NEW after", {11, 0});
                                  sim_.set(app, "AXFocusedUIElement", Sim::ok(Sim::NodeRef{field_}));
                                }}});
    // It shares the fixture's pasteboard and keystrokes but waits on the manual clock, so the 900
    // ms timeline takes little real time.
    Clipboard clipboard{pasteboard_, keys_, windows_, probes_, "ai.zarn.desktop", clock};
    auto snapshot = clipboard.capture_snapshot();
    accessibility::PasteWindowGuard guard(window_);
    auto pre = clipboard.begin_paste_target_capture().wait_with_budget(300ms);
    ASSERT_EQ(pre, "before ");
    // The field goes away only after the pre-paste text has been read. Removed any earlier, there
    // would be no text to compare the late probe with.
    sim_.set(app, "AXFocusedUIElement", Sim::error(AXError::NoValue));
    field_takes_paste_ = false;
    ASSERT_TRUE(pasteboard_.write_text("NEW "));
    // The mark comes before the keystroke so that a change which the keystroke causes at once is
    // still counted.
    guard.mark_paste_sent();
    ASSERT_TRUE(clipboard.perform_paste());
    // The guard moves into the confirmation, which keeps the paste window open while the probes
    // run on after this call.
    confirmation =
        clipboard.restore_snapshot_after_autopaste(snapshot, "NEW ", pre, std::move(guard), EnterMode::Off)
            .receive_for(5s);
    // The driver moves time on to the restore; the clipboard's end would skip it.
    ASSERT_TRUE(clipboard.wait_for_confirmations(5s));
  }
  ASSERT_TRUE(confirmation);
  EXPECT_EQ(confirmation->outcome, PasteOutcome::Applied);
  EXPECT_EQ(log_.matching("[clipboard] late probe rescued classification=Applied at 900ms after paste "
                          "(app=Some(\"com.example.editor\"))")
                .size(),
            1u);
  // Four probes are the first one, two retries and the late one at 900 ms.
  EXPECT_EQ(log_.matching("probes=4").size(), 1u);
  // Applied: the user's clipboard came back.
  EXPECT_EQ(pasteboard_.content(), platform::pasteboard::Content(std::string("what the user had")));
}

TEST_F(ScriptedPaste, no_late_probe_when_this_application_is_in_front_or_the_front_changes) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<ClockDriver::Event> events;  // on the confirmation's clock
    std::string probes;
  };
  // With this application in front, the first probe and both retries run but not the late one. A
  // front change at 250 ms falls between the first probe at 150 ms and the first retry at 400 ms,
  // so that retry is the second and last probe.
  const Case cases[] = {
      {"own application",
       [&] {
         workspace_.add({kOwnPid, "ai.zarn.desktop", "Zarn", ""});
         focus_app(kOwnPid);
         sim_.set(sim_.application(kOwnPid), "AXFocusedUIElement", Sim::error(AXError::NoValue));
       },
       {},
       "probes=3"},
      {"front changes before the retry",
       [&] { sim_.set(sim_.application(kPid), "AXFocusedUIElement", Sim::error(AXError::NoValue)); },
       {{250ms, [this] { focus_app(kOtherPid); }}},
       "probes=2"},
  };
  for (const auto& c : cases) {
    c.arrange();
    runtime::ManualClock clock;
    zarn::testing::PasteRun run;
    runtime::Clock::Steady::duration verdict_at{};
    {
      // The driver is declared before the clipboard and so outlives it, which keeps time moving
      // while the clipboard finishes.
      ClockDriver driver(clock, c.events);
      Clipboard clipboard{pasteboard_, keys_, windows_, probes_, "ai.zarn.desktop", clock};
      run = zarn::testing::paste_text(clipboard, pasteboard_, window_, "text");
      // Read as soon as the verdict is in, because the end of the clipboard lets the driver move
      // time further on.
      verdict_at = driver.elapsed();
      // The clipboard waits for its confirmation to end, the driver moving time past the restore.
    }
    ASSERT_TRUE(run.confirmation) << c.name;
    EXPECT_EQ(run.confirmation->outcome, PasteOutcome::ConfidentFailure) << c.name;
    // The log covers both cases, and a count of one holds because they look for different probe
    // numbers.
    EXPECT_EQ(log_.matching(c.probes).size(), 1u) << c.name;
    // The verdict came before the late probe's time, 900 ms into the confirmation.
    EXPECT_LT(verdict_at, 900ms) << c.name;
    // The transcript stays for the user to paste by hand.
    EXPECT_EQ(pasteboard_.content(), platform::pasteboard::Content(std::string("text"))) << c.name;
    // The second case does not choose a front application itself, so the editor has to be back in
    // front after the first.
    focus_app(kPid);
  }
}

TEST_F(ScriptedPaste, enter_mode_in_codex_with_a_changed_value_is_a_hidden_text_target_and_restores) {
  struct Case {
    std::int32_t pid;
    std::string bundle;
    PasteOutcome expected;
    std::string clipboard_after;
  };
  // Apart from the pid, the two cases differ just in the bundle id. Codex turns the failure into a
  // hidden text target and gives the clipboard back; the other editor keeps "hidden" there.
  const Case cases[] = {
      {50, "com.openai.codex", PasteOutcome::HiddenTextTarget, "what the user had"},
      {51, "com.example.editor", PasteOutcome::ConfidentFailure, "hidden"},
  };
  for (const auto& c : cases) {
    workspace_.add({c.pid, c.bundle, "App", ""});
    focus_app(c.pid);
    // No element accepting text, but the target's value changes right after the keystroke.
    sim_.set(sim_.application(c.pid), "AXFocusedUIElement", Sim::error(AXError::NoValue));
    // The change is reported from inside the keystroke, while the window is open and well within
    // its 500 ms.
    on_paste_ = [this] { window_.count_target_change(); };
    pasteboard_.set_content(std::string("what the user had"));
    auto run = paste("hidden", EnterMode::On);
    ASSERT_TRUE(run.confirmation) << c.bundle;
    EXPECT_EQ(run.confirmation->outcome, c.expected) << c.bundle;
    ASSERT_TRUE(clipboard_.wait_for_confirmations(5s)) << c.bundle;
    EXPECT_EQ(pasteboard_.content(), platform::pasteboard::Content(c.clipboard_after)) << c.bundle;
    // Return went after the paste.
    EXPECT_EQ(keys_.posted().back().key, platform::keystrokes::VirtualKey::Return);
  }
}

TEST_F(ScriptedPaste, a_focused_button_is_never_a_hidden_text_target) {
  workspace_.add({kPid, "com.openai.codex", "Codex", ""});
  auto button = sim_.add_element(kPid);
  // AXButton is one of the roles that rule out a hidden text target, so codex, enter mode and a
  // counted change are not enough here.
  sim_.set(button, "AXRole", Sim::ok(std::string("AXButton")));
  sim_.set(sim_.application(kPid), "AXFocusedUIElement", Sim::ok(Sim::NodeRef{button}));
  on_paste_ = [this] { window_.count_target_change(); };
  auto run = paste("x", EnterMode::On);
  ASSERT_TRUE(run.confirmation);
  EXPECT_EQ(run.confirmation->outcome, PasteOutcome::ConfidentFailure);
  EXPECT_EQ(log_.matching("role=Some(\"AXButton\")").size(), 1u);
}

TEST_F(ScriptedPaste, a_restore_that_fails_is_logged_and_nothing_else_happens) {
  // The fault is set at the keystroke, after the transcript has been written, so the write that
  // fails is the one that gives the user's clipboard back.
  on_paste_ = [this] { pasteboard_.set_write_failure("the clipboard refused"); };
  auto run = paste("NEW ");
  ASSERT_TRUE(run.confirmation);
  EXPECT_EQ(run.confirmation->outcome, PasteOutcome::Applied);
  ASSERT_TRUE(clipboard_.wait_for_confirmations(5s));
  EXPECT_EQ(log_.matching("[clipboard] Failed to restore clipboard: Failed to restore text clipboard: the "
                          "clipboard refused")
                .size(),
            1u);
}

TEST_F(ScriptedPaste, a_clipboard_that_never_takes_the_text_fails_after_400_ms) {
  // The write is dropped without an error, and the flow finds out by waiting for the text to show
  // up on the clipboard.
  pasteboard_.set_ignore_writes(true);
  auto start = std::chrono::steady_clock::now();
  auto run = paste("lost");
  EXPECT_EQ(run.error, "Timed out waiting for clipboard to contain transcript after 400ms");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 400ms);
  EXPECT_LT(took, 700ms);
  // No key may be pressed here: the clipboard still holds the user's old content, and Command+V
  // would paste that instead.
  EXPECT_TRUE(keys_.posted().empty());
}

TEST_F(ScriptedPaste, a_refused_keystroke_answers_with_the_failed_steps_text) {
  using Step = SimulatedKeystrokes::Step;
  struct Case {
    Step step;
    const char* text;
  };
  const Case cases[] = {
      {Step::CreateSource, "Failed to create CGEventSource: ()"},
      {Step::CreateKeyDown, "Failed to create keydown event: ()"},
      {Step::CreateKeyUp, "Failed to create keyup event: ()"},
  };
  // The fault stays set until it is changed, so one call covers both the paste and the Return,
  // which report the same texts.
  for (const auto& c : cases) {
    keys_.fail_at(c.step);
    EXPECT_EQ(clipboard_.perform_paste(), std::unexpected(std::string(c.text)));
    EXPECT_EQ(clipboard_.press_return(), std::unexpected(std::string(c.text)));
  }
  keys_.fail_at(std::nullopt);
  EXPECT_TRUE(clipboard_.press_delete());
  EXPECT_EQ(keys_.posted().back().key, platform::keystrokes::VirtualKey::Delete);
  EXPECT_EQ(keys_.posted().back().flags, platform::keystrokes::EventFlags::None);
}

TEST_F(ScriptedPaste, the_pre_paste_read_gets_300_ms_counted_from_its_start) {
  sim_.set_response_delay(kPid, 200ms);
  auto capture = clipboard_.begin_paste_target_capture();
  std::this_thread::sleep_for(150ms);
  // Each read of the slow application takes 200 ms: the whole read cannot finish in 300 ms.
  auto start = std::chrono::steady_clock::now();
  // 150 ms of the budget are already spent, so about 150 ms remain. A budget counted from this
  // call would take the full 300 ms and miss the 250 ms limit below.
  EXPECT_EQ(std::move(capture).wait_with_budget(300ms), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 250ms);
  EXPECT_EQ(log_.matching("[clipboard] pre-paste AX snapshot exceeded its budget and was skipped").size(),
            1u);
  sim_.set_response_delay(kPid, 0ms);
}

TEST_F(ScriptedPaste, snapshots_take_the_first_kind_present_and_fall_through_failures_to_empty) {
  using platform::pasteboard::Files;
  pasteboard_.set_content(Files{{"/tmp/a"}});
  EXPECT_EQ(clipboard_.capture_snapshot(), ClipboardSnapshot(clipboard::Files{{"/tmp/a"}}));
  // An empty string is still a text, and its snapshot is Text rather than Empty.
  pasteboard_.set_content(std::string(""));
  EXPECT_EQ(clipboard_.capture_snapshot(), ClipboardSnapshot(Text{""}));
  // A read that times out gives an Empty snapshot, although the pasteboard still holds a text.
  pasteboard_.set_read_failure(platform::pasteboard::ReadFailure::TimedOut);
  EXPECT_EQ(clipboard_.capture_snapshot(), ClipboardSnapshot(Empty{}));
  pasteboard_.set_read_failure(std::nullopt);
  // An empty snapshot restores by clearing.
  ASSERT_TRUE(clipboard_.restore_snapshot(Empty{}));
  EXPECT_EQ(pasteboard_.content(), platform::pasteboard::Content(std::monostate{}));
  // The same fault gives a different message for each kind of snapshot, which tells from the log
  // what was being restored.
  pasteboard_.set_write_failure("no");
  EXPECT_EQ(clipboard_.restore_snapshot(Empty{}),
            std::unexpected(std::string("Failed to clear clipboard during restore: no")));
  EXPECT_EQ(clipboard_.restore_snapshot(clipboard::Files{{"/tmp/a"}}),
            std::unexpected(std::string("Failed to restore file clipboard data: no")));
}

using Content = platform::pasteboard::Content;

class RemotePaste : public ScriptedPaste {
 protected:
  Result<RemotePasteResult> send(const std::string& text, AutoPaste auto_paste,
                                 EnterMode mode = EnterMode::Off) {
    return paste_remote_text(clipboard_, pasteboard_, window_, text, auto_paste, mode);
  }
  static constexpr RemotePasteResult kApplied{RemotePasteStatus::Applied};
  static constexpr RemotePasteResult kClipboardOnly{RemotePasteStatus::ClipboardOnly};
};

TEST_F(RemotePaste, the_text_is_pasted_and_the_clipboard_given_back_no_earlier_than_1200_ms_after) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(send("NEW ", AutoPaste::On), kApplied);
  EXPECT_EQ(field_text_, "before NEW after");
  EXPECT_FALSE(window_.active());
  // The send returns with the verdict, and the restore follows later in the background, so the
  // sent text is still on the clipboard here.
  EXPECT_EQ(pasteboard_.content(), Content(std::string("NEW ")));
  ASSERT_TRUE(clipboard_.wait_for_confirmations(5s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1200ms);
  EXPECT_EQ(pasteboard_.content(), Content(std::string("what the user had")));
}

TEST_F(RemotePaste, without_auto_paste_the_text_stays_on_the_clipboard_and_nothing_is_pressed) {
  EXPECT_EQ(send("for later", AutoPaste::Off), kClipboardOnly);
  // Waiting first gives a restore the chance to happen, so the check below would notice one.
  ASSERT_TRUE(clipboard_.wait_for_confirmations(5s));
  EXPECT_EQ(pasteboard_.content(), Content(std::string("for later")));
  EXPECT_EQ(field_text_, "before after");
  EXPECT_TRUE(keys_.posted().empty());
}

TEST_F(RemotePaste, blank_text_is_refused_with_the_clipboard_untouched) {
  // The last string holds a no-break space, an em space and an ideographic space, so the blank
  // check has to know more than the ASCII blanks.
  for (const std::string text : {"", " \n\t\r", "\u00a0\u2003\u3000"}) {
    EXPECT_EQ(send(text, AutoPaste::On), std::unexpected(std::string("Zarn Connect text is empty")));
    EXPECT_EQ(pasteboard_.content(), Content(std::string("what the user had")));
  }
  EXPECT_TRUE(keys_.posted().empty());
  // Blanks around a word are kept: the text is sent as given.
  EXPECT_EQ(send(" x\n", AutoPaste::Off), kClipboardOnly);
  EXPECT_EQ(pasteboard_.content(), Content(std::string(" x\n")));
}

TEST_F(RemotePaste, a_clipboard_that_cannot_be_written_fails_and_closes_the_paste_window) {
  pasteboard_.set_write_failure("the clipboard refused");
  EXPECT_EQ(send("lost", AutoPaste::On),
            std::unexpected(std::string("Failed to write Zarn Connect text: the clipboard refused")));
  // The early return must close the window too, or later changes in the target could still be
  // counted for a paste that did not happen.
  EXPECT_FALSE(window_.active());
  EXPECT_TRUE(keys_.posted().empty());
}

TEST_F(RemotePaste, a_keystroke_that_cannot_be_sent_leaves_the_text_on_the_clipboard) {
  keys_.fail_at(SimulatedKeystrokes::Step::CreateSource);
  // The text had reached the clipboard before the keystroke failed, so the answer is a result the
  // user can act on rather than an error.
  EXPECT_EQ(send("by hand", AutoPaste::On), kClipboardOnly);
  EXPECT_FALSE(window_.active());
  EXPECT_EQ(log_.matching("[clipboard] Zarn Connect paste failed; keeping transcript on clipboard: Failed to "
                          "create CGEventSource: ()")
                .size(),
            1u);
  ASSERT_TRUE(clipboard_.wait_for_confirmations(5s));
  EXPECT_EQ(pasteboard_.content(), Content(std::string("by hand")));
}

}  // namespace
}  // namespace zarn::clipboard
