// The AT-SPI element layer against a real GTK application on a private desktop.

#include "platform/accessibility/atspi_accessibility.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/ax_stack.hpp"

namespace zarn::platform::accessibility {
namespace {

using namespace std::chrono_literals;
using testing::AxStack;
using testing::TargetApp;

// Starts a target application for each test and gives access to the element layer. Calls on
// elements go through on_thread(), which runs them on the layer's own thread. The lambdas return 0
// because on_thread() stores a value, and they use EXPECT with an early return, as the fatal
// assertions need a function returning void. In most tests, commands first put the application in
// a known state, then focused() fetches the element to examine.
class AtspiLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    ZARN_REQUIRE_AX_STACK(stack_);
    ASSERT_EQ(app_.start("zarn_target", "Target window"), std::nullopt);
  }
  void TearDown() override { app_.stop(); }

  // Runs `fn` on the layer's thread and returns its value.
  template <class F>
  auto on_thread(F fn) {
    std::optional<decltype(fn())> out;
    // Blocks until fn has run, so its references to the test's locals stay valid.
    stack_.thread().run_and_wait([&] { out.emplace(fn()); });
    return std::move(*out);
  }

  AccessibilityApi& api() { return stack_.api(); }

  Copied copy(const Element& e, std::string_view name) { return api().copy_attribute_value(e, name); }

  // Returns null when the application gives no focused element, so callers check before use.
  // Application and element each get the 500 ms limit; the test of the blocked loop depends on the
  // one set on the element.
  ElementRef focused() {
    auto app = api().create_application(app_.pid());
    api().set_messaging_timeout(*app, 500ms);
    auto c = copy(*app, "AXFocusedUIElement");
    EXPECT_EQ(c.error, AXError::Success);

    if (!c.value) return nullptr;
    auto e = std::move(std::get<ElementRef>(*c.value));
    api().set_messaging_timeout(*e, 500ms);
    return e;
  }

  template <class T>
  static T value_of(const Copied& c) {
    EXPECT_EQ(c.error, AXError::Success);
    EXPECT_TRUE(c.value.has_value());
    // An absent or differently typed value gives T{}, so the remaining checks still run instead of
    // ending in an exception.
    if (!c.value || !std::holds_alternative<T>(*c.value)) return T{};
    return std::get<T>(*c.value);
  }

  AxStack& stack_ = AxStack::get();
  TargetApp app_;
};

TEST_F(AtspiLayer, the_focused_entry_reads_back_its_text_and_selection_in_utf16_units) {
  // "a😀 héllo": the emoji is one code point and two UTF-16 units.
  ASSERT_EQ(app_.command("set entry a😀 héllo"), "ok");
  ASSERT_EQ(app_.command("focus entry"), "ok");
  // The command counts code points from start to end, while the layer answers start and length in
  // UTF-16 units: 1 to 3 covers the emoji and the blank, which is start 1, length 3.
  ASSERT_EQ(app_.command("select entry 1 3"), "ok");
  on_thread([&] {
    auto e = focused();
    EXPECT_TRUE(e);
    if (!e) return 0;
    EXPECT_EQ(value_of<std::string>(copy(*e, "AXRole")), "AXTextField");
    EXPECT_EQ(value_of<std::string>(copy(*e, "AXValue")), "a😀 héllo");
    EXPECT_EQ(value_of<std::int64_t>(copy(*e, "AXNumberOfCharacters")), 9);
    EXPECT_EQ(value_of<Range>(copy(*e, "AXSelectedTextRange")), (Range{1, 3}));
    EXPECT_EQ(value_of<std::string>(copy(*e, "AXSelectedText")), "😀 ");
    auto string_for = [&](Range r) {
      return api().copy_parameterized_attribute_value(*e, "AXStringForRange", r);
    };
    EXPECT_EQ(value_of<std::string>(string_for({0, 3})), "a😀");
    // The letter a is unit 0, the emoji 1 and 2, the blank 3, so héllo starts at 4.
    EXPECT_EQ(value_of<std::string>(string_for({4, 5})), "héllo");
    // A boundary inside the pair leaves the half character out.
    EXPECT_EQ(value_of<std::string>(string_for({1, 1})), "");
    // Starts on the emoji's second half, which is dropped, and keeps the blank.
    EXPECT_EQ(value_of<std::string>(string_for({2, 2})), " ");
    // 5 + 5 ends at 10, past the 9 units of the text; the range is refused rather than shortened.
    EXPECT_EQ(string_for({5, 5}).error, AXError::IllegalArgument);
    EXPECT_EQ(string_for({-1, 2}).error, AXError::IllegalArgument);
    EXPECT_EQ(api().copy_parameterized_attribute_value(*e, "AXStringForRange", std::string("x")).error,
              AXError::IllegalArgument);
    auto bounds =
        value_of<Rect>(api().copy_parameterized_attribute_value(*e, "AXBoundsForRange", Range{4, 5}));
    EXPECT_GT(bounds.width, 0);
    EXPECT_GT(bounds.height, 0);
    auto frame = value_of<Rect>(copy(*e, "AXFrame"));
    EXPECT_GE(bounds.x, frame.x);
    EXPECT_LE(bounds.x + bounds.width, frame.x + frame.width);
    EXPECT_EQ(copy(*e, "AXNoSuchAttribute").error, AXError::AttributeUnsupported);
    EXPECT_EQ(api().pid(*e), app_.pid());
    return 0;
  });
}

