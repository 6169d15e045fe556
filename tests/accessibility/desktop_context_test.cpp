// The text around the caret, the frontmost application and the browser context read from real
// applications on a private desktop: a GTK window and a WebKit page.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "accessibility/app_context.hpp"
#include "accessibility/edit_probes.hpp"
#include "accessibility/main_thread.hpp"
#include "accessibility/text_context.hpp"
#include "support/ax_stack.hpp"

namespace zarn::accessibility {
namespace {

using namespace std::chrono_literals;
using zarn::testing::AxStack;
using zarn::testing::TargetApp;

class DesktopContext : public ::testing::Test {
 protected:
  void SetUp() override { ZARN_REQUIRE_AX_STACK(stack_); }
  void TearDown() override { app_.stop(); }

  AxStack& stack_ = AxStack::get();
  AppContextReader apps_{stack_.api(), stack_.workspace()};
  TextContextReader text_{apps_};
  TargetApp app_;
};

TEST_F(DesktopContext, the_text_around_the_caret_of_an_entry_reads_back_exactly) {
  ASSERT_EQ(app_.start("zarn_target", "Target window"), std::nullopt);
  ASSERT_EQ(app_.command("set entry héllo 🎤 wörld"), "ok");
  ASSERT_EQ(app_.command("focus entry"), "ok");
  // Characters 6..7: the microphone, two UTF-16 units.
  ASSERT_EQ(app_.command("select entry 6 7"), "ok");
  EXPECT_EQ(text_.get_selected_text(), "🎤");
  EXPECT_EQ(text_.get_text_before_cursor(), "héllo ");
  EXPECT_EQ(text_.get_text_after_cursor(), " wörld");
  EXPECT_EQ(text_.get_focused_text(), "héllo 🎤 wörld");
  auto snapshot = on_main_thread(stack_.thread(), [&] { return text_.capture_text_context(); });
  EXPECT_EQ(snapshot, (TextContext{"héllo ", " wörld", "🎤", "héllo 🎤 wörld"}));
}

TEST_F(DesktopContext, the_text_around_the_caret_of_a_multi_line_view_spans_its_lines) {
  ASSERT_EQ(app_.start("zarn_target", "Target window"), std::nullopt);
  ASSERT_EQ(app_.command("set view first 🎤 line\\nsecond line"), "ok");
  ASSERT_EQ(app_.command("focus view"), "ok");
  ASSERT_EQ(app_.command("select view 16 16"), "ok");
  EXPECT_EQ(text_.get_text_before_cursor(), "first 🎤 line\nsec");
  EXPECT_EQ(text_.get_text_after_cursor(), "ond line");
  EXPECT_EQ(text_.get_selected_text(), "");
  EXPECT_TRUE(
      on_main_thread(stack_.thread(), [&] { return text_.focused_element_accepts_text_impl(); }).value());
}

TEST_F(DesktopContext, a_button_takes_no_text_and_a_password_field_is_secure_and_left_out) {
  ASSERT_EQ(app_.start("zarn_target", "Target window"), std::nullopt);
  ASSERT_EQ(app_.command("set password hunter2"), "ok");
  ASSERT_EQ(app_.command("select password 3 5"), "ok");
  ASSERT_EQ(app_.command("focus button"), "ok");
  EXPECT_FALSE(
      on_main_thread(stack_.thread(), [&] { return text_.focused_element_accepts_text_impl(); }).value());
  ASSERT_EQ(app_.command("focus password"), "ok");
  auto secure = on_main_thread(stack_.thread(), [&]() -> AxResult<bool> {
    auto element = TRY(text_.get_focused_element());
    return text_.is_secure_text_field(element);
  });
  ASSERT_TRUE(secure->has_value()) << secure->error().text();
  EXPECT_TRUE(**secure);
  auto snapshot = on_main_thread(stack_.thread(), [&] { return text_.capture_text_context(); });
  EXPECT_EQ(snapshot, TextContext{});
}

// A paste into a large document: the snapshot keeps its windows and value limit, and the text
// before the caret arrives within the pre-paste budget, so the verdict can still compare it.
TEST_F(DesktopContext, a_large_document_is_read_in_bounded_parts_within_the_pre_paste_budget) {
  constexpr auto kPrePasteBudget = 300ms;
  ASSERT_EQ(app_.start("zarn_target", "Target window"), std::nullopt);
  EditProbes probes{apps_, text_};
  for (const int megabytes : {1, 4}) {
    SCOPED_TRACE(std::to_string(megabytes) + " MB");
    const int bytes = megabytes * 1024 * 1024;
    ASSERT_EQ(app_.command("fill view " + std::to_string(bytes)), "ok");
    ASSERT_EQ(app_.command("focus view"), "ok");
    const int caret = bytes / 2;
    ASSERT_EQ(app_.command("select view " + std::to_string(caret) + " " + std::to_string(caret)), "ok");

    auto snapshot = on_main_thread(stack_.thread(), [&] { return text_.capture_text_context(); });
    ASSERT_TRUE(snapshot);
    ASSERT_TRUE(snapshot->before_cursor && snapshot->after_cursor);
    EXPECT_EQ(snapshot->before_cursor->size(), static_cast<std::size_t>(kWindowLimit));
    EXPECT_EQ(snapshot->after_cursor->size(), static_cast<std::size_t>(kWindowLimit));
    ASSERT_TRUE(snapshot->focused_text);
    EXPECT_EQ(snapshot->focused_text->size(), kValueLimit);
    EXPECT_TRUE(snapshot->focused_text->starts_with("line 0 of the document\nline 1 of"));

    auto before = probes.capture_text_before_cursor_async().receive_for(kPrePasteBudget);
    ASSERT_TRUE(before) << "the text before the caret missed the pre-paste budget";
    ASSERT_TRUE(*before);
    EXPECT_EQ(**before, *snapshot->before_cursor);
  }
}

TEST_F(DesktopContext, the_frontmost_application_is_named_by_the_tree_and_known_by_its_window_class) {
  ASSERT_EQ(app_.start("zarn_target", "Target window"), std::nullopt);
  EXPECT_EQ(apps_.get_frontmost_app(), (AppInfo{"zarn_target", "Zarn_target", app_.pid()}));
  // Another application comes to the front.
  TargetApp other;
  ASSERT_EQ(other.start("zarn_other", "Other window"), std::nullopt);
  EXPECT_EQ(apps_.get_frontmost_app(), (AppInfo{"zarn_other", "Zarn_other", other.pid()}));
  other.stop();
}

TEST_F(DesktopContext, a_window_without_web_content_gives_its_title) {
  ASSERT_EQ(app_.start("zarn_target", "Target window"), std::nullopt);
  EXPECT_EQ(apps_.get_browser_context(), (BrowserContext{"", "Target window", {}}));
}

TEST_F(DesktopContext, a_web_page_gives_its_address_title_text_and_the_caret_of_its_focused_input) {
  ASSERT_EQ(app_.start_web(), std::nullopt);
  // The page's process builds its accessibility tree on first demand; wait until it answers.
  for (int i = 0; i < 40 && !text_.get_text_before_cursor(); ++i) std::this_thread::sleep_for(250ms);
  auto context = apps_.get_browser_context();
  ASSERT_TRUE(context.has_value()) << context.error();
  EXPECT_EQ(context->url, "https://example.test/page?q=1");
  EXPECT_EQ(context->title, "Web target");
  auto has = [&](const std::string& t) {
    return std::find(context->page_text.begin(), context->page_text.end(), t) != context->page_text.end();
  };
  EXPECT_TRUE(has("Heading here"));
  EXPECT_TRUE(has("Some paragraph text."));
  // The input lives in the page's own process; its selection is 2..5.
  EXPECT_EQ(text_.get_selected_text(), "b h");
  EXPECT_EQ(text_.get_text_before_cursor(), "we");
  EXPECT_EQ(text_.get_text_after_cursor(), "éllo 🎤 text");
  EXPECT_EQ(apps_.get_frontmost_app()->pid, app_.pid());
}

TEST_F(DesktopContext, a_chromium_page_gives_its_address_title_and_the_caret_of_its_focused_input) {
  if (!zarn::testing::BrowserPage::available()) GTEST_SKIP() << "no chromium on this machine";
  zarn::testing::BrowserPage browser;
  ASSERT_EQ(
      browser.start(stack_.desktop().base() / "chromium",
                    "<!doctype html><html><head><meta charset=utf-8><title>Chromium target</title></head>"
                    "<body><h1>Heading here</h1><p>Some paragraph text.</p>"
                    "<input value='we b héllo 🎤' autofocus onfocus='this.setSelectionRange(2,5)'>"
                    "</body></html>"),
      std::nullopt);
  // The browser registers on the bus and builds the page's tree once it has loaded; the input's
  // selection is 2..5.
  std::optional<BrowserContext> context;
  for (int i = 0; i < 120; ++i) {
    auto c = apps_.get_browser_context();
    if (c && !c->url.empty() && c->title.find("Chromium target") != std::string::npos &&
        text_.get_selected_text() == " b ") {
      context = std::move(*c);
      break;
    }
    std::this_thread::sleep_for(250ms);
  }
  ASSERT_TRUE(context.has_value()) << "the page never showed its address, title and selection";
  EXPECT_EQ(context->url, browser.url());
  EXPECT_EQ(context->title, "Chromium target - Chromium");
  auto has = [&](const std::string& t) {
    return std::find(context->page_text.begin(), context->page_text.end(), t) != context->page_text.end();
  };
  EXPECT_TRUE(has("Heading here"));
  // The page's input holds the focus, not the browser's hidden background pages.
  EXPECT_EQ(text_.get_text_before_cursor(), "we");
  EXPECT_EQ(text_.get_text_after_cursor(), "héllo 🎤");
  browser.stop();
}

TEST_F(DesktopContext, a_blocked_application_makes_the_readers_answer_cannot_complete_in_bounded_time) {
  ASSERT_EQ(app_.start("zarn_target", "Target window"), std::nullopt);
  ASSERT_EQ(app_.command("focus entry"), "ok");
  app_.write_line("block 5000");
  ASSERT_EQ(app_.next_event(2s), "ok");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(text_.get_text_before_cursor(), std::unexpected(std::string("System cannot complete request")));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

}  // namespace
}  // namespace zarn::accessibility
