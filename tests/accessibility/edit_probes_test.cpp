// Edit mode's reads over the scripted layer: the selection probe with its limits, skips and wake
// retry, the target verification with its budget, and the reads around a paste.

#include "accessibility/edit_probes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "accessibility/sim_fixture.hpp"
#include "base/text/utf16.hpp"
#include "support/log_capture.hpp"

namespace zarn::accessibility {
namespace {

using namespace std::chrono_literals;
using platform::accessibility::AXError;
using testing::kPid;
using testing::Sim;

constexpr const char* kOwnBundleId = "ai.zarn.desktop";
constexpr std::int32_t kOtherPid = 43;

class EditProbing : public testing::SimDesktop {
 protected:
  EditProbing() { workspace_.add({kOtherPid, "org.example.mail", "Mail", "/usr/bin/mail"}, "Inbox"); }

  // A focused field whose selection is `selected`, between two words.
  Sim::NodeId select(const std::string& selected) {
    const std::string text = "before " + selected + " after";
    return focused_text(text, {7, static_cast<std::int64_t>(zarn::text::utf16_length(selected))});
  }
  std::optional<EditSelection> probe() { return probes_.read_frontmost_selection_fresh(kOwnBundleId); }
  void bring_to_front(std::int32_t pid) {
    workspace_.set_frontmost(pid);
    sim_.set_focused_application(pid);
  }

