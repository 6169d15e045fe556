// Pastes into a real GTK application on a private desktop: the text lands at the caret, the
// verdict is read back from the field, and the user's clipboard comes back unless someone
// changed it meanwhile.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "accessibility/edit_probes.hpp"
#include "clipboard/clipboard.hpp"
#include "clipboard/paste_flow.hpp"
#include "platform/keystrokes/xtest_keystrokes.hpp"
#include "platform/pasteboard/gtk_pasteboard.hpp"
#include "support/ax_stack.hpp"
#include "support/log_capture.hpp"

namespace zarn::clipboard {
namespace {

using namespace std::chrono_literals;
using zarn::testing::AxStack;
using zarn::testing::TargetApp;

class DesktopPaste : public ::testing::Test {
 protected:
  void SetUp() override {
    ZARN_REQUIRE_AX_STACK(stack_);
    // Another application owns what the user had copied; ours is in front.
    ASSERT_EQ(other_.start("zarn_other", "Other window"), std::nullopt);
    ASSERT_EQ(other_.command("copy what the user had"), "ok");
    ASSERT_EQ(app_.start("zarn_target", "Target window"), std::nullopt);
    ASSERT_EQ(app_.command("set entry one two three"), "ok");
    ASSERT_EQ(app_.command("focus entry"), "ok");
    ASSERT_EQ(app_.command("select entry 4 7"), "ok");
  }
  void TearDown() override {
    app_.stop();
    other_.stop();
  }

  zarn::testing::PasteRun paste(const std::string& text, EnterMode mode = EnterMode::Off,
                                const std::function<void()>& after_keystroke = {}) {
    return zarn::testing::paste_text(clipboard_, pasteboard_, window_, text, mode, after_keystroke);
  }

  std::optional<std::string> clipboard_text() {
    auto t = pasteboard_.read_text();
    return t ? std::optional<std::string>(*t) : std::nullopt;
  }

