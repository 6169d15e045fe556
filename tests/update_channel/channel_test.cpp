/*
 * Pins how the stored update channel is read, written and listed, and at which points a download
 * reports progress. The fixture tests share a private data folder and a captured log:
 * get_update_channel reads whatever the test or set_update_channel left in update_channel.json,
 * and endpoint_url turns that channel into a feed address. The two plain tests at the end need
 * neither folder nor server, since they work on values in memory.
 */
#include "update_channel/channel.hpp"

#include "base/json/write.hpp"
#include "update_channel/fixture.hpp"
#include "update_channel/progress.hpp"

namespace zarn::update_channel::test {
namespace {

using Channels = UpdatesFixture;

TEST_F(Channels, the_preference_file_table) {
  const fsys::path file = dir_ / "data" / "update_channel.json";
  struct Case {
    std::optional<std::string> content;  // none: no file
    UpdateChannel channel;
    const char* feed;
  };
  // Only the exact lower-case ids count. "Beta", cut-off JSON, a repeated key and a top-level
  // array all read as Stable instead of failing, while unrelated members such as theme are
  // ignored.
  const Case cases[] = {
      {std::nullopt, UpdateChannel::Stable, "latest.json"},
      {R"({"channel":"beta"})", UpdateChannel::Beta, "latest-beta.json"},
      {R"({"channel":"Beta"})", UpdateChannel::Stable, "latest.json"},
      {R"({})", UpdateChannel::Stable, "latest.json"},
      {R"({"theme":"dark","channel":"canary","x":[1]})", UpdateChannel::Canary, "latest-canary.json"},
      {R"({"channel":"canary")", UpdateChannel::Stable, "latest.json"},
      {"", UpdateChannel::Stable, "latest.json"},
      {R"({"channel":"beta","channel":"canary"})", UpdateChannel::Stable, "latest.json"},
      {R"(["beta"])", UpdateChannel::Stable, "latest.json"},
  };
  // One object serves all rows, so the file has to be read afresh on each call; a value remembered
  // from the Beta row would fail the row after it.
  Updates updates(services());
  for (const auto& c : cases) {
    fsys::remove(file);
    if (c.content) write_text(file, *c.content);
    EXPECT_EQ(updates.get_update_channel(), c.channel) << c.content.value_or("(none)");
    EXPECT_EQ(endpoint_url(updates.get_update_channel(), "https://h/d"),
              std::string("https://h/d/") + c.feed);
  }
  EXPECT_FALSE(logs_.matching("[UpdateChannel] No channel preference found, using default").empty());
  EXPECT_FALSE(logs_.matching("[UpdateChannel] Loaded channel: Canary").empty());
}

TEST_F(Channels, setting_a_channel_writes_the_file_and_clears_the_cached_package_every_time) {
  Updates updates(services());
  // In the second round Beta is already the stored channel, so the cache must be emptied even when
  // the setting does not change.
  for (int round = 0; round < 2; ++round) {
    // Refilled in each round, because the set below empties it.
    updates.store_cached_update({UpdateChannel::Stable, "1.2.0", package_file("bytes")});
    auto r = updates.set_update_channel(UpdateChannel::Beta);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, "Update channel set to Beta");
    EXPECT_EQ(read_text(dir_ / "data" / "update_channel.json"), "{\n  \"channel\": \"beta\"\n}");
    EXPECT_FALSE(updates.has_cached_update(UpdateChannel::Stable, "1.2.0")) << round;
  }
  EXPECT_EQ(logs_.matching("[UpdateChannel] Cleared cached update bytes").size(), 2u);
  EXPECT_EQ(logs_.matching("[UpdateChannel] Saved channel: Beta").size(), 2u);
  EXPECT_EQ(updates.get_update_channel(), UpdateChannel::Beta);
}

TEST_F(Channels, an_unusable_data_directory_gives_the_path_errors_and_reads_as_stable) {
  // A regular file in the parent's place makes creating blocker/data fail even for root, which a
  // permission change would not.
  write_text(dir_ / "blocker", "a file where the folder should be");
  UpdateServices s = services();
  s.dirs.data = [this] { return paths::PathResult(dir_ / "blocker" / "data"); };
  Updates updates(std::move(s));
  auto r = updates.set_update_channel(UpdateChannel::Canary);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("failed to create app data dir: ")) << r.error();
  // The setter returns the path error, but the getter has no error to return: it falls back to
  // Stable and leaves the reason in the log.
  EXPECT_EQ(updates.get_update_channel(), UpdateChannel::Stable);
  EXPECT_FALSE(logs_.matching("[UpdateChannel] Failed to get channel file path: failed to create").empty());

  UpdateServices none = services();
  none.dirs.data = [] { return paths::PathResult(std::unexpected(std::string("no HOME"))); };
  EXPECT_EQ(Updates(std::move(none)).set_update_channel(UpdateChannel::Beta).error(),
            "failed to get app data dir: no HOME");
}

TEST(ChannelList, has_the_three_rows_in_order_with_their_json_forms) {
  EXPECT_EQ(
      json::write_text(get_available_channels()),
      R"([{"id":"stable","name":"Stable","description":"Recommended for most users. Updates are well-tested."},)"
      R"({"id":"beta","name":"Beta","description":"Get updates earlier with new features. May have minor bugs."},)"
      R"({"id":"canary","name":"Canary","description":"Bleeding edge. Get updates first, but expect instability."}])");
  EXPECT_FALSE(json::read_text<UpdateChannel>(R"("Beta")").has_value());
  EXPECT_EQ(json::read_text<UpdateChannel>(R"("canary")").value(), UpdateChannel::Canary);
}

TEST(Progress, lines_come_in_steps_of_25_points_and_always_at_100) {
  struct Case {
    std::vector<std::uint64_t> totals;  // running totals, of 1000
    std::optional<std::uint64_t> size;
    std::vector<std::uint8_t> reported;
  };
  // Row one: 10 and 20 are below 25, 30 is reported, 60 is 30 points on, 84 is only 24 past 60 and
  // stays silent, 100 is reported. Row two reports 100 just one point after 99. Without a size
  // there is no percentage. In the last row 3000 of 1000 would be 300, which is held at 255, the
  // largest uint8_t.
  const Case cases[] = {
      {{100, 200, 300, 600, 840, 1000}, 1000, {30, 60, 100}},
      {{250, 500, 740, 990, 1000}, 1000, {25, 50, 99, 100}},
      {{1000}, 1000, {100}},
      {{100, 200, 300, 600, 840, 1000}, std::nullopt, {}},
      {{500, 3000}, 1000, {50, 255}},  // a server that sends more than it announced
  };
  for (const auto& c : cases) {
    DownloadProgress progress;
    std::vector<std::uint8_t> reported;
    std::uint64_t before = 0;
    for (auto total : c.totals) {
      // on_chunk takes the size of this chunk, not the running total, so a step from 300 to 600
      // passes 300.
      if (auto p = progress.on_chunk(total - before, c.size)) reported.push_back(*p);
      before = total;
    }
    EXPECT_EQ(reported, c.reported);
  }
}

}  // namespace
}  // namespace zarn::update_channel::test
