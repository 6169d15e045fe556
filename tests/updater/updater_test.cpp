/*
 * Runs the updater against a local fake feed, from the check of the feed to the verified download.
 * The fixture's release() builds a signed release, updater() builds an Updater pointed at the
 * feed, and checked() publishes a release and returns the Update that the check offers, which a
 * test then passes to download(). Tests break one part of that path, such as the feed's answer,
 * the delivery, the signature or the size, and look at the error, the callbacks and the requests
 * made. Time limits come from the shared `limits_`, which a test changes before it builds an
 * updater.
 */
#include "updater/updater.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "fakes/test_ca.hpp"
#include "fakes/update_feed.hpp"
#include "fakes/update_package.hpp"
#include "support/peak_memory.hpp"
#include "support/temp_dir.hpp"

namespace zarn::updater {
namespace {

using namespace std::chrono_literals;
using fakes::PackageDelivery;

// The package arrives in pieces through the callback, so they are joined in order before a
// comparison.
std::string content(const PackageFile& f) {
  std::string out;
  EXPECT_TRUE(f.read_all([&](std::string_view piece) { out.append(piece); }).has_value());
  return out;
}

class UpdaterAgainstFeed : public ::testing::Test {
 protected:
  // Declared before the key, which is created in this folder; the tests also download into it.
  testing::TempDir dir_{"zarn-updater"};
  fakes::SigningKey key_{dir_.path()};
  fakes::UpdateFeed feed_;
  // Given the test CA's certificate so that it accepts the feed's TLS connection. Plain http is no
  // way round this, as the builder refuses such endpoints.
  net::CurlTransport http_{fakes::TestCa::shared().ca_file()};
  // The idle limit also runs through the TLS handshake, which takes over a second on a loaded
  // machine under the sanitizers; only the tests of stalls shorten it.
  NetworkLimits limits_{.connect_timeout = 2s, .idle_timeout = 5s, .feed_cap = 5s, .download_cap = 5s};
  static constexpr auto kStallLimit = 1500ms;

  // The signature is made over the same bytes that are served, so the release verifies as it
  // stands. A test that wants a mismatch replaces `signature_file` afterwards.
  fakes::FeedRelease release(std::string version, std::string package = std::string(300 * 1024, 'p')) {
    fakes::FeedRelease r;
    r.version = std::move(version);
    r.package = package;
    r.signature_file = key_.sign(package);
    r.notes = "Notes";
    r.pub_date = "2025-03-01T09:05:00Z";
    return r;
  }

  Result<Updater> updater(const std::string& feed_file = "latest.json", std::string current = "1.1.195") {
    UpdaterBuilder builder({{"https://example.invalid/downloads/latest.json"}, key_.public_key_base64()},
                           {.http = http_,
                            .current_version = std::move(current),
                            .platform = "linux-x86_64",
                            .limits = limits_});
    TRY(builder.set_endpoints({net::Url::parse(feed_.base_url() + "/" + feed_file).value()}));
    return builder.build();
  }

