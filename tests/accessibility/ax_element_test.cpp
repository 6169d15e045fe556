// The typed readers over the scripted element layer: the error kinds and their texts, type
// checks, children, the geometry readers and the thread call.

#include "accessibility/ax_element.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "accessibility/main_thread.hpp"
#include "platform/accessibility/simulated_accessibility.hpp"

namespace zarn::accessibility {
namespace {

using namespace std::chrono_literals;
using ax::AXError;
using Sim = ax::SimulatedAccessibility;
using Kind = AXErrorKind::Kind;

// One application with pid 42 and one bare element, over a simulated layer with its own
// accessibility thread. A test scripts attribute answers on node_, then reads them through an
// AXElement inside on_thread.
class TypedReaders : public ::testing::Test {
 protected:
  // The result is dereferenced and moved out, so fn must return a value; that is why the test
  // bodies end with "return 0".
  template <class F>
  auto on_thread(F fn) {
    auto r = on_main_thread(thread_, std::move(fn));
    EXPECT_TRUE(r.has_value());
    return std::move(*r);
  }
  // Makes the node the application's focused element and reads it back, so the AXElement comes out
  // of a real attribute read. That read has to succeed, so call this before scripting a delay or
  // taking the trust away.
  AXElement element(Sim::NodeId id) {
    sim_.set(app_, "AXFocusedUIElement", Sim::ok(Sim::NodeRef{id}));
    auto e = AXElement::application(sim_, 42).element_attr("AXFocusedUIElement");
    EXPECT_TRUE(e.has_value());
    return std::move(*e);
  }

