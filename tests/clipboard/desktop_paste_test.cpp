// Pastes into a real GTK application on a private desktop: the text lands at the caret, the
// verdict is read back from the field, and the user's clipboard comes back unless someone
// changed it meanwhile.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "accessibility/edit_probes.hpp"
#include "clipboard/clipboard.hpp"
#include "clipboard/paste_flow.hpp"
#include "clipboard/remote_paste.hpp"
#include "platform/keystrokes/xtest_keystrokes.hpp"
#include "platform/pasteboard/gtk_pasteboard.hpp"
#include "support/ax_stack.hpp"
#include "support/log_capture.hpp"

namespace zarn::clipboard {
namespace {

using namespace std::chrono_literals;
using zarn::testing::AxStack;
using zarn::testing::TargetApp;

namespace ax = platform::accessibility;

// The desktop's accessibility layer, which can bring another application to the front just
// before a probe that comes after a pause, so that the retry sees it however loaded the machine
// is: every probe starts by asking for the system-wide element.
class FrontSwitchingApi : public ax::AccessibilityApi {
 public:
  explicit FrontSwitchingApi(ax::AccessibilityApi& inner) : inner_(inner) {}

  void switch_before_next_probe(std::function<void()> bring_forward) {
    std::lock_guard lock(mu_);
    bring_forward_ = std::move(bring_forward);
    last_probe_.reset();
  }

  // Runs `before` ahead of the very next probe, whatever came before it.
  void hold_next_probe(std::function<void()> before) {
    std::lock_guard lock(mu_);
    hold_ = std::move(before);
  }

  ax::ElementRef create_system_wide() override {
    std::function<void()> bring_forward;
    {
      std::lock_guard lock(mu_);
      const auto now = std::chrono::steady_clock::now();
      if (hold_) {
        bring_forward = std::exchange(hold_, nullptr);
      } else if (bring_forward_ && last_probe_ && now - *last_probe_ > std::chrono::milliseconds(150)) {
        bring_forward = std::exchange(bring_forward_, nullptr);
      }
      last_probe_ = now;
    }
    if (bring_forward) bring_forward();
    return inner_.create_system_wide();
  }

  runtime::MainLoop& main_loop() override { return inner_.main_loop(); }
  void post_after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    inner_.post_after(delay, std::move(fn));
  }
  ax::ElementRef create_application(std::int32_t pid) override { return inner_.create_application(pid); }
  ax::AXError set_messaging_timeout(ax::Element& element, std::chrono::milliseconds timeout) override {
    return inner_.set_messaging_timeout(element, timeout);
  }
  ax::Copied copy_attribute_value(const ax::Element& element, std::string_view attribute) override {
    return inner_.copy_attribute_value(element, attribute);
  }
  ax::Copied copy_parameterized_attribute_value(const ax::Element& element, std::string_view attribute,
                                                const ax::Value& parameter) override {
    return inner_.copy_parameterized_attribute_value(element, attribute, parameter);
  }
  ax::AXError set_attribute_value(const ax::Element& element, std::string_view attribute,
                                  const ax::Value& value) override {
    return inner_.set_attribute_value(element, attribute, value);
  }
  std::expected<std::int32_t, ax::AXError> pid(const ax::Element& element) override {
    return inner_.pid(element);
  }
  bool is_process_trusted(ax::Prompt prompt) override { return inner_.is_process_trusted(prompt); }
  std::expected<std::unique_ptr<ax::Observer>, ax::AXError> create_observer(
      std::int32_t pid, ax::ObserverCallback callback) override {
    return inner_.create_observer(pid, std::move(callback));
  }

 private:
  ax::AccessibilityApi& inner_;
  std::mutex mu_;
  std::function<void()> bring_forward_;
  std::function<void()> hold_;
  std::optional<std::chrono::steady_clock::time_point> last_probe_;
};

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

  Result<RemotePasteResult> send(const std::string& text, AutoPaste auto_paste,
                                 EnterMode mode = EnterMode::Off) {
    return paste_remote_text(clipboard_, pasteboard_, window_, text, auto_paste, mode);
  }
  static constexpr RemotePasteResult kApplied{RemotePasteStatus::Applied};
  static constexpr RemotePasteResult kClipboardOnly{RemotePasteStatus::ClipboardOnly};

  std::optional<std::string> clipboard_text() {
    auto t = pasteboard_.read_text();
    return t ? std::optional<std::string>(*t) : std::nullopt;
  }

  AxStack& stack_ = AxStack::get();
  FrontSwitchingApi api_{stack_.api()};
  accessibility::AppContextReader apps_{api_, stack_.workspace()};
  accessibility::TextContextReader text_{apps_};
  accessibility::EditProbes probes_{apps_, text_};
  accessibility::PasteWindow window_{runtime::system_clock()};
  platform::pasteboard::GtkPasteboard pasteboard_{stack_.gtk()};
  platform::keystrokes::XTestKeystrokes keys_;
  Clipboard clipboard_{pasteboard_, keys_, stack_.gtk(), probes_, "ai.zarn.desktop", runtime::system_clock()};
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
  ASSERT_TRUE(clipboard_.wait_for_confirmations(5s));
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
  ASSERT_TRUE(clipboard_.wait_for_confirmations(5s));
  EXPECT_EQ(clipboard_text(), "not for here");
}

