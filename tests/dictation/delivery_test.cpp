// Delivery of a take's text over the scripted desktop layers: one editor whose focused field takes
// Command+V as a real one does, a clipboard in memory and recorded keystrokes.

#include "dictation/delivery.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/json/write.hpp"
#include "base/runtime/runtime.hpp"
#include "platform/accessibility/simulated_accessibility.hpp"
#include "platform/keystrokes/simulated_keystrokes.hpp"
#include "platform/pasteboard/simulated_pasteboard.hpp"
#include "platform/workspace/simulated_workspace.hpp"
#include "support/event_recorder.hpp"
#include "support/log_capture.hpp"

namespace zarn::dictation {
namespace {

using namespace std::chrono_literals;
using platform::accessibility::AXError;
using platform::accessibility::Range;
using Sim = platform::accessibility::SimulatedAccessibility;
using platform::keystrokes::KeyDirection;
using platform::keystrokes::SimulatedKeystrokes;
using platform::keystrokes::VirtualKey;
using platform::pasteboard::Content;
using platform::pasteboard::SimulatedPasteboard;

// The process behind the editor that the fixture puts in front; edit selections carry the same id.
constexpr std::int32_t kPid = 42;
// 2023-11-14T22:13:20.123Z
const runtime::Clock::System::time_point kWallClock{std::chrono::milliseconds(1'700'000'000'123)};

// What the desktop looked like at the Command+V.
struct AtPaste {
  Content clipboard;
  bool paste_window_active = false;
};

// A paste makes a full circle here. The simulated keystrokes call the handler set in the
// constructor, which edits a plain text model under the lock and copies the result into the
// simulated accessibility tree, where the probes can see that the text arrived. The tests then
// compare the model, the clipboard, the posted keys and the events sent to the pages.
class DeliveryTest : public ::testing::Test {
 protected:
  DeliveryTest() {
    bring_forward(kPid, "com.example.editor");
    pasteboard_.set_content(std::string("what the user had"));
    // Command+V and Delete replace the selection, as in a real field.
    keys_.on_post([this](const platform::keystrokes::KeyEvent& e) {
      // A key press posts a down and an up event; acting on both would insert the text twice.
      if (e.direction != KeyDirection::Down) return;
      // Keys may be posted from a thread other than the test's, so the model and the paste records
      // are touched only under this lock.
      std::lock_guard lock(mu_);
      std::string text;
      if (e.key == VirtualKey::V) {
        // Recorded before the check on field_takes_paste_, so a paste that reaches no field still
        // counts as one.
        at_paste_.push_back({pasteboard_.content(), window_.active()});
        auto pasted = std::get_if<std::string>(&at_paste_.back().clipboard);
        // The clipboard can hold something other than text, and that changes nothing in the field.
        if (!pasted) return;
        text = *pasted;
      } else if (e.key != VirtualKey::Delete) {
        // Delete goes on with empty text and so removes the selection; keys such as Return stop
        // here and leave the field alone.
        return;
      }
      if (!field_takes_paste_) return;
      // Positions count bytes. With "before after", the caret at 7 and "NEW " on the clipboard,
      // the field becomes "before NEW after" and the caret moves to 11.
      const auto at = static_cast<std::size_t>(selection_.location);
      const auto after = static_cast<std::size_t>(selection_.location + selection_.length);
      set_field_locked(field_text_.substr(0, at) + text + field_text_.substr(after),
                       {selection_.location + static_cast<std::int64_t>(text.size()), 0});
    });
  }

  // The threads are declared first and so destroyed last. Stopping them here keeps their work from
  // reaching the simulations and probes, which are destroyed before them.
  ~DeliveryTest() override {
    thread_.stop();
    windows_.stop();
  }

  // An application in front whose focused field holds "before after", the caret after "before ".
  void bring_forward(std::int32_t pid, const std::string& bundle_id) {
    workspace_.add({pid, bundle_id, "Editor", ""});
    focus_app(pid);
    auto field = sim_.add_element(pid);
    sim_.set(field, "AXRole", Sim::ok(std::string("AXTextField")));
    {
      // This lock ends before set_field is called, because set_field takes the same mutex and it
      // is not recursive.
      std::lock_guard lock(mu_);
      field_ = field;
    }
    set_field("before after", {7, 0});
    sim_.set(sim_.application(pid), "AXFocusedUIElement", Sim::ok(Sim::NodeRef{field}));
  }
  // The workspace and the accessibility simulation each keep their own idea of the application in
  // front; they must agree or the readers would see two different targets.
  void focus_app(std::int32_t pid) {
    workspace_.set_frontmost(pid);
    sim_.set_focused_application(pid);
  }
  void set_field(const std::string& text, Range selection) {
    std::lock_guard lock(mu_);
    set_field_locked(text, selection);
  }
  // The caller holds mu_. The model and the simulated element change together here, so a probe
  // finds the same text and caret that the tests compare.
  void set_field_locked(const std::string& text, Range selection) {
    field_text_ = text;
    selection_ = selection;
    sim_.set_text(field_, text, selection);
  }
  std::string field_text() {
    std::lock_guard lock(mu_);
    return field_text_;
  }
  std::vector<AtPaste> at_paste() {
    std::lock_guard lock(mu_);
    return at_paste_;
  }