  AxStack& stack_ = AxStack::get();
  accessibility::AppContextReader apps_{stack_.api(), stack_.workspace()};
  accessibility::TextContextReader text_{apps_};
  accessibility::EditProbes probes_{apps_, text_};
  accessibility::PasteWindow window_{runtime::system_clock()};
  platform::pasteboard::GtkPasteboard pasteboard_{stack_.gtk()};
  platform::keystrokes::XTestKeystrokes keys_;
  Clipboard clipboard_{pasteboard_, keys_, stack_.gtk(), probes_, "ai.zarn.desktop"};
  TargetApp other_, app_;
};

TEST_F(DesktopPaste, the_text_lands_at_the_caret_replacing_the_selection_and_the_clipboard_comes_back) {
  auto run = paste("héllo 🎤");
  ASSERT_TRUE(run.error.empty()) << run.error;
  ASSERT_TRUE(run.confirmation.has_value());
  EXPECT_EQ(run.confirmation->outcome, PasteOutcome::Applied);
  EXPECT_EQ(run.confirmation->target_app, "Zarn_target");
  EXPECT_EQ(app_.get("entry").text, "one héllo 🎤 three");
  // Read back as the readers see it, in UTF-16 units: the caret after the emoji.
  EXPECT_EQ(text_.get_focused_text(), "one héllo 🎤 three");
  EXPECT_EQ(text_.get_text_before_cursor(), "one héllo 🎤");
  std::this_thread::sleep_for(1300ms);
  EXPECT_EQ(clipboard_text(), "what the user had");
}

TEST_F(DesktopPaste, a_read_only_field_is_a_confident_failure_and_the_transcript_stays_on_the_clipboard) {
  zarn::testing::LogCapture log;
  ASSERT_EQ(app_.command("editable entry 0"), "ok");
  auto run = paste("not for here");
  ASSERT_TRUE(run.confirmation.has_value()) << run.error;
  EXPECT_EQ(run.confirmation->outcome, PasteOutcome::ConfidentFailure);
  EXPECT_EQ(app_.get("entry").text, "one two three");
  // Three probes and the late one at 900 ms.
  EXPECT_GE(run.keystroke_to_verdict, 850ms);
  EXPECT_EQ(log.matching("probes=4").size(), 1u);
  std::this_thread::sleep_for(1300ms);
  EXPECT_EQ(clipboard_text(), "not for here");
}

TEST_F(DesktopPaste, another_application_coming_to_the_front_during_the_retries_is_seen) {
  zarn::testing::LogCapture log;
  ASSERT_EQ(app_.command("editable entry 0"), "ok");
  auto run = paste("not for here", EnterMode::Off, [&] {
    // Between the first probe (150 ms) and the first retry (400 ms).
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(other_.command("present"), "ok");
  });
  ASSERT_TRUE(run.confirmation.has_value()) << run.error;
  EXPECT_EQ(run.confirmation->outcome, PasteOutcome::ConfidentFailure);
  EXPECT_EQ(run.confirmation->target_app, "Zarn_target");
  EXPECT_EQ(
      log.matching("[clipboard] paste retry probe saw a different frontmost app; keeping the failure verdict")
          .size(),
      1u);
  // No second retry and no late probe.
  EXPECT_EQ(log.matching("probes=2").size(), 1u);
  EXPECT_LT(run.keystroke_to_verdict, 850ms);
}

TEST_F(DesktopPaste, a_clipboard_changed_by_someone_else_during_the_paste_is_not_overwritten) {
  zarn::testing::LogCapture log;
  auto run = paste("ours", EnterMode::Off, [&] { ASSERT_EQ(other_.command("copy someone else's"), "ok"); });
  ASSERT_TRUE(run.confirmation.has_value()) << run.error;
  EXPECT_EQ(run.confirmation->outcome, PasteOutcome::Applied);
  std::this_thread::sleep_for(1300ms);
  EXPECT_EQ(clipboard_text(), "someone else's");
  EXPECT_EQ(log.matching("[clipboard] Skip restore because clipboard changed after auto-paste").size(), 1u);
}

TEST_F(DesktopPaste, enter_mode_presses_return_after_the_text_has_landed) {
  auto run = paste("sent", EnterMode::On);
  ASSERT_TRUE(run.confirmation.has_value()) << run.error;
  EXPECT_EQ(run.confirmation->outcome, PasteOutcome::Applied);
  // Return came after the paste had landed, so the entry activated with the pasted text.
  EXPECT_EQ(app_.next_event(2s), "activate one sent three");
}

TEST_F(DesktopPaste, each_kind_of_snapshot_is_restored_as_it_was) {
  platform::pasteboard::Image image{std::vector<std::uint8_t>(8 * 4 * 4, 0x80), 8, 4};
  struct Case {
    const char* name;
    std::function<void()> set;
    ClipboardSnapshot expected;
  };
  const Case cases[] = {
      {"files", [&] { ASSERT_TRUE(pasteboard_.write_files({"/tmp/a.txt", "/tmp/b c.txt"})); },
       Files{{"/tmp/a.txt", "/tmp/b c.txt"}}},
      {"image", [&] { ASSERT_TRUE(pasteboard_.write_image(image)); }, image},
      {"text", [&] { ASSERT_TRUE(pasteboard_.write_text("plain 🎤")); }, Text{"plain 🎤"}},
      {"empty", [&] { ASSERT_TRUE(pasteboard_.clear()); }, Empty{}},
  };
  for (const auto& c : cases) {
    c.set();
    auto snapshot = clipboard_.capture_snapshot();
    EXPECT_EQ(snapshot, c.expected) << c.name;
    ASSERT_TRUE(pasteboard_.write_text("transcript"));
    ASSERT_TRUE(clipboard_.restore_snapshot(snapshot)) << c.name;
    EXPECT_EQ(clipboard_.capture_snapshot(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace zarn::clipboard