// Two emoji lie before the caret, so code point 2 becomes unit 4. Having no selection is still a
// successful answer with length 0, not an error.
TEST_F(AtspiLayer, a_caret_without_selection_is_an_empty_range_at_the_caret) {
  ASSERT_EQ(app_.command("set entry 🎤🎤 ab"), "ok");
  ASSERT_EQ(app_.command("focus entry"), "ok");
  ASSERT_EQ(app_.command("select entry 2 2"), "ok");
  on_thread([&] {
    auto e = focused();
    if (!e) return 0;
    EXPECT_EQ(value_of<Range>(copy(*e, "AXSelectedTextRange")), (Range{4, 0}));
    EXPECT_EQ(value_of<std::string>(copy(*e, "AXSelectedText")), "");
    return 0;
  });
}

TEST_F(AtspiLayer, roles_tell_text_areas_secure_fields_and_buttons_apart) {
  struct Case {
    const char* widget;
    const char* role;
    std::optional<std::string> subrole;
  };
  for (const Case& c :
       {Case{"view", "AXTextArea", std::nullopt}, Case{"password", "AXTextField", "AXSecureTextField"},
        Case{"button", "AXButton", std::nullopt}}) {
    ASSERT_EQ(app_.command(std::string("focus ") + c.widget), "ok");
    on_thread([&] {
      auto e = focused();
      if (!e) return 0;
      EXPECT_EQ(value_of<std::string>(copy(*e, "AXRole")), c.role) << c.widget;
      auto subrole = copy(*e, "AXSubrole");
      if (c.subrole) {
        EXPECT_EQ(value_of<std::string>(subrole), *c.subrole) << c.widget;
      } else {
        // NoValue means the attribute is known but empty here, as opposed to AttributeUnsupported,
        // which an unknown name gives.
        EXPECT_EQ(subrole.error, AXError::NoValue) << c.widget;
      }
      return 0;
    });
  }
}

// Turning off editing changes the role and withdraws the selection attribute altogether, while the
// text stays readable.
TEST_F(AtspiLayer, a_read_only_field_is_static_text_without_a_caret_to_type_at) {
  ASSERT_EQ(app_.command("set entry fixed text"), "ok");
  ASSERT_EQ(app_.command("editable entry 0"), "ok");
  ASSERT_EQ(app_.command("focus entry"), "ok");
  on_thread([&] {
    auto e = focused();
    if (!e) return 0;
    EXPECT_EQ(value_of<std::string>(copy(*e, "AXRole")), "AXStaticText");
    EXPECT_EQ(copy(*e, "AXSelectedTextRange").error, AXError::AttributeUnsupported);
    EXPECT_EQ(value_of<std::string>(copy(*e, "AXValue")), "fixed text");
    return 0;
  });
}