  // A take from its start (the snapshot) to its delivery, as the actor runs them.
  void take(const std::string& text, AutoPaste auto_paste, PressReturn press_return = PressReturn::No) {
    RecordingConfig config;
    config.auto_paste = auto_paste;
    // The snapshot is taken before the delivery writes anything to the clipboard and is then moved
    // into it. When this returns the confirmation may still be running, so tests wait before they
    // look at what it restores.
    auto start = delivery_.begin_take(config);
    runtime::block_on(delivery_.deliver(std::move(start), text, auto_paste, press_return));
  }

  // Until the clipboard holds `expected`, for at most the confirmation's restore time and more.
  bool clipboard_becomes(const Content& expected) {
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (pasteboard_.content() == expected) return true;
      std::this_thread::sleep_for(20ms);
    }
    // One last look after the deadline catches a change made during the final sleep.
    return pasteboard_.content() == expected;
  }

  // Leaves out the up events, so each press appears once and in the order it was posted.
  std::vector<VirtualKey> keys_down() const {
    std::vector<VirtualKey> out;
    for (const auto& e : keys_.posted())
      if (e.direction == KeyDirection::Down) out.push_back(e.key);
    return out;
  }

  platform::accessibility::AccessibilityThread thread_, windows_{"windows"};
  Sim sim_{thread_};
  platform::workspace::SimulatedWorkspace workspace_;
  accessibility::AppContextReader apps_{sim_, workspace_};
  accessibility::TextContextReader text_{apps_};
  accessibility::EditProbes probes_{apps_, text_};
  accessibility::PasteWindow window_{runtime::system_clock()};
  SimulatedPasteboard pasteboard_;
  SimulatedKeystrokes keys_;
  // Gets windows_ as its thread, apart from the one the simulation runs on.
  clipboard::Clipboard clipboard_{
      pasteboard_, keys_, windows_, probes_, "ai.zarn.desktop", runtime::system_clock()};
  // Only the delivery reads this clock, which makes the request ids predictable. The paste window
  // and the clipboard use the system clock, so their timeouts and restores take real time.
  runtime::ManualClock clock_{runtime::Clock::Steady::now(), kWallClock};
  // What the pages would hear.
  zarn::test::EventRecorder pages_;
  ClipboardDelivery delivery_{clipboard_, pasteboard_, window_, probes_, pages_.emitter(), clock_};
  Sim::NodeId field_ = 0;
  std::mutex mu_;
  std::string field_text_;
  Range selection_;
  // Set to false, the field ignores keys, as when nothing has the focus.
  bool field_takes_paste_ = true;
  std::vector<AtPaste> at_paste_;
  zarn::testing::LogCapture log_;
};

// Where the focus is when the paste goes out.
enum class Focus { Field, Nothing };

// The first members say how a take is set up, the ones from keys on what it must leave behind.
struct TakeCase {
  const char* name;
  Focus focus;
  std::string text;
  AutoPaste auto_paste;
  PressReturn press_return;
  std::vector<VirtualKey> keys;
  std::string field;
  // The whole "paste-outcome" payload; empty: no event.
  std::string event;
  std::string clipboard_after;
};

// GoogleTest finds this by argument type and prints the row's name in failures in place of its raw
// bytes.
void PrintTo(const TakeCase& c, std::ostream* os) { *os << c.name; }

class DeliveryCases : public DeliveryTest, public ::testing::WithParamInterface<TakeCase> {};

TEST_P(DeliveryCases, a_take_lands_as_the_auto_paste_setting_and_the_verdict_say) {
  const auto& c = GetParam();
  // Both sides have to change: the tree reports no focused element, and the model stops taking
  // keys, or the text would still land in a field without the focus.
  if (c.focus == Focus::Nothing) {
    field_takes_paste_ = false;
    sim_.set(sim_.application(kPid), "AXFocusedUIElement", Sim::error(AXError::NoValue));
  }
  take(c.text, c.auto_paste, c.press_return);
  if (c.event.empty()) {
    // Waiting first gives a stray event the time to arrive before its absence is checked.
    ASSERT_TRUE(clipboard_.wait_for_confirmations(5s));
    EXPECT_TRUE(pages_.events().empty());
    EXPECT_EQ(pasteboard_.content(), Content(c.clipboard_after));
    EXPECT_EQ(keys_down(), c.keys);
  } else {
    // A timeout is not checked here, since the count below then fails anyway.
    pages_.wait_for("paste-outcome", 1, 5s);
    auto events = pages_.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "paste-outcome");
    EXPECT_EQ(events[0].payload, c.event);
    // Return goes out from the confirmation, before its verdict.
    EXPECT_EQ(keys_down(), c.keys);
    // The clipboard showed the text at the keystroke, inside the paste window.
    ASSERT_EQ(at_paste().size(), 1u);
    // Checks the state at the moment of the keystroke; by now the clipboard may already hold the
    // user's text again.
    EXPECT_EQ(at_paste()[0].clipboard, Content(c.text));
    EXPECT_TRUE(at_paste()[0].paste_window_active);
    EXPECT_TRUE(clipboard_becomes(Content(c.clipboard_after)));
    // The transcript is on the clipboard from the paste on, so the check above passes at once for
    // these rows and would miss a later restore.
    if (c.clipboard_after == c.text) {
      // Past the confirmation's restore time, it is still there.
      ASSERT_TRUE(clipboard_.wait_for_confirmations(5s));
      EXPECT_EQ(pasteboard_.content(), Content(c.clipboard_after));
    }
  }
  EXPECT_EQ(field_text(), c.field);
  EXPECT_FALSE(window_.active());
}

