#include "error_reports/event.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "fakes/sentry_receiver.hpp"

namespace zarn::error_reports {
namespace {

using namespace std::chrono;

TEST(SentryEvent, ids_are_distinct_version_4_uuids_in_32_hex_digits) {
  std::set<std::string> seen;
  const std::regex form("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
  for (int i = 0; i < 50; ++i) {
    const auto id = make_event_id();
    ASSERT_TRUE(id) << id.error();
    EXPECT_TRUE(std::regex_match(*id, form)) << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(SentryEvent, timestamps_are_utc_with_milliseconds) {
  const sys_time<milliseconds> at = sys_days{2026y / 1 / 2} + 3h + 4min + 5s + 78ms;
  EXPECT_EQ(format_timestamp(at), "2026-01-02T03:04:05.078Z");
}

TEST(SentryEvent, an_envelope_carries_one_event_with_every_field) {
  const sys_time<milliseconds> at = sys_days{2026y / 12 / 15} + 1h;
  EventFields f{"0123456789abcdef0123456789abcdef", at, Level::Warning, "disk \"full\"\nagain",
                "Zarn@1.1.195"};
  const auto env = fakes::parse_envelope(event_envelope(f));
  EXPECT_EQ(env.header["event_id"], f.event_id);
  ASSERT_EQ(env.items.size(), 1u);
  EXPECT_EQ(env.items[0].header["type"], "event");
  const auto event = env.items[0].json();
  EXPECT_EQ(event["event_id"], f.event_id);
  EXPECT_EQ(event["timestamp"], "2026-12-15T01:00:00.000Z");
  EXPECT_EQ(event["platform"], "native");
  EXPECT_EQ(event["level"], "warning");
  EXPECT_EQ(event["message"]["formatted"], "disk \"full\"\nagain");
  EXPECT_EQ(event["release"], "Zarn@1.1.195");
  EXPECT_FALSE(event.contains("environment"));
}

TEST(SentryEvent, text_that_is_not_utf8_is_replaced_not_refused) {
  EventFields f{make_event_id().value(), system_clock::now(), Level::Error, "bad \xff\xfe bytes", "r"};
  std::string json;
  ASSERT_NO_THROW(json = event_json(f));
  EXPECT_EQ(nlohmann::json::parse(json)["message"]["formatted"], "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes");
}

}  // namespace
}  // namespace zarn::error_reports