TEST_F(AtspiLayer, the_multi_line_view_counts_lines_and_astral_characters_in_utf16) {
  // The backslash and n are sent as two characters, which keeps the command on one line; the view
  // reads back a real line break.
  ASSERT_EQ(app_.command("set view first line\\nsecond 🎤 line"), "ok");
  ASSERT_EQ(app_.command("focus view"), "ok");
  ASSERT_EQ(app_.command("select view 12 20"), "ok");
  on_thread([&] {
    auto e = focused();
    if (!e) return 0;
    EXPECT_EQ(value_of<std::string>(copy(*e, "AXValue")), "first line\nsecond 🎤 line");
    // The line break is unit 10 and the second line starts at 11, so 12 is its second letter. The
    // eight code points from 12 up to 20 include one emoji, giving 9 units.
    EXPECT_EQ(value_of<Range>(copy(*e, "AXSelectedTextRange")), (Range{12, 9}));
    EXPECT_EQ(value_of<std::string>(copy(*e, "AXSelectedText")), "econd 🎤 ");
    EXPECT_EQ(value_of<std::int64_t>(copy(*e, "AXNumberOfCharacters")), 25);
    return 0;
  });
}

// Walks from the system-wide element to the application and on to its window, stopping at the
// first step without a value, since the next one needs it.
TEST_F(AtspiLayer, the_system_wide_element_names_the_frontmost_application_and_its_window) {
  on_thread([&] {
    auto system = api().create_system_wide();
    auto app = copy(*system, "AXFocusedApplication");
    EXPECT_EQ(app.error, AXError::Success);
    if (!app.value) return 0;
    auto& app_element = std::get<ElementRef>(*app.value);
    EXPECT_EQ(api().pid(*app_element), app_.pid());
    EXPECT_EQ(value_of<std::string>(copy(*app_element, "AXTitle")), "zarn_target");
    auto window = copy(*app_element, "AXFocusedWindow");
    EXPECT_EQ(window.error, AXError::Success);
    if (!window.value) return 0;
    auto& w = std::get<ElementRef>(*window.value);
    EXPECT_EQ(value_of<std::string>(copy(*w, "AXRole")), "AXWindow");
    EXPECT_EQ(value_of<std::string>(copy(*w, "AXTitle")), "Target window");
    auto kids = copy(*app_element, "AXChildren");
    EXPECT_EQ(kids.error, AXError::Success);
    // One element twice is the same identity; its retained copy too.
    auto again = copy(*app_element, "AXFocusedWindow");
    if (again.value) EXPECT_EQ(std::get<ElementRef>(*again.value)->identity(), w->identity());
    EXPECT_EQ(w->retain()->identity(), w->identity());
    return 0;
  });
}

TEST_F(AtspiLayer, an_application_whose_loop_is_blocked_answers_cannot_complete_within_the_time_out) {
  ASSERT_EQ(app_.command("focus entry"), "ok");
  on_thread([&] {
    auto e = focused();
    if (!e) return 0;
    // The element has to be fetched before this, while the application still answers. The block
    // must outlast the three reads below, about 1.6 s with the pause.
    app_.write_line("block 4000");
    std::this_thread::sleep_for(100ms);
    for (const char* attribute : {"AXValue", "AXSelectedTextRange", "AXRole"}) {
      auto start = std::chrono::steady_clock::now();
      auto c = copy(*e, attribute);
      auto elapsed = std::chrono::steady_clock::now() - start;
      EXPECT_EQ(c.error, AXError::CannotComplete) << attribute;
      // The lower bound shows that the call used up its 500 ms limit instead of failing at once,
      // the upper one that it did not wait for the block to end.
      EXPECT_GE(elapsed, 450ms) << attribute;
      EXPECT_LT(elapsed, 1100ms) << attribute;
    }
    return 0;
  });
}

TEST_F(AtspiLayer, every_call_is_answered_while_the_windows_loop_runs_beside_the_layers_thread) {
  // This process's GTK loop turns the default GLib context the whole time.
  ASSERT_EQ(app_.command("set view some text"), "ok");
  ASSERT_EQ(app_.command("focus view"), "ok");
  on_thread([&] {
    // Repeated because a clash between the two loops would depend on timing, and a single pass
    // could miss it.
    for (int i = 0; i < 60; ++i) {
      auto e = focused();
      if (!e) return 0;
      auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(value_of<std::string>(copy(*e, "AXValue")), "some text") << i;
      // Below the 500 ms limit, so a call that had to wait it out fails here.
      EXPECT_LT(std::chrono::steady_clock::now() - start, 400ms) << i;
      std::this_thread::sleep_for(10ms);
    }
    return 0;
  });
}

