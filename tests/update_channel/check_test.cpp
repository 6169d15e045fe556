/*
 * Runs update checks against the fake feed and compares the outcome as JSON text or as an error
 * message. A check takes the stored channel, fetches that channel's feed and compares its version
 * with the fixture's 1.1.195; a newer one gives update info, otherwise the result is an empty
 * optional. The feed must be published before the check runs. The start of an error message tells
 * which stage failed, from parsing the address to reading the feed.
 */
#include "base/json/write.hpp"
#include "update_channel/fixture.hpp"

namespace zarn::update_channel::test {
namespace {

using Check = UpdatesFixture;

TEST_F(Check, a_newer_release_on_the_stored_channel_is_reported_as_update_info) {
  // The beta feed is newer while the stable feed offers only the installed version, so a check
  // that ignored the stored channel would find nothing.
  fakes::FeedRelease beta = release("1.2.0-beta.1");
  beta.extra_members = R"("required": true)";
  feed_.publish("latest-beta.json", beta);
  feed_.publish("latest.json", release("1.1.195"));
  Updates updates(services());
  ASSERT_TRUE(updates.set_update_channel(UpdateChannel::Beta).has_value());
  auto info = run(updates.check_for_update_on_channel());
  ASSERT_TRUE(info.has_value()) << info.error();
  ASSERT_TRUE(info->has_value());
  // The first star opens the result, the second the optional inside it. The feed's
  // 2025-03-01T09:05:00Z comes out with a one-digit hour, a fraction and a full offset, so the
  // text cannot be compared with the feed's own.
  EXPECT_EQ(json::write_text(**info),
            R"({"available":true,"currentVersion":"1.1.195","latestVersion":"1.2.0-beta.1",)"
            R"("date":"2025-03-01 9:05:00.0 +00:00:00","body":"Notes","required":true})");
  EXPECT_EQ(feed_.requests_to("/latest-beta.json"), 1u);
  EXPECT_EQ(feed_.requests_to("/packages/"), 0u) << "a check downloads nothing";
  EXPECT_FALSE(logs_.matching("[UpdateChannel] Update available: 1.1.195 -> 1.2.0-beta.1").empty());
  EXPECT_FALSE(logs_
                   .matching("[UpdateChannel] Checking for updates on Beta channel: " + feed_.base_url() +
                             "/latest-beta.json")
                   .empty());
}

TEST_F(Check, the_feed_table) {
  struct Case {
    const char* name;
    std::string version;
    std::string extra;
    bool dated;
    const char* expected;  // the command's JSON result
  };
  // Only a JSON true makes an update required: the text "true" counts as false and does not reject
  // the feed. A missing date is written as null, not left out.
  const Case cases[] = {
      {"same version", "1.1.195", "", true, "null"},
      {"older version", "1.1.100", "", true, "null"},
      {"required as text", "1.2.0", R"("required": "true")", true,
       R"({"available":true,"currentVersion":"1.1.195","latestVersion":"1.2.0","date":"2025-03-01 9:05:00.0 +00:00:00","body":"Notes","required":false})"},
      {"required false", "1.2.0", R"("required": false)", true,
       R"({"available":true,"currentVersion":"1.1.195","latestVersion":"1.2.0","date":"2025-03-01 9:05:00.0 +00:00:00","body":"Notes","required":false})"},
      {"no date, no required", "1.2.0", "", false,
       R"({"available":true,"currentVersion":"1.1.195","latestVersion":"1.2.0","date":null,"body":"Notes","required":false})"},
  };
  // No preference file is written here, so each check uses the stable feed, latest.json, which the
  // loop replaces row by row.
  Updates updates(services());
  for (const auto& c : cases) {
    fakes::FeedRelease r = release(c.version);
    r.extra_members = c.extra;
    if (!c.dated) r.pub_date.reset();
    feed_.publish("latest.json", r);
    auto info = run(updates.check_for_update_on_channel());
    ASSERT_TRUE(info.has_value()) << c.name << ": " << info.error();
    // Only the outer result is opened, so an empty optional is written as null, as the first two
    // rows expect.
    EXPECT_EQ(json::write_text(*info), c.expected) << c.name;
  }
  EXPECT_FALSE(logs_.matching("[UpdateChannel] No update available").empty());
}

TEST_F(Check, feed_faults_are_check_failures) {
  Updates updates(services());
  feed_.serve_raw("latest.json", 500, "oops");
  auto r = run(updates.check_for_update_on_channel());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "failed to check for update: the update feed answered with status 500");
  feed_.serve_raw("latest.json", 200, "not json");
  r = run(updates.check_for_update_on_channel());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("failed to check for update: the update feed is not valid JSON"))
      << r.error();

  // Nothing has to listen on this port: the http scheme is already refused when the endpoint is
  // set.
  UpdateServices bad_base = services();
  bad_base.download_base = "http://127.0.0.1:1";
  r = run(Updates(std::move(bad_base)).check_for_update_on_channel());
  EXPECT_EQ(r.error(), "failed to set updater endpoints: update feeds must use https, not http");
  UpdateServices unparsable = services();
  unparsable.download_base = "::no url";
  EXPECT_TRUE(run(Updates(std::move(unparsable)).check_for_update_on_channel())
                  .error()
                  .starts_with("failed to parse endpoint URL: "));
  // The updater_config callback reads pubkey_ when it is called, so changing the member is enough
  // to hand the updater another key. The feed address is unchanged, which leaves the key as the
  // cause of the failure.
  pubkey_ = "bm90IGEga2V5";
  UpdateServices bad_key = services();
  EXPECT_TRUE(run(Updates(std::move(bad_key)).check_for_update_on_channel())
                  .error()
                  .starts_with("failed to build updater: "));
}

}  // namespace
}  // namespace zarn::update_channel::test
