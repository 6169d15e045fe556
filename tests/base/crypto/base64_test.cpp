#include "base/crypto/base64.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace zarn::crypto;

namespace {

// The test vectors of RFC 4648, section 10, in both alphabets.
TEST(Base64, encodes_the_standard_vectors_in_both_alphabets) {
  struct Case {
    const char* bytes;
    const char* standard;
    const char* url;
  };
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(encode_base64(c.bytes), c.standard);
    EXPECT_EQ(encode_base64url(c.bytes), c.url);
    EXPECT_EQ(decode_base64(c.standard).value(), c.bytes);
    EXPECT_EQ(decode_base64url(c.url).value(), c.bytes);
  }
}

TEST(Base64, every_byte_string_round_trips) {
  std::string bytes;
  for (int n = 0; n < 70; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(decode_base64(encode_base64(bytes)).value(), bytes);
    EXPECT_EQ(decode_base64url(encode_base64url(bytes)).value(), bytes);
    bytes.push_back(static_cast<char>(n * 37 + 11));
  }
  // Embedded NUL bytes are data like any other.
  const std::string with_nul("a\0b\0", 4);
  EXPECT_EQ(decode_base64(encode_base64(with_nul)).value(), with_nul);
}

TEST(Base64, texts_outside_the_one_canonical_form_are_refused) {
  const char* standard_refused[] = {
      "Zg",        // padding missing
      "Zg=",       // length not a multiple of four
      "Zm9v\n",    // line break
      " Zm9v",     // blank
      "Zm 9v",     // blank inside
      "Zh==",      // unused bits set: would also read as "f"
      "Z===",      // too much padding
      "Zg==Zg==",  // padding inside
      "Zm9-",      // url alphabet in the standard form
      "Zm9\xC3",   // not ASCII
  };
  for (const char* text : standard_refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(decode_base64(text));
  }
  const char* url_refused[] = {
      "Zg==",   // padding is not part of the URL-safe form
      "Z",      // a dangling character
      "Zh",     // unused bits set
      "Zm9+",   // standard alphabet
      "Zm9/",   // standard alphabet
      "Zm 9v",  // blank
  };
  for (const char* text : url_refused) {
    SCOPED_TRACE(text);
    auto r = decode_base64url(text);
    EXPECT_FALSE(r);
  }
}

TEST(Base64, a_pkce_verifier_reads_back_to_its_32_bytes) {
  // The verifier of the PKCE example exchange: 32 random bytes, 43 characters.
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  auto bytes = decode_base64url(verifier);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(bytes->size(), 32u);
  EXPECT_EQ(encode_base64url(*bytes), verifier);
}

}  // namespace
