/*
 * Feeds literal texts to format_pub_date and parse_manifest and checks the parsed fields, the
 * rewritten dates and, for bad input, that the error names the fault.
 */
#include "updater/manifest.hpp"

#include <gtest/gtest.h>

namespace zarn::updater {
namespace {

TEST(PubDate, is_written_as_date_time_and_offset) {
  // The hour loses its leading zero, and the offset gains seconds. The fraction drops trailing
  // zeros but keeps at least one digit: `.250` becomes `.25`, and no fraction at all becomes `.0`.
  // A lower-case `t` is accepted.
  const std::pair<const char*, const char*> cases[] = {
      {"2025-03-01T09:05:00Z", "2025-03-01 9:05:00.0 +00:00:00"},
      {"2025-03-01T00:00:07.250Z", "2025-03-01 0:00:07.25 +00:00:00"},
      {"2025-12-31T23:59:59.000000001+02:00", "2025-12-31 23:59:59.000000001 +02:00:00"},
      {"2024-02-29t10:30:00.100-05:30", "2024-02-29 10:30:00.1 -05:30:00"},
  };
  for (const auto& [in, out] : cases) {
    auto formatted = format_pub_date(in);
    ASSERT_TRUE(formatted.has_value()) << in << ": " << formatted.error();
    EXPECT_EQ(*formatted, out) << in;
  }
  // Seconds and an offset are required, a dot must be followed by digits, the offset needs its
  // colon, and nothing may follow it.
  for (const char* bad :
       {"", "2025-03-01", "2025-03-01T09:05Z", "2025-13-01T09:05:00Z", "2025-03-01T09:05:00",
        "2025-03-01T09:05:00.Z", "2025-03-01T09:05:00+0200", "2025-03-01T09:05:00Zjunk"}) {
    EXPECT_FALSE(format_pub_date(bad).has_value()) << bad;
  }
}

TEST(Manifest, reads_this_platforms_entry_and_keeps_the_document) {
  auto m = parse_manifest(
      R"({"version":"1.2.0","notes":"Fixes","pub_date":null,"required":true,
          "platforms":{"darwin-aarch64":{"url":"https://x/a","signature":"c2ln"},
                       "linux-x86_64":{"url":"https://x/b.tar.gz","signature":"c2ln"}}})");
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->version_text, "1.2.0");
  EXPECT_EQ(m->notes, "Fixes");
  // A null date counts as no date, not as a fault.
  EXPECT_EQ(m->pub_date, std::nullopt);
  EXPECT_EQ(m->url, "https://x/b.tar.gz");
  // `raw` holds the whole document, so a key that belongs to no checked field, such as "required",
  // can still be looked up. The ASSERT guards the dereference below.
  ASSERT_NE(m->raw.find("required"), nullptr);
  EXPECT_TRUE(m->raw.find("required")->as_bool());
}

TEST(Manifest, faults_name_what_is_wrong) {
  // Apart from the first two, each text is a JSON object with one thing wrong, and the expected
  // part of the error names it.
  const std::pair<const char*, const char*> cases[] = {
      {"<html>not json</html>", "not valid JSON"},
      {"[1,2]", "not a JSON object"},
      {R"({"platforms":{}})", "no \"version\""},
      {R"({"version":"one","platforms":{}})", "version is not usable"},
      {R"({"version":"1.2.0","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})",
       "no entry for platform linux-x86_64"},
      {R"({"version":"1.2.0","platforms":{"linux-x86_64":{"signature":"s"}}})", "no \"url\""},
      {R"({"version":"1.2.0","platforms":{"linux-x86_64":{"url":"u"}}})", "no \"signature\""},
      {R"({"version":"1.2.0","notes":5,"platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
       "\"notes\" is not text"},
  };
  for (const auto& [text, fault] : cases) {
    auto m = parse_manifest(text);
    ASSERT_FALSE(m.has_value()) << text;
    EXPECT_NE(m.error().find(fault), std::string::npos) << m.error();
  }
}

}  // namespace
}  // namespace zarn::updater
