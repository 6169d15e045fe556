// The text around the caret over the scripted layer: the window and value limits, the selection
// fallbacks and what each reader answers when a read fails.

#include "accessibility/text_context.hpp"

#include <gtest/gtest.h>

#include "accessibility/sim_fixture.hpp"

namespace zarn::accessibility {
namespace {

using platform::accessibility::AXError;
using platform::accessibility::Range;
using testing::kPid;
using testing::Sim;
using TextAround = testing::SimDesktop;

// n ASCII letters, cycling so every position is recognisable.
std::string letters(std::size_t n, std::size_t offset = 0) {
  std::string s;
  // The offset makes a slice easy to write down: letters(5'000, 15'000) equals the last 5,000
  // letters of letters(20'000).
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('a' + (i + offset) % 26);
  return s;
}

TEST_F(TextAround, the_windows_before_and_after_the_caret_hold_their_limits) {
  struct Case {
    const char* name;
    std::size_t length;
    Range selection;
    std::string before, after;
  };
  // Each window holds at most 10,240 units. With the caret at 15,000 the first one starts at
  // 15,000 - 10,240 = 4,760, while the 5,000 units after it fit whole. A selection of {25, 50}
  // would end at 75, past the 30 units there are, and gives an empty second window.
  const Case cases[] = {
      {"caret at 0", 20, {0, 0}, "", letters(20)},
      {"caret at 15000", 20'000, {15'000, 0}, letters(10'240, 4'760), letters(5'000, 15'000)},
      {"selection to the end", 30, {10, 20}, letters(10), ""},
      {"selection end past the count", 30, {25, 50}, letters(25), ""},
      {"30000 units after", 30'010, {10, 0}, letters(10), letters(10'240, 10)},
  };
  for (const auto& c : cases) {
    // Each case adds a new element and moves the focus to it, so nothing carries over from the
    // case before.
    focused_text(letters(c.length), c.selection);
    on_thread([&] {
      EXPECT_EQ(text_.get_text_before_cursor_impl(), c.before) << c.name;
      EXPECT_EQ(text_.get_text_after_cursor_impl(), c.after) << c.name;
      // The snapshot must cut the same windows as the two single readers, so both are held to the
      // same expectations.
      auto snapshot = text_.capture_text_context();
      EXPECT_EQ(snapshot.before_cursor, c.before) << c.name;
      EXPECT_EQ(snapshot.after_cursor, c.after) << c.name;
      return 0;
    });
  }
}

TEST_F(TextAround, windows_count_utf16_units_so_astral_characters_take_two) {
  // "🎤" is two units; the caret after "ab🎤" stands at 4.
  focused_text("ab🎤cd🎤", {4, 0});
  on_thread([&] {
    EXPECT_EQ(text_.get_text_before_cursor_impl(), "ab🎤");
    EXPECT_EQ(text_.get_text_after_cursor_impl(), "cd🎤");
    return 0;
  });
}