// The id is made of the fixture's wall clock in milliseconds and a counter. Each test has its own
// fixture, and its first paste is expected to carry 0.
const std::string kApplied = R"({"requestId":"paste-1700000000123-0","outcome":"applied","autoPaste":true,)";

// With auto-paste off the transcript stays on the clipboard without a keystroke, while an empty
// transcript leaves the clipboard untouched. "go" ends without a blank, hence "before goafter".
// Only the paste with nothing focused is a confident_failure, and it keeps the text where the
// others bring back the user's.
INSTANTIATE_TEST_SUITE_P(
    Takes, DeliveryCases,
    ::testing::Values(
        TakeCase{"auto_paste",
                 Focus::Field,
                 "NEW ",
                 AutoPaste::On,
                 PressReturn::No,
                 {VirtualKey::V},
                 "before NEW after",
                 kApplied + R"("textLength":4,"targetApp":"com.example.editor"})",
                 "what the user had"},
        TakeCase{"auto_paste_off",
                 Focus::Field,
                 "NEW ",
                 AutoPaste::Off,
                 PressReturn::No,
                 {},
                 "before after",
                 "",
                 "NEW "},
        TakeCase{"empty_transcript",
                 Focus::Field,
                 "",
                 AutoPaste::On,
                 PressReturn::No,
                 {},
                 "before after",
                 "",
                 "what the user had"},
        TakeCase{"enter_mode",
                 Focus::Field,
                 "go",
                 AutoPaste::On,
                 PressReturn::Yes,
                 {VirtualKey::V, VirtualKey::Return},
                 "before goafter",
                 kApplied + R"("textLength":2,"targetApp":"com.example.editor"})",
                 "what the user had"},
        TakeCase{"nothing_focused",
                 Focus::Nothing,
                 "lost words",
                 AutoPaste::On,
                 PressReturn::No,
                 {VirtualKey::V},
                 "before after",
                 R"({"requestId":"paste-1700000000123-0","outcome":"confident_failure","autoPaste":true,)"
                 R"("textLength":10,"targetApp":"com.example.editor"})",
                 // Kept for the user to paste by hand.
                 "lost words"}),
    [](const ::testing::TestParamInfo<TakeCase>& info) { return std::string(info.param.name); });

// The clipboard reports an error, accepts the write but does not change, or the key event cannot
// be made.
enum class Fault { WriteRefused, WriteIgnored, KeystrokeRefused };