TEST_F(AtspiLayer, an_element_of_an_application_that_ended_is_no_longer_valid) {
  ASSERT_EQ(app_.command("focus entry"), "ok");
  on_thread([&] {
    auto e = focused();
    if (!e) return 0;
    // TearDown stops the application again, so stop() has to accept a second call.
    app_.stop();
    std::this_thread::sleep_for(200ms);
    auto start = std::chrono::steady_clock::now();
    auto c = copy(*e, "AXValue");
    EXPECT_EQ(c.error, AXError::InvalidUIElement);
    // An ended application is recognised quickly, not by waiting out the 500 ms limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);
    // pid() is asked after the stop, so this element is created for a process that no longer runs.
    auto app = api().create_application(app_.pid());
    EXPECT_EQ(copy(*app, "AXTitle").error, AXError::InvalidUIElement);
    // Its interfaces can no longer be asked for either: gone, not without the interface.
    for (const char* attribute : {"AXFrame", "AXURL", "AXSelectedText"})
      EXPECT_EQ(copy(*app, attribute).error, AXError::InvalidUIElement) << attribute;
    return 0;
  });
}

TEST_F(AtspiLayer, an_observer_reports_focus_value_and_selection_changes_of_its_application_only) {
  // Shared with the observer's callback, which may run on another thread, so seen is touched under
  // mu. Being declared before the observer, these are destroyed after it, and its references stay
  // valid while it exists.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> seen;
  std::unique_ptr<Observer> observer;
  on_thread([&] {
    auto created = api().create_observer(app_.pid(), [&](std::string_view n) {
      std::lock_guard lock(mu);
      seen.emplace_back(n);
      cv.notify_all();
    });
    EXPECT_TRUE(created.has_value());
    if (!created) return 0;
    observer = std::move(*created);
    auto app = api().create_application(app_.pid());
    for (auto n : {"AXFocusedUIElementChanged", "AXSelectedTextChanged", "AXValueChanged"})
      EXPECT_EQ(observer->add_notification(*app, n), AXError::Success);
    EXPECT_EQ(observer->add_notification(*app, "AXNoSuchNotification"), AXError::NotificationUnsupported);
    EXPECT_TRUE(observer->schedule_on_main_loop());
    return 0;
  });
  ASSERT_TRUE(observer);
  auto wait_for = [&](const std::string& name) {
    std::unique_lock lock(mu);
    // The predicate is tested before waiting too, so a notification that came early counts. seen
    // is kept between the steps, so names from earlier steps count as well.
    return cv.wait_for(lock, 3s, [&] { return std::find(seen.begin(), seen.end(), name) != seen.end(); });
  };
  ASSERT_EQ(app_.command("focus view"), "ok");
  EXPECT_TRUE(wait_for("AXFocusedUIElementChanged"));
  ASSERT_EQ(app_.command("set view typed"), "ok");
  EXPECT_TRUE(wait_for("AXValueChanged"));
  ASSERT_EQ(app_.command("select view 1 3"), "ok");
  EXPECT_TRUE(wait_for("AXSelectedTextChanged"));

  // A second application's changes are not this observer's.
  TargetApp other;
  ASSERT_EQ(other.start("zarn_other", "Other window"), std::nullopt);
  {
    std::lock_guard lock(mu);
    // Forgets what the first application caused, or its AXValueChanged would be found below.
    seen.clear();
  }
  ASSERT_EQ(other.command("set entry elsewhere"), "ok");
  // An absence cannot be waited for, so this gives a stray notification time to arrive.
  std::this_thread::sleep_for(300ms);
  {
    std::lock_guard lock(mu);
    EXPECT_TRUE(std::find(seen.begin(), seen.end(), "AXValueChanged") == seen.end());
  }
  other.stop();
  on_thread([&] {
    // Ends the observer on the thread that created it, before the locals its callback uses go
    // away.
    observer.reset();
    return 0;
  });
}

}  // namespace
}  // namespace zarn::platform::accessibility
