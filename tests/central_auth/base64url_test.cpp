/*
 * Runs decode_base64url over a table of texts, each of which either gives exact bytes or is
 * refused as a whole.
 */
#include "central_auth/base64url.hpp"

#include <gtest/gtest.h>

namespace zarn::central_auth {
namespace {

struct Case {
  std::string text;
  // Empty text decodes to an empty string, which differs from the nullopt of a refusal.
  std::optional<std::string> decoded;
};

class Base64Url : public ::testing::TestWithParam<Case> {};

TEST_P(Base64Url, decodes_only_canonical_unpadded_text) {
  EXPECT_EQ(decode_base64url(GetParam().text), GetParam().decoded) << GetParam().text;
}

// In Zg the g is 100000: two bits complete the byte and the four left over are zero. In Zh the h
// is 100001, so a one is left over and the text is refused. A fifth character, as in Zm9vY, brings
// six bits, too few for a byte.
INSTANTIATE_TEST_SUITE_P(Cases, Base64Url,
                         ::testing::Values(Case{"", ""}, Case{"Zg", "f"}, Case{"Zm8", "fo"},
                                           Case{"Zm9v", "foo"}, Case{"Zm9vYg", "foob"},
                                           // The URL-safe letters, where standard base64 has "+" and "/".
                                           Case{"-_8", "\xfb\xff"}, Case{"Zg==", std::nullopt},  // padding
                                           Case{"Zm8=", std::nullopt},                           // padding
                                           Case{"+/8", std::nullopt},    // standard alphabet
                                           Case{"Zh", std::nullopt},     // non-zero trailing bits
                                           Case{"Zm9", std::nullopt},    // non-zero trailing bits
                                           Case{"Zm9vY", std::nullopt},  // a lone sextet
                                           Case{"Zm 9v", std::nullopt}));

}  // namespace
}  // namespace zarn::central_auth