struct FaultCase {
  const char* name;
  Fault fault;
  std::string line;
  std::string clipboard_after;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class DeliveryFaults : public DeliveryTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(DeliveryFaults, a_failed_step_ends_the_delivery_with_its_line_and_no_event) {
  const auto& c = GetParam();
  switch (c.fault) {
    case Fault::WriteRefused:
      pasteboard_.set_write_failure("the clipboard refused");
      break;
    case Fault::WriteIgnored:
      // The write itself reports no error, so only the check that the clipboard shows the text can
      // stop the paste. This row spends the 400ms of that check in real time.
      pasteboard_.set_ignore_writes(true);
      break;
    case Fault::KeystrokeRefused:
      keys_.fail_at(SimulatedKeystrokes::Step::CreateSource);
      break;
  }
  take("words", AutoPaste::On);
  // Exactly one line: the failure is neither swallowed nor logged twice.
  EXPECT_EQ(log_.matching(c.line).size(), 1u);
  EXPECT_FALSE(window_.active());
  ASSERT_TRUE(clipboard_.wait_for_confirmations(5s));
  EXPECT_TRUE(pages_.events().empty());
  // The refused keystroke fails while its event source is created, so even then nothing has been
  // posted.
  EXPECT_TRUE(keys_.posted().empty());
  EXPECT_EQ(pasteboard_.content(), Content(c.clipboard_after));
  EXPECT_EQ(field_text(), "before after");
}

// The first two faults leave the user's text because the transcript never got onto the clipboard.
// In the third it was already there, and it stays for a paste by hand.
INSTANTIATE_TEST_SUITE_P(
    Faults, DeliveryFaults,
    ::testing::Values(
        FaultCase{"write_refused", Fault::WriteRefused,
                  "[recording-actor] Failed to write to clipboard: the clipboard refused",
                  "what the user had"},
        FaultCase{
            "clipboard_never_shows_the_text", Fault::WriteIgnored,
            "[recording-actor] Skipping auto-paste because clipboard never reflected the new transcript: "
            "Timed out waiting for clipboard to contain transcript after 400ms",
            "what the user had"},
        FaultCase{"keystroke_refused", Fault::KeystrokeRefused,
                  "[recording-actor] Failed to auto-paste: Failed to create CGEventSource: ()", "words"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// All rows share one delivery, so the request counter runs 0, 1, 2 and the order of the rows
// matters.
TEST_F(DeliveryTest, each_paste_is_numbered_counts_characters_and_reports_a_blank_target_as_none) {
  struct Case {
    std::int32_t pid;
    std::string bundle_id;
    std::string text;
    std::optional<runtime::Clock::System::time_point> wall_clock;
    std::string payload;
  };
  // A bundle id of blanks alone is reported as null. The last row sets the wall clock five seconds
  // before the epoch, and the id then shows 0 for the time and not a negative number: paste-0-2.
  const Case cases[] = {
      // Six bytes, five characters.
      {50, "   ", "h\u00e9llo", std::nullopt, kApplied + R"("textLength":5,"targetApp":null})"},
      // The same millisecond: the counter tells them apart; blanks around a name stay.
      {51, " com.example.editor ", "x", std::nullopt,
       R"({"requestId":"paste-1700000000123-1","outcome":"applied","autoPaste":true,"textLength":1,)"
       R"("targetApp":" com.example.editor "})"},
      {52, "com.example.editor", "y", runtime::Clock::System::time_point{} - 5s,
       R"({"requestId":"paste-0-2","outcome":"applied","autoPaste":true,"textLength":1,)"
       R"("targetApp":"com.example.editor"})"},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    bring_forward(c.pid, c.bundle_id);
    // Rows without a time keep the clock where it stood, so the second one gets the same
    // millisecond as the first.
    if (c.wall_clock) clock_.set_system_time(*c.wall_clock);
    take(c.text, AutoPaste::On);
    // The recorder keeps earlier events, so the wait is for the running total.
    pages_.wait_for("paste-outcome", ++n, 5s);
    auto events = pages_.events();
    ASSERT_EQ(events.size(), n);
    EXPECT_EQ(events.back().payload, c.payload);
  }
}

// An edit puts its replacement in place through the clipboard whatever the auto-paste setting is,
// so it needs the snapshot even with auto-paste off.
TEST_F(DeliveryTest, only_a_take_that_pastes_or_edits_keeps_the_clipboard_it_started_with) {
  const std::optional<clipboard::ClipboardSnapshot> had(clipboard::Text{"what the user had"});
  const struct {
    AutoPaste auto_paste;
    EditMode edit_mode;
    bool kept;
  } cases[] = {{AutoPaste::Off, EditMode::Off, false},
               {AutoPaste::On, EditMode::Off, true},
               {AutoPaste::Off, EditMode::On, true}};
  for (const auto& c : cases) {
    RecordingConfig config;
    config.auto_paste = c.auto_paste;
    config.edit_mode = c.edit_mode;
    EXPECT_EQ(delivery_.begin_take(config).snapshot, c.kept ? had : std::nullopt)
        << "auto-paste " << (c.auto_paste == AutoPaste::On) << ", edit " << (c.edit_mode == EditMode::On);
  }
}

// Where the edit's selection stands when the replacement comes.
enum class EditTarget { Same, SelectionChanged, NothingFocused };

struct EditCase {
  const char* name;
  EditTarget target;
  std::string replacement;
  // What apply_edit_replacement returns: true only when the selection was replaced or deleted, and
  // false when the text was merely kept on the clipboard.
  bool applied;
  std::vector<VirtualKey> keys;
  std::string field;
  std::string clipboard_after;
  std::string line;
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class EditCases : public DeliveryTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(EditCases, the_replacement_goes_over_the_selection_only_while_it_is_still_there) {
  const auto& c = GetParam();
  // The take started on "after", selected in the editor.
  set_field("before after", {7, 5});
  // "after" begins at 7 and is 5 long. The selection carries the application, the text and the
  // process but no position, so a later check has only the selected text to compare.
  const accessibility::EditSelection selection{"com.example.editor", "after", kPid};
  // A length of 4 selects "afte", which no longer equals "after" and gives the verdict Mismatch.
  if (c.target == EditTarget::SelectionChanged) set_field("before after", {7, 4});
  // The model still takes keys here, so a paste or Delete sent by mistake would change the field
  // and fail the test.
  if (c.target == EditTarget::NothingFocused)
    sim_.set(sim_.application(kPid), "AXFocusedUIElement", Sim::error(AXError::NoValue));
  // Takes the place of begin_take: the snapshot is made while the clipboard still holds the user's
  // text, then handed over to the delivery.
  TakeClipboard start{clipboard_.capture_snapshot()};
  const bool applied =
      runtime::block_on(delivery_.apply_edit_replacement(std::move(start), selection, c.replacement));
  EXPECT_EQ(applied, c.applied);
  // The whole line is compared, so the outcome, the verdict and the character counts are checked
  // together.
  EXPECT_EQ(log_.matching(c.line).size(), 1u);
  EXPECT_EQ(keys_down(), c.keys);
  EXPECT_EQ(field_text(), c.field);
  EXPECT_TRUE(clipboard_becomes(Content(c.clipboard_after)));
  // Past the confirmation's restore time: still so, Return never pressed, and no outcome sent.
  ASSERT_TRUE(clipboard_.wait_for_confirmations(5s));
  EXPECT_EQ(pasteboard_.content(), Content(c.clipboard_after));
  EXPECT_EQ(keys_down(), c.keys);
  EXPECT_TRUE(pages_.events().empty());
  EXPECT_FALSE(window_.active());
}

// A replacement that cannot be placed stays on the clipboard for the user. An empty replacement is
// a deletion: it has no text to keep, so the clipboard holds the user's text whether the Delete
// goes out or is skipped. The count of 5 is the length of "later" in the paste rows and of "after"
// in the deletion.
INSTANTIATE_TEST_SUITE_P(
    Edits, EditCases,
    ::testing::Values(
        EditCase{"pasted",
                 EditTarget::Same,
                 "later",
                 true,
                 {VirtualKey::V},
                 "before later",
                 "what the user had",
                 "[recording-actor] Edit session outcome=pasted, verification=Match, replacement_chars=5, "
                 "app=com.example.editor"},
        EditCase{"unreadable_target_keeps_it_on_the_clipboard",
                 EditTarget::NothingFocused,
                 "later",
                 false,
                 {},
                 "before after",
                 "later",
                 "[recording-actor] Edit session outcome=kept_on_clipboard, verification=Unreadable, "
                 "app=com.example.editor, replacement_chars=5"},
        EditCase{"deleted",
                 EditTarget::Same,
                 "",
                 true,
                 {VirtualKey::Delete},
                 "before ",
                 "what the user had",
                 "[recording-actor] Edit session outcome=deleted, selection_chars=5, app=com.example.editor"},
        EditCase{"deletion_skipped",
                 EditTarget::SelectionChanged,
                 "",
                 false,
                 {},
                 "before after",
                 "what the user had",
                 "[recording-actor] Edit session outcome=mismatch (deletion skipped), verification=Mismatch, "
                 "app=com.example.editor"}),
    [](const ::testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zarn::dictation