  EditProbes probes_{apps_, text_};
};

TEST_F(EditProbing, a_selection_is_usable_from_three_trimmed_characters_up_to_twenty_thousand) {
  ::zarn::testing::LogCapture log;
  struct Case {
    const char* name;
    std::string selected;
    bool usable;
  };
  std::string astral;
  for (int i = 0; i < 20'000; ++i) astral += "🎤";
  const Case cases[] = {
      {"two letters among blanks", "  ab  ", false},
      {"three letters", "abc", true},
      {"exactly the limit", std::string(20'000, 'x'), true},
      {"one past the limit", std::string(20'001, 'x'), false},
      {"the limit in four-byte characters", astral, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    select(c.selected);
    auto got = probe();
    ASSERT_EQ(got.has_value(), c.usable);
    if (got) EXPECT_EQ(*got, (EditSelection{"com.example.editor", c.selected, kPid}));
  }
  EXPECT_EQ((EditSelection{"x", astral, 1}.char_count()), 20'000u);
  EXPECT_EQ(log.matching("[accessibility] edit selection of 20001 chars exceeds the 20000 char limit; "
                         "continuing as plain dictation")
                .size(),
            1u);
}

TEST_F(EditProbing, this_application_and_secure_fields_are_never_read) {
  ::zarn::testing::LogCapture log;
  workspace_.add({7, kOwnBundleId, "Zarn", "/usr/bin/zarn"}, "Zarn");
  bring_to_front(7);
  auto own = sim_.add_element(7);
  sim_.set_text(own, "some selected text", {0, 4});
  sim_.set(sim_.application(7), "AXFocusedUIElement", Sim::ok(Sim::NodeRef{own}));
  EXPECT_EQ(probe(), std::nullopt);
  EXPECT_EQ(log.matching("[accessibility] edit selection probe skipped: Zarn is frontmost").size(), 1u);
  bring_to_front(kPid);
  auto field = select("secret words");
  sim_.set(field, "AXSubrole", Sim::ok(std::string("AXSecureTextField")));
  EXPECT_EQ(probe(), std::nullopt);
  EXPECT_EQ(
      log.matching("[accessibility] edit selection probe skipped: focused element is a secure text field")
          .size(),
      1u);
}

TEST_F(EditProbing, a_tree_woken_by_the_first_read_is_read_again_after_200_ms) {
  ::zarn::testing::LogCapture log;
  auto field = select("wake me up");
  // The field shows up only once the tree had a moment after waking.
  const auto shown_at = std::chrono::steady_clock::now() + 100ms;
  sim_.set(app_, "AXFocusedUIElement", [field, shown_at] {
    return std::chrono::steady_clock::now() < shown_at ? Sim::error(AXError::NoValue)
                                                       : Sim::ok(Sim::NodeRef{field});
  });
  const auto start = std::chrono::steady_clock::now();
  auto got = probe();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->text, "wake me up");
  EXPECT_EQ(log.matching("[accessibility] retried the com.example.editor selection read after waking its "
                         "accessibility tree (found=true)")
                .size(),
            1u);
  // Woken once per pid: no second retry.
  sim_.set(app_, "AXFocusedUIElement", Sim::error(AXError::NoValue));
  EXPECT_EQ(probe(), std::nullopt);
  EXPECT_EQ(log.matching("found=").size(), 1u);
}

TEST_F(EditProbing, no_retry_after_a_slow_first_read_nor_when_the_front_changes_meanwhile) {
  ::zarn::testing::LogCapture log;
  sim_.set(app_, "AXFocusedUIElement", Sim::error(AXError::NoValue));
  sim_.set_response_delay(kPid, 200ms);
  EXPECT_EQ(probe(), std::nullopt);
  EXPECT_EQ(
      log.matching("[accessibility] skipping the com.example.editor wake retry: the first read already took")
          .size(),
      1u);
  sim_.set_response_delay(kPid, 0ms);
  // Mail's tree has not been woken yet; it loses the front during the pause.
  bring_to_front(kOtherPid);
  std::thread user([&] {
    std::this_thread::sleep_for(100ms);
    bring_to_front(kPid);
  });
  EXPECT_EQ(probe(), std::nullopt);
  user.join();
  EXPECT_EQ(log.matching("[accessibility] edit selection probe skipped: the frontmost app changed to "
                         "com.example.editor during the wake retry")
                .size(),
            1u);
}

TEST_F(EditProbing, the_target_is_verified_against_application_field_and_selection) {
  auto field = select("the words");
  auto selection = probe();
  ASSERT_TRUE(selection);
  struct Case {
    const char* name;
    std::function<void()> change;
    EditTargetVerification verdict;
  };
  const Case cases[] = {
      {"unchanged", [] {}, EditTargetVerification::Match},
      {"another range selected", [&] { sim_.set_text(field, "before the words after", {0, 6}); },
       EditTargetVerification::Mismatch},
      {"the field lost", [&] { sim_.set(app_, "AXFocusedUIElement", Sim::error(AXError::NoValue)); },
       EditTargetVerification::Unreadable},
      {"the field became secure",
       [&] { sim_.set(field, "AXSubrole", Sim::ok(std::string("AXSecureTextField"))); },
       EditTargetVerification::Mismatch},
      {"another application in front", [&] { bring_to_front(kOtherPid); }, EditTargetVerification::Mismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    field = select("the words");
    bring_to_front(kPid);
    c.change();
    EXPECT_EQ(probes_.verify_edit_target(*selection, 300ms), c.verdict);
  }
}

TEST_F(EditProbing, a_busy_thread_makes_the_verification_unreadable_within_its_budget) {
  ::zarn::testing::LogCapture log;
  select("the words");
  auto selection = probe();
  ASSERT_TRUE(selection);
  thread_.post([] { std::this_thread::sleep_for(1s); });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(probes_.verify_edit_target(*selection, 300ms), EditTargetVerification::Unreadable);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 800ms);
  EXPECT_EQ(log.matching("[accessibility] edit target verification exceeded its 300ms budget").size(), 1u);
}

TEST_F(EditProbing, the_reads_around_a_paste_tell_a_button_from_a_field) {
  select("words");
  auto rx = probes_.capture_text_before_cursor_async();
  EXPECT_EQ(rx.receive_for(1s), std::optional<std::optional<std::string>>("before "));
  auto button = sim_.add_element(kPid);
  sim_.set(button, "AXRole", Sim::ok(std::string("AXButton")));
  sim_.set(app_, "AXFocusedUIElement", Sim::ok(Sim::NodeRef{button}));
  auto probe = on_thread([&] { return probes_.probe_paste_target(); });
  EXPECT_EQ(probe, (PasteTargetProbe{std::nullopt, "AXButton", "com.example.editor", true, false}));
  sim_.set(app_, "AXFocusedUIElement", Sim::error(AXError::NoValue));
  sim_.set(Sim::kSystemWide, "AXFocusedUIElement", Sim::error(AXError::NoValue));
  auto none = probes_.capture_text_before_cursor_async();
  // The read ran and found nothing: a value of none, not a channel closed empty.
  EXPECT_EQ(none.receive_for(1s), std::optional<std::optional<std::string>>(std::in_place, std::nullopt));
}

}  // namespace
}  // namespace zarn::accessibility