TEST_F(DesktopPaste, another_application_coming_to_the_front_during_the_retries_is_seen) {
  zarn::testing::LogCapture log;
  ASSERT_EQ(app_.command("editable entry 0"), "ok");
  auto run = paste("not for here", EnterMode::Off, [&] {
    // Between the first probe (150 ms) and the first retry (400 ms): the retry starts once the
    // desktop has the other application in front.
    api_.switch_before_next_probe([&] {
      ASSERT_EQ(other_.command("present"), "ok");
      accessibility::AppContextReader front{stack_.api(), stack_.workspace()};
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      while (std::chrono::steady_clock::now() < deadline) {
        if (auto app = front.get_frontmost_app_impl(); app && app->bundle_id != "Zarn_target") return;
        std::this_thread::sleep_for(10ms);
      }
      ADD_FAILURE() << "the other application never came to the front";
    });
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
}

TEST_F(DesktopPaste, a_clipboard_changed_by_someone_else_during_the_paste_is_not_overwritten) {
  zarn::testing::LogCapture log;
  auto run = paste("ours", EnterMode::Off, [&] { ASSERT_EQ(other_.command("copy someone else's"), "ok"); });
  ASSERT_TRUE(run.confirmation.has_value()) << run.error;
  EXPECT_EQ(run.confirmation->outcome, PasteOutcome::Applied);
  ASSERT_TRUE(clipboard_.wait_for_confirmations(5s));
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

TEST_F(DesktopPaste, a_remote_text_lands_in_the_field_and_the_clipboard_comes_back_after_it) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(send("from the phone", AutoPaste::On), kApplied);
  EXPECT_EQ(text_.get_focused_text(), "one from the phone three");
  // The user's clipboard comes back no earlier than 1200 ms after the paste.
  EXPECT_EQ(clipboard_text(), "from the phone");
  std::this_thread::sleep_until(start + 2500ms);
  EXPECT_EQ(clipboard_text(), "what the user had");
}

TEST_F(DesktopPaste, a_remote_text_in_enter_mode_is_in_the_field_when_return_activates_it) {
  EXPECT_EQ(send("sent", AutoPaste::On, EnterMode::On), kApplied);
  EXPECT_EQ(app_.next_event(2s), "activate one sent three");
}

TEST_F(DesktopPaste, a_remote_text_without_a_paste_or_a_field_stays_on_the_clipboard) {
  EXPECT_EQ(send("for later", AutoPaste::Off), kClipboardOnly);
  EXPECT_EQ(clipboard_text(), "for later");
  EXPECT_EQ(app_.get("entry").text, "one two three");

  ASSERT_EQ(app_.command("focus button"), "ok");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(send("no field", AutoPaste::On), kClipboardOnly);
  // After the retries and the late probe.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 850ms);
  ASSERT_TRUE(clipboard_.wait_for_confirmations(5s));
  EXPECT_EQ(clipboard_text(), "no field");
  EXPECT_EQ(app_.get("entry").text, "one two three");
}

TEST_F(DesktopPaste, a_remote_text_lands_in_a_webkit_page_input) {
  TargetApp web;
  ASSERT_EQ(web.start_web(), std::nullopt);
  // The page's process builds its accessibility tree on first demand; its selection is 2..5.
  for (int i = 0; i < 40 && text_.get_selected_text() != "b h"; ++i) std::this_thread::sleep_for(250ms);
  ASSERT_EQ(text_.get_selected_text(), "b h");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(send("X", AutoPaste::On), kApplied);
  // The renderer may apply the paste after the verdict's probe: read until it has.
  auto field = text_.get_focused_text();
  for (int i = 0; i < 40 && field != "weXéllo 🎤 text"; ++i) {
    std::this_thread::sleep_for(50ms);
    field = text_.get_focused_text();
  }
  EXPECT_EQ(field.value_or("unreadable"), "weXéllo 🎤 text");
  std::this_thread::sleep_until(start + 2500ms);
  EXPECT_EQ(clipboard_text(), "what the user had");
  web.stop();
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

TEST_F(DesktopPaste, a_paste_into_a_chromium_page_lands_in_its_input_and_is_applied) {
  if (!zarn::testing::BrowserPage::available()) GTEST_SKIP() << "no chromium on this machine";
  zarn::testing::BrowserPage browser;
  ASSERT_EQ(browser.start(stack_.desktop().base() / "chromium",
                          "<!doctype html><html><head><meta charset=utf-8><title>Page</title></head><body>"
                          "<input value='alpha beta gamma' autofocus onfocus='this.setSelectionRange(6,10)'>"
                          "</body></html>"),
            std::nullopt);
  bool ready = false;
  for (int i = 0; i < 120 && !ready; ++i) {
    ready = text_.get_selected_text() == "beta";
    if (!ready) std::this_thread::sleep_for(250ms);
  }
  ASSERT_TRUE(ready) << "the page's input never showed its selection";
  // The verdict is one probe 150 ms after the keystroke, and a loaded machine's renderer may
  // apply the paste later than that (the flow then rightly answers ambiguous). The probe waits
  // until the page has the text, so the verdict is read from a page that applied the paste.
  auto run = paste("héllo 🎤", EnterMode::Off, [&] {
    api_.hold_next_probe([&] {
      accessibility::AppContextReader front{stack_.api(), stack_.workspace()};
      accessibility::TextContextReader page{front};
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (page.get_focused_text() != "alpha héllo 🎤 gamma" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    });
  });
  ASSERT_TRUE(run.confirmation.has_value()) << run.error;
  EXPECT_EQ(run.confirmation->outcome, PasteOutcome::Applied);
  EXPECT_EQ(run.confirmation->target_app, "Chromium");
  EXPECT_EQ(text_.get_focused_text(), "alpha héllo 🎤 gamma");
  EXPECT_EQ(text_.get_text_before_cursor(), "alpha héllo 🎤");
  ASSERT_TRUE(clipboard_.wait_for_confirmations(5s));
  EXPECT_EQ(clipboard_text(), "what the user had");
  browser.stop();
}

}  // namespace
}  // namespace zarn::clipboard
