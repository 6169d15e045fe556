/*
 * Checks how X11 property replies are decoded into text, raw bytes, cardinals and a window's
 * instance and class, without needing an X server. PropertyReply lays a reply out in memory, words
 * packs 32-bit values for it, and the tests pass the resulting pointer to the x11 readers. Wrong
 * formats, unset properties and null replies are expected to give empty results. The last test
 * instead tries to open a display.
 */
#include "platform/x11/x11.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace zarn::platform;

namespace {

// A GetProperty reply as it comes off the wire: the fixed part, then the value.
struct PropertyReply {
  std::vector<std::uint8_t> bytes;

  PropertyReply(xcb_atom_t type, std::uint8_t format, std::string_view value) {
    bytes.resize(sizeof(xcb_get_property_reply_t) + value.size());
    auto* r = reinterpret_cast<xcb_get_property_reply_t*>(bytes.data());
    r->response_type = 1;
    r->type = type;
    r->format = format;
    // Counts items, not bytes: 12 bytes at format 32 give 12 / (32 / 8) = 3. Format 0 marks an
    // unset property and would divide by zero.
    r->value_len = format == 0 ? 0 : static_cast<std::uint32_t>(value.size() / (format / 8));
    // Counts four-byte units rounded up, so the 6 bytes of "Editor" give (6 + 3) / 4 = 2.
    r->length = static_cast<std::uint32_t>((value.size() + 3) / 4);
    std::memcpy(bytes.data() + sizeof(xcb_get_property_reply_t), value.data(), value.size());
  }
  // Points into bytes, so the reply must outlive its use; a temporary lasts to the end of the full
  // expression, which covers the calls below.
  const xcb_get_property_reply_t* get() const {
    return reinterpret_cast<const xcb_get_property_reply_t*>(bytes.data());
  }
};

std::string words(std::initializer_list<std::uint32_t> values) {
  std::string out;
  for (const std::uint32_t v : values) out.append(reinterpret_cast<const char*>(&v), sizeof v);
  return out;
}

}  // namespace

TEST(X11Replies, text_is_an_eight_bit_value_up_to_its_first_zero_byte) {
  struct Case {
    const char* name;
    PropertyReply reply;
    std::string text;
  };
  // The explicit length 10 keeps the zero byte and the junk after it, which a plain literal would
  // lose. 0x41414141 would read as "AAAA" if the format were ignored.
  const Case cases[] = {
      {"plain", {XCB_ATOM_STRING, 8, "Editor"}, "Editor"},
      {"ended by a zero byte", {XCB_ATOM_STRING, 8, std::string_view("Notes\0junk", 10)}, "Notes"},
      {"unset property", {XCB_ATOM_NONE, 0, ""}, ""},
      {"thirty-two-bit value", {XCB_ATOM_CARDINAL, 32, words({0x41414141})}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(x11::text_of(c.reply.get()), c.text);
  }
  EXPECT_EQ(x11::text_of(nullptr), "");
  // The raw bytes keep what follows a zero byte.
  PropertyReply resources(XCB_ATOM_STRING, 8, std::string_view("a\0b", 3));
  EXPECT_EQ(x11::bytes_of(resources.get(), 8), std::string("a\0b", 3));
  EXPECT_FALSE(x11::bytes_of(resources.get(), 32));
}

TEST(X11Replies, cardinals_are_the_thirty_two_bit_values_in_order) {
  EXPECT_EQ(x11::cardinals_of(PropertyReply(XCB_ATOM_WINDOW, 32, words({7, 0x400001, 9})).get()),
            (std::vector<std::uint32_t>{7, 0x400001, 9}));
  // Four bytes would make one whole 32-bit value, so the empty list comes from the format and not
  // from the size.
  EXPECT_TRUE(x11::cardinals_of(PropertyReply(XCB_ATOM_STRING, 8, "abcd").get()).empty());
  EXPECT_TRUE(x11::cardinals_of(PropertyReply(XCB_ATOM_NONE, 0, "").get()).empty());
  // A set property with no values: an empty list of windows (a desktop whose last client went).
  EXPECT_TRUE(x11::cardinals_of(PropertyReply(XCB_ATOM_WINDOW, 32, words({})).get()).empty());
  EXPECT_TRUE(x11::cardinals_of(nullptr).empty());
}

TEST(X11Replies, wm_class_splits_instance_and_class_at_their_zero_bytes) {
  struct Case {
    const char* name;
    std::string_view value;
    std::string instance, window_class;
  };
  const Case cases[] = {
      {"both ended", std::string_view("navigator\0Firefox\0", 18), "navigator", "Firefox"},
      {"class not ended", std::string_view("term\0XTerm", 10), "term", "XTerm"},
      {"instance only", "lonely", "lonely", ""},
      {"empty instance", std::string_view("\0Cls\0", 5), "", "Cls"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = x11::wm_class_of(PropertyReply(XCB_ATOM_STRING, 8, c.value).get());
    EXPECT_EQ(got.instance, c.instance);
    EXPECT_EQ(got.window_class, c.window_class);
  }
  auto wrong = x11::wm_class_of(PropertyReply(XCB_ATOM_CARDINAL, 32, words({1})).get());
  EXPECT_EQ(wrong.instance, "");
  EXPECT_EQ(wrong.window_class, "");
}

TEST(X11Connection, a_display_that_is_not_there_is_a_clear_error) {
  auto x = x11::Connection::open(":4093");
  ASSERT_FALSE(x);
  EXPECT_EQ(x.error(), "Cannot open the X display");
}