  // Declared before sim_, which takes it in its constructor; app_ and node_ are in turn created
  // from sim_. The order of these four members matters.
  ax::AccessibilityThread thread_;
  Sim sim_{thread_};
  Sim::NodeId app_ = sim_.application(42);
  Sim::NodeId node_ = sim_.add_element(42);
};

TEST(AXErrorKindText, every_kind_has_its_fixed_text_and_unnamed_codes_keep_their_number) {
  struct Case {
    AXError code;
    const char* text;
  };
  const Case cases[] = {
      {AXError::APIDisabled, "Accessibility API disabled - grant permission in System Settings"},
      {AXError::InvalidUIElement, "UI element no longer exists"},
      {AXError::AttributeUnsupported, "Attribute not supported by this element"},
      {AXError::NoValue, "Attribute has no value"},
      {AXError::CannotComplete, "System cannot complete request"},
      {AXError::IllegalArgument, "AXError code -25201"},
      {AXError::ParameterizedAttributeUnsupported, "AXError code -25213"},
  };
  for (const auto& c : cases) EXPECT_EQ(AXErrorKind::from_code(c.code).text(), c.text);
  // A type mismatch stems from the reader's own check and not from a code of the layer, so it is
  // built from the kind directly.
  EXPECT_EQ(AXErrorKind(Kind::TypeMismatch).text(), "Unexpected type returned");
  EXPECT_EQ(AXErrorKind::from_code(AXError::IllegalArgument), AXErrorKind::other(-25201));
}

TEST_F(TypedReaders, each_reader_checks_the_type_it_expects) {
  sim_.set(node_, "AXRole", Sim::ok(std::string("AXTextField")));
  sim_.set(node_, "AXNumber", Sim::ok(std::int64_t{7}));
  sim_.set(node_, "AXWhole", Sim::ok(3.0));
  sim_.set(node_, "AXFraction", Sim::ok(2.5));
  sim_.set(node_, "AXSelectedTextRange", Sim::ok(ax::Range{2, 3}));
  sim_.set(node_, "AXEmpty", Sim::ok(std::string()));
  // Success without a value differs from the empty string of AXEmpty: this one reads as NoValue,
  // the other as a valid "".
  sim_.set(node_, "AXNone", Sim::Answer{AXError::Success, std::nullopt});
  on_thread([&] {
    auto e = element(node_);
    EXPECT_EQ(e.string_attr("AXRole"), "AXTextField");
    EXPECT_EQ(e.string_attr("AXEmpty"), "");
    EXPECT_EQ(e.string_attr("AXNumber").error(), Kind::TypeMismatch);
    EXPECT_EQ(e.int_attr("AXNumber"), 7);
    // A floating-point 3.0 is accepted as the integer 3 because nothing is lost, unlike 2.5 below.
    EXPECT_EQ(e.int_attr("AXWhole"), 3);
    // A floating-point value without an exact integer form is the wrong type.
    EXPECT_EQ(e.int_attr("AXFraction").error(), Kind::TypeMismatch);
    EXPECT_EQ(e.int_attr("AXRole").error(), Kind::TypeMismatch);
    EXPECT_EQ(e.range_attr("AXSelectedTextRange"), (ax::Range{2, 3}));
    EXPECT_EQ(e.range_attr("AXRole").error(), Kind::TypeMismatch);
    EXPECT_EQ(e.element_attr("AXRole").error(), Kind::TypeMismatch);
    // Supported but currently empty: the call succeeds without a value.
    EXPECT_EQ(e.string_attr("AXNone").error(), Kind::NoValue);
    EXPECT_EQ(e.string_attr("AXUnknown").error(), Kind::AttributeUnsupported);
    return 0;
  });
}

// Codes with a kind of their own map to it, and the rest keep their number, so the code of AXOdd
// can still be read from the error and its text.
TEST_F(TypedReaders, failures_of_the_call_become_their_kinds) {
  sim_.set(node_, "AXGone", Sim::error(AXError::InvalidUIElement));
  sim_.set(node_, "AXOdd", Sim::error(AXError::IllegalArgument));
  sim_.set(node_, "AXBusy", Sim::error(AXError::CannotComplete));
  on_thread([&] {
    auto e = element(node_);
    EXPECT_EQ(e.string_attr("AXGone").error(), Kind::InvalidElement);
    EXPECT_EQ(e.string_attr("AXOdd").error(), AXErrorKind::other(-25201));
    EXPECT_EQ(e.string_attr("AXOdd").error().text(), "AXError code -25201");
    EXPECT_EQ(e.string_attr("AXBusy").error(), Kind::CannotComplete);
    return 0;
  });
  sim_.set_trusted(false);
  on_thread([&] {
    // Reads from the application element directly, since element() needs a successful read and
    // none succeeds without trust.
    EXPECT_EQ(AXElement::application(sim_, 42).string_attr("AXTitle").error(), Kind::ApiDisabled);
    return 0;
  });
}

TEST_F(TypedReaders, children_keep_their_order_and_no_value_is_an_empty_list) {
  auto a = sim_.add_element(42), b = sim_.add_element(42), c = sim_.add_element(42);
  sim_.set_children(node_, {a, b, c});
  sim_.set(a, "AXRole", Sim::ok(std::string("AXWindow")));
  // The middle child cannot tell its role. It must be left out of the role search without failing
  // it, so two of the three children count as windows, while children() still lists all three.
  sim_.set(b, "AXRole", Sim::error(AXError::CannotComplete));
  sim_.set(c, "AXRole", Sim::ok(std::string("AXWindow")));
  auto leaf = sim_.add_element(42);
  sim_.set(leaf, "AXChildren", Sim::Answer{AXError::Success, std::nullopt});
  auto odd = sim_.add_element(42);
  sim_.set(odd, "AXChildren", Sim::ok(std::string("not a list")));
  on_thread([&] {
    auto kids = element(node_).children();
    EXPECT_TRUE(kids.has_value());
    // An ASSERT would leave with a plain return, which does not compile in a lambda returning int,
    // so the list is guarded by hand.
    if (kids) {
      EXPECT_EQ(kids->size(), 3u);
      EXPECT_EQ((*kids)[1].identity(), "sim:" + std::to_string(b));
    }
    auto windows = element(node_).children_with_role("AXWindow");
    EXPECT_EQ(windows->size(), 2u);
    EXPECT_EQ(element(leaf).children()->size(), 0u);
    EXPECT_EQ(element(odd).children().error(), Kind::TypeMismatch);
    return 0;
  });
  // Windows that all fail to report a role: none.
  sim_.set(a, "AXRole", Sim::error(AXError::CannotComplete));
  sim_.set(c, "AXRole", Sim::error(AXError::CannotComplete));
  on_thread([&] {
    EXPECT_TRUE(element(node_).children_with_role("AXWindow")->empty());
    return 0;
  });
}

// Callers get just two outcomes: the element cannot be asked at all, or it answers but has no such
// value. A timed-out call and a missing permission count as the first, an unsupported attribute as
// the second.
TEST_F(TypedReaders, the_geometry_readers_tell_a_dead_element_from_a_missing_value) {
  struct Case {
    AXError code;
    AXGeometryError expected;
  };
  const Case cases[] = {
      {AXError::InvalidUIElement, AXGeometryError::ElementUnavailable},
      {AXError::CannotComplete, AXGeometryError::ElementUnavailable},
      {AXError::APIDisabled, AXGeometryError::ElementUnavailable},
      {AXError::ParameterizedAttributeUnsupported, AXGeometryError::ValueUnavailable},
      {AXError::NoValue, AXGeometryError::ValueUnavailable},
  };
  for (const auto& c : cases) {
    // The same code is fed to the parameterized read and to the plain one, because both must
    // translate it alike.
    sim_.set_parameterized(node_, "AXBoundsForRange", [c](const ax::Value&) { return Sim::error(c.code); });
    sim_.set(node_, "AXFrame", Sim::error(c.code));
    on_thread([&] {
      auto e = element(node_);
      EXPECT_EQ(e.bounds_for_range(0, 1).error(), c.expected) << static_cast<int>(c.code);
      EXPECT_EQ(e.rect_attr("AXFrame").error(), c.expected) << static_cast<int>(c.code);
      return 0;
    });
  }
  // A value of the wrong type comes from a living element, so it counts as a missing value.
  sim_.set(node_, "AXFrame", Sim::ok(std::string("not a rect")));
  // The reply carries the question: location becomes x and length becomes width. Asking for (4, 2)
  // must give {4, 0, 2, 10}, which shows that the two numbers arrive unswapped.
  sim_.set_parameterized(node_, "AXBoundsForRange", [](const ax::Value& p) {
    auto r = std::get<ax::Range>(p);
    return Sim::ok(ax::Rect{double(r.location), 0, double(r.length), 10});
  });
  on_thread([&] {
    auto e = element(node_);
    EXPECT_EQ(e.rect_attr("AXFrame").error(), AXGeometryError::ValueUnavailable);
    EXPECT_EQ(e.bounds_for_range(4, 2), (ax::Rect{4, 0, 2, 10}));
    return 0;
  });
}

TEST_F(TypedReaders, every_element_gets_the_half_second_time_out) {
  sim_.set(node_, "AXValue", Sim::ok(std::string("late")));
  on_thread([&] {
    auto e = element(node_);
    // Set only after element() has done its own read, which would otherwise time out too. The
    // answer would take 2 s, so a failure between 450 ms and 1 s shows that the half-second limit
    // ended the call; the 50 ms below it leave room for timer tolerance.
    sim_.set_response_delay(42, 2s);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(e.string_attr("AXValue").error(), Kind::CannotComplete);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, 450ms);
    EXPECT_LT(elapsed, 1s);
    return 0;
  });
}

// The outer call hands its work to the accessibility thread and waits for the result, so ran_on
// can be read afterwards without a lock. The nested call gives 41, and 41 + 1 is the 42 expected
// below. A function without a result must work as well.
TEST(MainThreadCall, runs_inline_on_its_thread_and_queues_from_others) {
  ax::AccessibilityThread thread;
  std::thread::id ran_on;
  auto value = on_main_thread(thread, [&] {
    ran_on = std::this_thread::get_id();
    // Nested: already there, so it runs inline instead of waiting on itself.
    return *on_main_thread(thread, [] { return 41; }) + 1;
  });
  EXPECT_EQ(value, 42);
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_TRUE(on_main_thread(thread, [] {}).has_value());
}

}  // namespace
}  // namespace zarn::accessibility
