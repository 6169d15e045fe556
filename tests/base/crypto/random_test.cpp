/*
 * Checks random ids for length, alphabet and UUID layout, and samples many of them for repeats and
 * missing byte values.
 */
#include "base/crypto/random.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>

#include "base/crypto/base64.hpp"

using namespace zarn::crypto;

namespace {

TEST(RandomIds, have_their_length_and_alphabet) {
  for (std::size_t n : {1u, 8u, 16u, 32u}) {
    SCOPED_TRACE(n);
    auto hex = random_hex_id(n);
    ASSERT_TRUE(hex) << hex.error();
    EXPECT_EQ(hex->size(), 2 * n);
    EXPECT_TRUE(
        std::ranges::all_of(*hex, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));

    auto url = random_base64url_id(n);
    ASSERT_TRUE(url) << url.error();
    // Four characters per three bytes, rounded up, without padding: n = 1 gives 6 / 3 = 2, n = 8
    // gives 34 / 3 = 11.
    EXPECT_EQ(url->size(), (4 * n + 2) / 3);
    EXPECT_EQ(decode_base64url(*url).value().size(), n);
  }
  EXPECT_EQ(random_base64url_id(32).value().size(), 43u);  // a PKCE verifier
}

TEST(RandomIds, uuids_are_version_4_of_the_standard_variant) {
  for (int i = 0; i < 64; ++i) {
    const auto id = random_uuid().value();
    ASSERT_EQ(id.size(), 36u);
    for (std::size_t k : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[k], '-') << id;
    EXPECT_EQ(id[14], '4') << id;
    // Position 19 opens the fourth group. The variant fixes its top two bits to 10, which leaves
    // 8, 9, a and b.
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
  }
}

TEST(RandomIds, do_not_repeat_and_use_every_bit) {
  std::set<std::string> seen;
  std::array<int, 256> byte_seen{};
  for (int i = 0; i < 2000; ++i) {
    const auto id = random_hex_id(16).value();
    EXPECT_TRUE(seen.insert(id).second) << id;
    // Each pair of hex digits is turned back into its byte, so 2000 ids of 16 bytes give 32000
    // samples.
    for (std::size_t k = 0; k < id.size(); k += 2) ++byte_seen[std::stoi(id.substr(k, 2), nullptr, 16)];
  }
  // 32000 random bytes leave no byte value unseen (the chance of a miss is below 1e-50).
  EXPECT_TRUE(std::ranges::all_of(byte_seen, [](int n) { return n > 0; }));
}

}  // namespace