TEST(ValueLimit, the_value_is_cut_at_a_character_boundary_within_the_limit) {
  EXPECT_EQ(truncate_to_char_boundary(std::string(60'000, 'x')).size(), 51'200u);
  EXPECT_EQ(truncate_to_char_boundary("short"), "short");
  // A three-byte character whose bytes are 51,199 to 51,201: cut before it.
  std::string text = std::string(51'199, 'x') + "€" + "tail";
  auto cut = truncate_to_char_boundary(text);
  EXPECT_EQ(cut, std::string(51'199, 'x'));
  // Here the character fills bytes 51,197 to 51,199 and ends exactly at the limit, so it is kept.
  std::string exact = std::string(51'197, 'x') + "€" + "tail";
  EXPECT_EQ(truncate_to_char_boundary(exact).size(), 51'200u);
}

TEST_F(TextAround, the_value_reader_and_the_snapshot_apply_the_value_limit) {
  focused_text(std::string(51'199, 'x') + "€€", {0, 0});
  on_thread([&] {
    EXPECT_EQ(text_.get_focused_text_impl()->size(), 51'199u);
    EXPECT_EQ(text_.capture_text_context().focused_text->size(), 51'199u);
    return 0;
  });
}

TEST_F(TextAround, an_empty_selected_text_with_a_selected_range_is_read_through_the_range) {
  auto node = focused_text("hello world", {6, 5});
  // The attribute says nothing is selected while the range {6, 5} still covers "world".
  sim_.set(node, "AXSelectedText", Sim::ok(std::string()));
  on_thread([&] {
    auto element = text_.get_focused_element();
    EXPECT_EQ(text_.read_selected_text(*element), "world");
    // Only read_selected_text falls back to the range. The snapshot and get_selected_text() report
    // the empty attribute as it stands.
    EXPECT_EQ(text_.capture_text_context().selected_text, "");
    return 0;
  });
  EXPECT_EQ(text_.get_selected_text(), "");
}

TEST_F(TextAround, an_unreadable_range_leaves_both_windows_out_of_the_snapshot_only) {
  auto node = focused_text("hello", {1, 1});
  // Only the range breaks. The selected text and the value are attributes of their own, so the
  // snapshot still has "e" and "hello".
  sim_.set(node, "AXSelectedTextRange", Sim::error(AXError::CannotComplete));
  on_thread([&] {
    auto snapshot = text_.capture_text_context();
    EXPECT_EQ(snapshot.selected_text, "e");
    EXPECT_EQ(snapshot.focused_text, "hello");
    EXPECT_FALSE(snapshot.before_cursor);
    EXPECT_FALSE(snapshot.after_cursor);
    return 0;
  });
  // Asked for directly, the reader returns the error that the snapshot turns into an absent field.
  EXPECT_EQ(text_.get_text_before_cursor(), std::unexpected(std::string("System cannot complete request")));
}

TEST_F(TextAround, without_a_focused_element_every_reader_fails_and_the_snapshot_is_empty) {
  sim_.set(app_, "AXFocusedUIElement", Sim::error(AXError::NoValue));
  on_thread([&] {
    EXPECT_EQ(text_.capture_text_context(), TextContext{});
    EXPECT_FALSE(text_.focused_element_accepts_text_impl());
    return 0;
  });
  // The public readers are called from the test's own thread, unlike the _impl ones, which run
  // inside on_thread.
  for (auto r : {text_.get_focused_text(), text_.get_selected_text(), text_.get_text_before_cursor(),
                 text_.get_text_after_cursor()})
    EXPECT_EQ(r, std::unexpected(std::string("Attribute has no value")));
}

TEST_F(TextAround, a_frontmost_application_that_cannot_be_read_falls_back_to_the_system_wide_focus) {
  focused_text("via the application", {0, 0});
  auto other = sim_.add_element(kPid);
  sim_.set_text(other, "system wide", {0, 0});
  sim_.set(Sim::kSystemWide, "AXFocusedApplication", Sim::error(AXError::CannotComplete));
  sim_.set(Sim::kSystemWide, "AXFocusedUIElement", Sim::ok(Sim::NodeRef{other}));
  // Together with the failing AXFocusedApplication this leaves no way to find the application in
  // front, and that is what opens the system-wide path.
  workspace_.set_frontmost(0);
  on_thread([&] {
    EXPECT_EQ(text_.get_focused_text_impl(), "system wide");
    return 0;
  });
  // While the application can be read, its own focused element counts, with no second try.
  workspace_.set_frontmost(kPid);
  // The system-wide focus still points at the other element, so the answer below shows which of
  // the two is preferred.
  sim_.set(Sim::kSystemWide, "AXFocusedApplication", Sim::ok(Sim::NodeRef{app_}));
  on_thread([&] {
    EXPECT_EQ(text_.get_focused_text_impl(), "via the application");
    return 0;
  });
  // The application is found but its focused element cannot be read. The error is returned even
  // though the system-wide element would still answer.
  sim_.set(app_, "AXFocusedUIElement", Sim::error(AXError::CannotComplete));
  on_thread([&] {
    EXPECT_EQ(text_.get_focused_text_impl().error(), AXErrorKind::Kind::CannotComplete);
    return 0;
  });
}

TEST_F(TextAround, text_is_accepted_by_text_roles_and_by_anything_with_a_selected_range) {
  struct Case {
    const char* role;
    bool has_range;
    bool accepts;
  };
  // A text role is enough without a range, and a range is enough without a text role. Only the
  // button without a range has neither.
  const Case cases[] = {
      {"AXTextArea", false, true}, {"AXSearchField", false, true}, {"AXComboBox", false, true},
      {"AXButton", false, false},  {"AXButton", true, true},       {"AXGroup", true, true},
  };
  for (const auto& c : cases) {
    auto node = focused_text("x", {0, 0}, c.role);
    // focused_text() gives the element a selected range, so the cases without one have to take it
    // away.
    if (!c.has_range) sim_.set(node, "AXSelectedTextRange", Sim::error(AXError::AttributeUnsupported));
    on_thread([&] {
      EXPECT_EQ(text_.focused_element_accepts_text_impl(), c.accepts) << c.role << " " << c.has_range;
      return 0;
    });
  }
}

TEST_F(TextAround, a_secure_text_field_is_known_by_its_subrole) {
  auto node = focused_text("secret", {0, 0});
  on_thread([&] {
    // Without a subrole the field counts as ordinary, although its role is the same as that of the
    // secure one below.
    EXPECT_FALSE(text_.is_secure_text_field(*text_.get_focused_element()));
    return 0;
  });
  sim_.set(node, "AXSubrole", Sim::ok(std::string("AXSecureTextField")));
  on_thread([&] {
    EXPECT_TRUE(text_.is_secure_text_field(*text_.get_focused_element()));
    // Nothing of it reaches the snapshot, not even how long it is.
    EXPECT_EQ(text_.capture_text_context(), TextContext{});
    return 0;
  });
}

}  // namespace
}  // namespace zarn::accessibility