  // Reports a failed check or a missing offer and then returns an empty Update, so the caller goes
  // on with its own checks.
  Update checked(const std::string& version) {
    feed_.publish("latest.json", release(version));
    auto u = updater().value().check();
    EXPECT_TRUE(u.has_value() && u->has_value()) << (u ? "no update" : u.error());
    return u && *u ? **u : Update{};
  }
};

TEST_F(UpdaterAgainstFeed, a_feed_offers_an_update_only_above_the_running_version) {
  // A pre-release above the running version is offered, but 1.1.195-rc.9 is not, since it ranks
  // below 1.1.195 itself.
  const std::pair<const char*, bool> cases[] = {{"1.1.196", true},
                                                {"1.2.0-beta.1", true},
                                                {"1.1.195", false},
                                                {"1.1.194", false},
                                                {"1.1.195-rc.9", false}};
  for (const auto& [offered, newer] : cases) {
    feed_.publish("latest.json", release(offered));
    auto u = updater().value().check();
    // The result has two layers: a failed check is an error, while a check that finds nothing
    // newer succeeds with an empty optional.
    ASSERT_TRUE(u.has_value()) << offered << ": " << u.error();
    EXPECT_EQ(u->has_value(), newer) << offered;
    if (*u) {
      EXPECT_EQ((*u)->version, offered);
      EXPECT_EQ((*u)->current_version, "1.1.195");
      EXPECT_EQ((*u)->body, "Notes");
      EXPECT_EQ((*u)->date, "2025-03-01T09:05:00Z");
      EXPECT_EQ((*u)->download_url, feed_.package_url("Zarn.AppDir.tar.gz"));
    }
  }
}

TEST_F(UpdaterAgainstFeed, feed_faults_fail_the_check_with_their_cause) {
  limits_.idle_timeout = kStallLimit;
  // One clock covers all rows. Only the stalled feed should have to wait, for about the 1.5 s idle
  // limit, so the total stays well under the 10 s allowed.
  const auto started = std::chrono::steady_clock::now();
  feed_.serve_raw("404.json", 404, "{}");
  feed_.serve_raw("500.json", 500, "{}");
  feed_.serve_raw("html.json", 200, "<html>maintenance</html>");
  feed_.stall_feed("stall.json");
  const std::pair<const char*, const char*> cases[] = {
      {"404.json", "status 404"}, {"500.json", "status 500"},     {"html.json", "not valid JSON"},
      {"stall.json", "stalled"},  {"missing.json", "status 404"},
  };
  for (const auto& [file, fault] : cases) {
    auto u = updater(file).value().check();
    ASSERT_FALSE(u.has_value()) << file;
    EXPECT_NE(u.error().find(fault), std::string::npos) << file << ": " << u.error();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "the stalled feed ended by the idle limit";
}

TEST_F(UpdaterAgainstFeed, the_builder_refuses_a_bad_key_a_plain_http_feed_and_an_empty_list) {
  UpdaterServices services{.http = http_, .current_version = "1.1.195", .platform = "linux-x86_64"};
  // The constructor accepts the bad key; the refusal comes from build().
  UpdaterBuilder bad_key({{"https://x/latest.json"}, "bm90IGEga2V5"}, services);
  EXPECT_FALSE(bad_key.build().has_value());
  UpdaterBuilder builder({{}, key_.public_key_base64()}, services);
  EXPECT_FALSE(builder.build().has_value()) << "no feed";
  // The two refusals also apply when endpoints are replaced later, and plain http is refused even
  // for the loopback host.
  EXPECT_FALSE(builder.set_endpoints({}).has_value());
  EXPECT_FALSE(builder.set_endpoints({net::Url::parse("http://127.0.0.1/latest.json").value()}).has_value());
}

TEST_F(UpdaterAgainstFeed, a_download_is_verified_and_reports_every_chunk) {
  // Both ways of sending the body must give the same bytes. They differ only in whether the total
  // size is known up front.
  for (auto delivery : {PackageDelivery::Whole, PackageDelivery::Chunked}) {
    feed_.set_delivery(delivery);
    const Update update = checked("1.2.0");
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;
    int chunks = 0, finished = 0;
    auto bytes = updater().value().download(
        update, dir_.path(),
        [&](std::size_t n, std::optional<std::uint64_t> t) {
          received += n;
          total = t;
          ++chunks;
        },
        [&] { ++finished; });
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_EQ(bytes->size(), 300u * 1024);
    EXPECT_EQ(content(*bytes), std::string(300 * 1024, 'p'));
    EXPECT_EQ(received, 300u * 1024);
    // More than one call shows that progress is reported while the body arrives and not once at
    // the end.
    EXPECT_GT(chunks, 1);
    EXPECT_EQ(finished, 1);
    if (delivery == PackageDelivery::Whole) {
      EXPECT_EQ(total, 300u * 1024);
    } else {
      EXPECT_EQ(total, std::nullopt) << "chunked: no Content-Length";
    }
  }
}

TEST_F(UpdaterAgainstFeed, broken_downloads_fail_and_every_wait_ends) {
  limits_.idle_timeout = kStallLimit;
  // The check runs while the feed still works, so each failure below belongs to the download
  // alone.
  const Update update = checked("1.2.0");
  struct Case {
    // A function and not a value, so that a row's fault is set up only when its turn comes.
    const char* name;
    std::function<void()> arrange;
    const char* fault;
  };
  const Case cases[] = {
      {"status 404", [&] { feed_.set_package_status(404); }, "Download request failed with status: 404"},
      {"status 500", [&] { feed_.set_package_status(500); }, "Download request failed with status: 500"},
      {"closed mid-body", [&] { feed_.set_delivery(PackageDelivery::CloseMidBody); }, ""},
      {"stalled mid-body", [&] { feed_.set_delivery(PackageDelivery::StallMidBody); }, "stalled"},
      {"never answered", [&] { feed_.set_delivery(PackageDelivery::Stall); }, "stalled"},
  };
  for (const auto& c : cases) {
    // The feed keeps its settings between rows, so both are reset first; otherwise the 500 of one
    // row would also hit the rows after it.
    feed_.set_package_status(200);
    feed_.set_delivery(PackageDelivery::Whole);
    c.arrange();
    int finished = 0;
    const auto started = std::chrono::steady_clock::now();
    auto bytes = updater().value().download(update, dir_.path(), {}, [&] { ++finished; });
    ASSERT_FALSE(bytes.has_value()) << c.name;
    EXPECT_NE(bytes.error().find(c.fault), std::string::npos) << c.name << ": " << bytes.error();
    // The finished callback belongs to complete downloads, so a failed one must not trigger it.
    EXPECT_EQ(finished, 0) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 8s) << c.name;
  }
}

TEST_F(UpdaterAgainstFeed, a_slow_trickle_ends_at_the_overall_cap) {
  // The reply below needs 64 times 200 ms, 12.8 s in all, to complete. That is far beyond this
  // cap, while each gap stays well below the idle limit of 5 s.
  limits_.download_cap = 1500ms;
  fakes::FeedRelease r = release("1.2.0", std::string(64, 'p'));
  feed_.publish("latest.json", r);
  const Update update = updater().value().check().value().value();
  // One byte every 200 ms keeps the idle limit from firing; only the cap ends it.
  feed_.server().route("GET", "/packages/*", [](const fakes::RecordedRequest&) {
    fakes::Reply reply;
    reply.chunks = std::vector<std::string>(64, "p");
    reply.chunk_interval = 200ms;
    return reply;
  });
  const auto started = std::chrono::steady_clock::now();
  auto bytes = updater().value().download(update, dir_.path(), {}, {});
  ASSERT_FALSE(bytes.has_value());
  EXPECT_NE(bytes.error().find("did not finish within 1.5s"), std::string::npos) << bytes.error();
  // Less than the 12.8 s of the full reply, so a transfer that ran to its end would fail here too.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
}

TEST_F(UpdaterAgainstFeed, signatures_are_checked_and_another_keys_is_refused_before_the_fetch) {
  testing::TempDir other_dir{"zarn-updater-other"};
  fakes::SigningKey other(other_dir.path());
  const std::string package(300 * 1024, 'p');
  // Fields of the trusted comment are separated by tabs. Rows append a `version:` field to it to
  // state which release the package was signed for.
  const std::string comment = "timestamp:1700000000\tfile:Zarn.AppDir.tar.gz";
  struct Case {
    const char* name;
    std::string signature_file;
    const char* fault;  // empty: verifies
    std::size_t fetches;
  };
  // A foreign key is recognised from the signature alone, so that row expects no fetch; the others
  // need the package first. A stated version must match the offered one exactly, even in the build
  // part that has no effect on ordering. A signature that states no version is accepted.
  const Case cases[] = {
      {"another key's signature", other.sign(package), "not with the update key", 0},
      {"another package's signature", key_.sign("another package"), "does not match its signature", 1},
      {"an older release's package offered as 1.2.0",
       key_.sign(package, fakes::SignatureForm::Prehashed, comment + "\tversion:1.1.0"),
       "the package is signed for version 1.1.0, not for the offered 1.2.0", 1},
      {"a version that differs only in its build",
       key_.sign(package, fakes::SignatureForm::Prehashed, "version:1.2.0+2"),
       "signed for version 1.2.0+2, not for the offered 1.2.0", 1},
      {"signed for the offered version",
       key_.sign(package, fakes::SignatureForm::Prehashed, comment + "\tversion:1.2.0"), "", 1},
      {"the legacy form, without a version", key_.sign(package, fakes::SignatureForm::Legacy), "", 1},
  };
  for (const auto& c : cases) {
    fakes::FeedRelease r = release("1.2.0", package);
    r.signature_file = c.signature_file;
    feed_.publish("latest.json", r);
    const Update update = updater().value().check().value().value();
    // The feed counts requests over its whole life, so each row looks at the difference.
    const std::size_t before = feed_.requests_to("/packages/");
    auto bytes = updater().value().download(update, dir_.path(), {}, {});
    EXPECT_EQ(feed_.requests_to("/packages/") - before, c.fetches) << c.name;
    if (*c.fault == '\0') {
      ASSERT_TRUE(bytes.has_value()) << c.name << ": " << bytes.error();
      EXPECT_EQ(content(*bytes), package) << c.name;
    } else {
      ASSERT_FALSE(bytes.has_value()) << c.name;
      EXPECT_NE(bytes.error().find(c.fault), std::string::npos) << c.name << ": " << bytes.error();
    }
  }
}

TEST_F(UpdaterAgainstFeed, a_package_past_the_bound_is_refused_without_being_held_in_memory) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  limits_.max_package_bytes = 8 * kMiB;
  const std::uint64_t stream = 256 * kMiB;
  // Only the URL is changed below. The Update keeps a signature by the right key, so the download
  // gets as far as fetching the oversized package.
  const Update update = checked("1.2.0");
  for (bool with_length : {true, false}) {
    // A new host for each row, so that streamed_bytes() counts this row's transfer alone.
    fakes::UpdateFeed host;
    host.stream_package("Zarn.AppDir.tar.gz", stream, with_length);
    Update at_host = update;
    at_host.download_url = host.package_url("Zarn.AppDir.tar.gz");
    std::uint64_t received = 0;
    const testing::PeakMemory peak;
    auto bytes = updater().value().download(
        at_host, dir_.path(), [&](std::size_t n, std::optional<std::uint64_t>) { received += n; }, {});
    // Read straight after the download, before the checks can allocate memory of their own.
    const std::int64_t grew = peak.growth();
    ASSERT_FALSE(bytes.has_value()) << with_length;
    EXPECT_EQ(bytes.error(), "the package is larger than the 8 MiB an update may be") << with_length;
    // Without a Content-Length the size shows only as the bytes arrive, so up to 8 MiB may be
    // reported before the refusal.
    EXPECT_LE(received, 8 * kMiB) << with_length;
    if (with_length) EXPECT_EQ(received, 0u) << "refused on its Content-Length";
    // The host may have sent more than was received, as data waits in buffers on the way. A
    // quarter of the stream, 64 MiB, leaves room for that and still shows that the transfer was
    // cut short.
    EXPECT_LT(host.streamed_bytes(), stream / 4) << with_length << ": the transfer ended at the bound";
    // The allowance is 24 MiB: the 8 MiB bound plus 16 MiB of slack. Holding the whole 256 MiB
    // stream would go far past it.
    EXPECT_LT(grew, static_cast<std::int64_t>(8 * kMiB + 16 * kMiB))
        << with_length << ": grew by " << grew / kMiB << " MiB";
  }
}

}  // namespace
}  // namespace zarn::updater
