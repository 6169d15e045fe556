/*
 * Checks how raw events, given as type numbers, key codes and flag words, turn into named events,
 * modifier lists and keys. Results are mostly compared as text made by the describe helpers, so a
 * failure prints both sides in readable form. The conversions are called directly with plain
 * values, so the tests share no state and can run in any order.
 */
#include "platform/event_tap/conversions.hpp"

#include <gtest/gtest.h>

#include <set>

#include "platform/event_tap/tap_describe.hpp"

namespace zarn::platform::event_tap {
namespace {

using testing::describe;

// Gives "none" for an event that converts to nothing, so one text column in the table can hold
// either outcome.
std::string converted(std::uint32_t type, std::uint16_t code = 0, std::uint64_t word = 0) {
  auto e = convert(RawEvent{.type = type, .keycode = code, .flags = word});
  return e ? describe(*e) : "none";
}

struct Case {
  const char* name;
  std::uint32_t type;
  std::uint16_t code;
  std::uint64_t flags;
  const char* event;
};

TEST(Conversions, each_event_type_and_flags_change_converts_as_the_table_says) {
  using namespace flags;
  // For a modifier key, type 12 says only that the flags changed; the key code names the key and
  // the flags decide between down and up. If either side's own bit is set, the key's own bit
  // decides: code 56 with only the right shift bit is the left shift going up. With the generic
  // mask alone, the key named by the code counts as down.
  const Case cases[] = {
      {"left down", 1, 0, 0, "button-down left"},
      {"left up", 2, 0, 0, "button-up left"},
      {"right down", 3, 0, 0, "button-down right"},
      {"right up", 4, 0, 0, "button-up right"},
      {"other down is middle", 25, 0, 0, "button-down middle"},
      {"other up is middle", 26, 0, 0, "button-up middle"},
      {"key down", 10, 40, 0, "down KeyK"},
      {"key up of forward delete", 11, 117, 0, "up Delete"},
      {"the delete key is backspace", 10, 51, 0, "down Backspace"},
      {"keypad enter", 10, 76, 0, "down KpReturn"},
      {"mouse moved is not requested", 5, 0, 0, "none"},
      {"caps lock gives nothing", 12, 57, 0x10000, "none"},
      {"function gives nothing", 12, 63, 0x800000, "none"},
      {"a letter's code as flags change gives nothing", 12, 0, kShift, "none"},
      {"left shift with its own bit", 12, 56, kShiftLeft | kShift, "down ShiftLeft"},
      // Both shifts were down; the left one went up while the right bit stays.
      {"left shift released, right still held", 12, 56, kShiftRight | kShift, "up ShiftLeft"},
      {"generic mask only, right code", 12, 60, kShift, "down ShiftRight"},
      {"no bit at all is up", 12, 59, 0, "up ControlLeft"},
      {"right control", 12, 62, kControlRight | kControl, "down ControlRight"},
      {"right option is AltGr", 12, 61, kOptionRight | kOption, "down AltGr"},
      {"right command", 12, 54, kCommandRight | kCommand, "down MetaRight"},
      {"left command up while right held", 12, 55, kCommandRight | kCommand, "up MetaLeft"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(converted(c.type, c.code, c.flags), c.event) << c.name;
  }
  // The two deltas differ in size and sign, so swapping the axes would show.
  auto scroll = convert(RawEvent{.type = 22, .axis1_delta = -3, .axis2_delta = 7});
  ASSERT_TRUE(scroll);
  EXPECT_EQ(describe(*scroll), "scroll 7,-3");  // deltaX is axis 2, deltaY axis 1
}

TEST(Conversions, modifier_list_in_family_order_with_the_left_key_as_fallback) {
  using namespace flags;
  EXPECT_EQ(describe(modifiers_from_flags(0)), "[]");
  // The generic mask comes along with the side bit and must not add the left key as well.
  EXPECT_EQ(describe(modifiers_from_flags(kShiftRight | kShift)), "[ShiftRight]");
  EXPECT_EQ(describe(modifiers_from_flags(kShift)), "[ShiftLeft]");
  // Shift and command have only their generic masks and fall back to the left key, while option
  // has its right bit and gives AltGr alone. The order is that of the families, not of the flags
  // in the expression.
  EXPECT_EQ(describe(modifiers_from_flags(kShift | kCommand | kOptionRight)), "[AltGr, MetaLeft, ShiftLeft]");
  // Caps lock and function are never reported.
  EXPECT_EQ(describe(modifiers_from_flags(0x10000 | 0x800000)), "[]");
  const std::uint64_t all = kControlLeft | kControlRight | kOptionLeft | kOptionRight | kCommandLeft |
                            kCommandRight | kShiftLeft | kShiftRight;
  // Eight side bits give eight entries, exactly the list's capacity; the four generic masks add
  // nothing once a side is known.
  auto full = modifiers_from_flags(all | kControl | kOption | kCommand | kShift);
  EXPECT_EQ(full.size(), ModifierList::kCapacity);
  EXPECT_EQ(describe(full),
            "[ControlLeft, ControlRight, Alt, AltGr, MetaLeft, MetaRight, ShiftLeft, ShiftRight]");
}

TEST(Conversions, key_codes_without_a_name_are_unknown_keys_told_apart_by_code) {
  // These codes must stay in step with the key table: naming one of them there makes this check
  // fail.
  for (std::uint16_t code : {52, 64, 66, 68, 70,  72,  73,  74,  77,  79,  80,  81,
                             90, 93, 94, 95, 102, 104, 106, 108, 110, 112, 127, 200}) {
    EXPECT_EQ(key_from_code(code), TapKey::unknown(code)) << code;
  }
  EXPECT_NE(key_from_code(52), key_from_code(200));
  EXPECT_EQ(key_name(key_from_code(200)), "Unknown(200)");
  // Every other code up to 126 has a name of its own: no two codes share a key.
  std::set<std::string> names;
  // The set drops duplicates, so 127 names for codes 0 to 126 prove that none is shared. Unnamed
  // codes count too, since their text carries the code.
  for (std::uint16_t code = 0; code <= 126; ++code) names.insert(key_name(key_from_code(code)));
  EXPECT_EQ(names.size(), 127u);
  // Uniqueness would still hold if two names were swapped, so a few codes are pinned to their
  // names.
  EXPECT_EQ(key_name(key_from_code(0)), "KeyA");
  EXPECT_EQ(key_name(key_from_code(126)), "UpArrow");
  EXPECT_EQ(key_name(key_from_code(10)), "IntlBackslash");
  EXPECT_EQ(key_name(key_from_code(113)), "F15");
}

}  // namespace
}  // namespace zarn::platform::event_tap
