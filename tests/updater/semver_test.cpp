/*
 * Checks Version::parse, compare and to_string on literal version texts, with v() parsing those
 * that must be valid.
 */
#include "updater/semver.hpp"

#include <gtest/gtest.h>

namespace zarn::updater {
namespace {

Version v(std::string_view text) {
  auto parsed = Version::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text << ": " << (parsed ? "" : parsed.error());
  // The failure is already recorded; a default version lets the remaining rows run.
  return parsed.value_or(Version{});
}

// Numeric parts compare as numbers, so 1.9.0 is below 1.10.0 and beta.2 below beta.11. A numeric
// identifier ranks below a textual one, and a pre-release below its release.
TEST(Semver, versions_order_by_semver_precedence) {
  // Each pair is strictly ascending.
  const std::pair<const char*, const char*> ascending[] = {
      {"1.1.195", "1.1.196"},
      {"1.1.196", "1.2.0"},
      {"1.9.0", "1.10.0"},
      {"1.10.0", "2.0.0"},
      {"2.0.0-alpha", "2.0.0"},
      {"2.0.0-alpha", "2.0.0-alpha.1"},
      {"2.0.0-alpha.1", "2.0.0-alpha.beta"},
      {"2.0.0-alpha.beta", "2.0.0-beta"},
      {"2.0.0-beta.2", "2.0.0-beta.11"},
      {"2.0.0-beta.11", "2.0.0-rc.1"},
      {"1.1.195-rc.1", "1.1.195"},
  };
  for (const auto& [lo, hi] : ascending) {
    EXPECT_EQ(compare(v(lo), v(hi)), std::strong_ordering::less) << lo << " < " << hi;
    EXPECT_EQ(compare(v(hi), v(lo)), std::strong_ordering::greater) << hi << " > " << lo;
  }
}

TEST(Semver, build_metadata_and_a_leading_v_do_not_change_the_order) {
  EXPECT_EQ(compare(v("1.2.3+linux.7"), v("1.2.3")), std::strong_ordering::equal);
  EXPECT_EQ(compare(v("v1.2.3"), v("1.2.3")), std::strong_ordering::equal);
  // The build part is ignored by compare but kept in the text.
  EXPECT_EQ(v("1.2.3-rc.1+b5").to_string(), "1.2.3-rc.1+b5");
}

TEST(Semver, malformed_versions_are_refused) {
  // Leading zeros, empty identifiers and characters such as `_` are refused, as is a number too
  // large for 64 bits.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.x", "1.2.3-", "1.2.3-01",
                          "1.2.3-a..b", "1.2.3+", "1.2.3-a_b", " 1.2.3", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(Version::parse(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace zarn::updater
