/*
 * Runs whole installs and pre-downloads against the fake feed and a bundle on disk, then checks
 * the bundle, cache, flags, exit codes and log. An install asks for the meeting state, checks the
 * feed, takes the package from the cache, from a running pre-download or from its own download,
 * replaces the bundle, starts the relaunch and requests the exit. Overlaps are made by putting one
 * task on the runtime with start while the test thread blocks on another with run. Fixture members
 * such as meeting_answer_ are read by callbacks at call time, so they can change after Updates is
 * built.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <future>

#include "update_channel/fixture.hpp"

namespace zarn::update_channel::test {
namespace {

using Install = UpdatesFixture;
using fakes::PackageDelivery;

// Starts `task` on the runtime and hands back its result later.
template <class T>
std::future<T> start(boost::asio::awaitable<T> task) {
  // Shared, because the coroutine may fulfil the promise after this function has returned.
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  // The task and the promise are passed as parameters, not captured. A coroutine keeps its
  // parameters in its own frame, while captures live in the lambda object, a temporary that is
  // gone when this statement ends.
  runtime::spawn(
      [](boost::asio::awaitable<T> t, std::shared_ptr<std::promise<T>> p) -> boost::asio::awaitable<void> {
        p->set_value(co_await std::move(t));
      }(std::move(task), promise));
  return future;
}

// A package served slowly (chunks 100 ms apart), so a pre-download is still running when the
// test goes on.
void serve_slowly(fakes::UpdateFeed& feed, const fakes::FeedRelease& r) {
  // The feed entry and signature come from publish; the route below changes only how the package
  // bytes are delivered, so they still verify.
  feed.publish("latest.json", r);
  // The package is captured by value because requests arrive after this function has returned,
  // when r may refer to a temporary that no longer exists.
  feed.server().route("GET", "/packages/*", [package = r.package](const fakes::RecordedRequest&) {
    fakes::Reply reply;
    // The step is an eighth of the size plus one: 1000 bytes give steps of 126, so seven full
    // chunks and a last one of 118. The added one also keeps the step above zero for a package
    // under 8 bytes, where the loop would otherwise never end.
    for (std::size_t at = 0; at < package.size(); at += package.size() / 8 + 1) {
      reply.chunks.push_back(package.substr(at, package.size() / 8 + 1));
    }
    reply.chunk_interval = 100ms;
    return reply;
  });
}

TEST_F(Install, installs_the_offered_release_relaunches_it_and_asks_to_exit) {
  feed_.publish("latest.json", release("1.2.0"));
  Updates updates(services());
  auto r = run(updates.install_update_on_channel());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(read_text(bundle_ / "usr/bin/zarn"), "#!/bin/sh\nexit 0\n");
  // The fixture's request_exit only records the code, so the test process survives its own restart
  // request.
  EXPECT_EQ(exit_codes_, std::vector<int>{0});
  EXPECT_TRUE(updates.installing()->load()) << "stays set until the process exits";
  // The fixture reports the pid of a child that has already been reaped, so the script has no
  // living process to wait for and the marker can appear soon.
  ASSERT_TRUE(wait_for_file(dir_ / "relaunched", 5s)) << "the relaunch script started the new AppRun";
  EXPECT_EQ(read_text(dir_ / "relaunched"), "1.2.0\n");
  EXPECT_FALSE(
      logs_.matching("[UpdateChannel] No cached download, downloading and installing: 1.1.195 -> 1.2.0")
          .empty());
  EXPECT_FALSE(logs_.matching("[UpdateChannel] Update installed successfully, restarting app...").empty());
  EXPECT_FALSE(logs_.matching("[UpdateChannel] Installing update with default temp dir").empty());
  EXPECT_TRUE(fsys::exists(dir_ / "logs" / "zarn.log"));

  // Success leaves the flag set because the exit is only requested at that point. A second install
  // in that gap is refused and cannot touch the bundle that is being relaunched.
  auto again = run(updates.install_update_on_channel());
  EXPECT_EQ(again.error(), "Install already in progress");
}

TEST_F(Install, the_meeting_state_decides_before_anything_is_fetched) {
  feed_.publish("latest.json", release("1.2.0"));
  struct Case {
    const char* name;
    Result<MeetingRecordingPhase> answer;
    std::chrono::milliseconds delay;
    const char* error;
  };
  // The busy actor would answer Idle, which permits an install, but only after 2 s against a limit
  // of 300 ms; its error can therefore come only from the timeout. The recovering row shows that
  // the actor's own error text is passed on unchanged.
  const Case cases[] = {
      {"busy actor", MeetingRecordingPhase::Idle, 2s,
       "Zarn is saving a meeting. Try the update again shortly."},
      {"recovering",
       std::unexpected(std::string("Zarn is recovering a saved meeting. Please try again shortly.")), 0ms,
       "Zarn is recovering a saved meeting. Please try again shortly."},
      {"recording", MeetingRecordingPhase::Recording, 0ms, "Stop the meeting before installing an update."},
      {"paused", MeetingRecordingPhase::Paused, 0ms, "Stop the meeting before installing an update."},
      {"processing", MeetingRecordingPhase::Processing, 0ms, "Stop the meeting before installing an update."},
  };
  Updates updates(services());
  for (const auto& c : cases) {
    // Both members are read when the meeting callback runs, so one Updates object can serve all
    // rows.
    meeting_answer_ = c.answer;
    meeting_delay_ = c.delay;
    const auto started = std::chrono::steady_clock::now();
    auto r = run(updates.install_update_on_channel());
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    // 1800 ms is below the busy actor's delay of 2 s, so waiting for the full answer would fail
    // here, while the 300 ms limit leaves 1.5 s to spare for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1800ms) << c.name << ": the wait is bounded";
    EXPECT_FALSE(updates.installing()->load()) << c.name;
  }
  // Zero requests covers the feed as well as the package: a refused install does not even check
  // for a release.
  EXPECT_EQ(feed_.server().requests().size(), 0u);
  EXPECT_EQ(read_text(bundle_ / "usr/bin/zarn"), "old binary");
}

TEST_F(Install, a_second_install_while_one_runs_is_refused_and_the_first_keeps_the_flag) {
  feed_.publish("latest.json", release("1.2.0"));
  // Holds the first install at the meeting question for 200 ms, so the second, started about 50 ms
  // later, arrives while the first still runs.
  meeting_delay_ = 200ms;
  UpdateServices s = services();
  // Raised from the fixture's 300 ms so that a loaded machine does not turn the 200 ms delay into
  // a timeout and fail the first install.
  s.meeting_state_timeout = 5s;
  Updates updates(std::move(s));
  auto first = start(updates.install_update_on_channel());
  std::this_thread::sleep_for(50ms);
  auto second = run(updates.install_update_on_channel());
  EXPECT_EQ(second.error(), "Install already in progress");
  // The refused call must leave alone a flag it did not set; clearing it would let a third install
  // run beside the first.
  EXPECT_TRUE(updates.installing()->load());
  // Besides checking the result, this keeps updates and the fixture alive until the background
  // install, which uses both, has its outcome.
  auto r = first.get();
  EXPECT_TRUE(r.has_value()) << r.error();
}

TEST_F(Install, failures_clear_the_flag_keep_the_bundle_and_a_taken_cache_entry_is_gone) {
  fakes::FeedRelease r = release("1.2.0");
  feed_.publish("latest.json", r);
  UpdateServices s = services();
  // This path is not in usr/bin of an AppDir, so no bundle can be found for it.
  s.executable = [this] { return Result<fsys::path>(dir_ / "bin" / "zarn"); };
  Updates updates(std::move(s));
  // Channel and version match the published release, so the install takes this entry and sends no
  // package request. Taking removes the entry, and a later failure does not put it back.
  updates.store_cached_update({UpdateChannel::Stable, "1.2.0", package_file(r.package)});
  auto failed = run(updates.install_update_on_channel());
  EXPECT_EQ(failed.error(), "Updates require Zarn to run from an installed app bundle");
  EXPECT_FALSE(updates.installing()->load());
  EXPECT_FALSE(updates.has_cached_update(UpdateChannel::Stable, "1.2.0")) << "the failed install took it";
  EXPECT_EQ(feed_.requests_to("/packages/"), 0u);
  EXPECT_TRUE(exit_codes_.empty());

  // A corrupt package that still verifies (signed as it is) fails the install, not the bundle.
  fakes::FeedRelease corrupt = release("1.2.1");
  // release() signed the original bytes, so the replaced package has to be signed again. With the
  // old signature the install would stop at verification and never reach the unpacking that is
  // tested here.
  corrupt.package = "definitely not a tar.gz";
  corrupt.signature_file = key_.sign(corrupt.package);
  feed_.publish("latest.json", corrupt);
  Updates in_bundle(services());
  auto bad = run(in_bundle.install_update_on_channel());
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with("failed to install update: the package is not a gzip-compressed tar"))
      << bad.error();
  EXPECT_EQ(read_text(bundle_ / "usr/bin/zarn"), "old binary");
  EXPECT_FALSE(in_bundle.installing()->load());

  // The failed install cleared the flag, so the same object can try again and now gets as far as
  // the download.
  feed_.set_package_status(404);
  auto missing = run(in_bundle.install_update_on_channel());
  EXPECT_EQ(missing.error(), "failed to download update: Download request failed with status: 404");
  // Version 1.0.0 is older than the installed one, yet the result is not "No update available":
  // the missing platform entry is an error in its own right.
  feed_.serve_raw("latest.json", 200, R"({"version":"1.0.0","platforms":{}})");
  EXPECT_EQ(run(in_bundle.install_update_on_channel()).error(),
            "failed to check for update: the update feed has no entry for platform linux-x86_64");
}

TEST_F(Install, no_update_is_an_error_for_install_and_false_for_a_pre_download) {
  feed_.publish("latest.json", release("1.1.195"));
  Updates updates(services());
  // An install that finds nothing newer has failed at what it was asked to do, whereas a
  // pre-download treats the same feed as a normal outcome and returns false without an error.
  EXPECT_EQ(run(updates.install_update_on_channel()).error(), "No update available");
  auto pre = run(updates.download_update_on_channel());
  ASSERT_TRUE(pre.has_value());
  EXPECT_FALSE(*pre);
  EXPECT_FALSE(updates.downloading());
}

TEST_F(Install, a_pre_download_caches_the_package_once_and_an_install_reuses_it) {
  feed_.publish("latest.json", release("1.2.0"));
  Updates updates(services());
  // Both rounds return true, though only the first fetches anything: true means the package is in
  // the cache, not that bytes were transferred.
  for (int i = 0; i < 2; ++i) {
    auto pre = run(updates.download_update_on_channel());
    ASSERT_TRUE(pre.has_value()) << pre.error();
    EXPECT_TRUE(*pre);
  }
  EXPECT_EQ(feed_.requests_to("/packages/"), 1u) << "the second found it cached";
  EXPECT_FALSE(logs_.matching("[UpdateChannel] Update 1.2.0 (Stable) already downloaded, skipping").empty());
  EXPECT_FALSE(logs_.matching("[UpdateChannel] Pre-download progress: 100%").empty());
  EXPECT_FALSE(logs_.matching("[UpdateChannel] Pre-download complete for version 1.2.0").empty());
  EXPECT_TRUE(fsys::is_empty(dir_ / "tmp")) << "the cached package has no name a kill could leave behind";

  // A newer release replaces the cached one.
  feed_.publish("latest.json", release("1.3.0"));
  ASSERT_TRUE(run(updates.download_update_on_channel()).value());
  EXPECT_FALSE(updates.has_cached_update(UpdateChannel::Stable, "1.2.0"));
  EXPECT_TRUE(updates.has_cached_update(UpdateChannel::Stable, "1.3.0"));
  auto r = run(updates.install_update_on_channel());
  ASSERT_TRUE(r.has_value()) << r.error();
  // The two requests are the pre-downloads of 1.2.0 and 1.3.0.
  EXPECT_EQ(feed_.requests_to("/packages/"), 2u) << "the install downloaded nothing";
  EXPECT_FALSE(logs_.matching("[UpdateChannel] Installing from cached download: 1.1.195 -> 1.3.0").empty());
  EXPECT_TRUE(wait_for_file(dir_ / "relaunched", 5s));
}

TEST_F(Install, a_pre_download_refuses_a_second_one_and_a_failure_keeps_the_cache) {
  fakes::FeedRelease r = release("1.2.0");
  serve_slowly(feed_, r);
  Updates updates(services());
  // This entry has another version than the offered 1.2.0, so it does not count as already
  // downloaded and the pre-download goes ahead.
  updates.store_cached_update({UpdateChannel::Stable, "1.0.9", package_file("older bytes")});
  auto first = start(updates.download_update_on_channel());
  // Once a request has reached the server the first pre-download is under way, and its slow body
  // keeps it running while the second one asks. Without this wait the second could start first.
  ASSERT_TRUE(feed_.server().wait_for_requests(1, 5s));
  auto second = run(updates.download_update_on_channel());
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(*second);
  EXPECT_FALSE(logs_.matching("[UpdateChannel] Pre-download already in progress, skipping").empty());
  EXPECT_TRUE(first.get().value());
  EXPECT_TRUE(updates.has_cached_update(UpdateChannel::Stable, "1.2.0"));
  EXPECT_EQ(feed_.requests_to("/packages/"), 1u);

  // The version must differ from the cached 1.2.0, or the pre-download would skip as already done
  // and never meet the 500 reply.
  feed_.publish("latest.json", release("1.4.0"));
  feed_.server().route("GET", "/packages/*",
                       [](const fakes::RecordedRequest&) { return fakes::Reply::text(500, "unavailable"); });
  auto failed = run(updates.download_update_on_channel());
  EXPECT_EQ(failed.error(), "failed to pre-download update: Download request failed with status: 500");
  // The cache is replaced only by a finished download, so a failed one costs nothing that was
  // already there.
  EXPECT_TRUE(updates.has_cached_update(UpdateChannel::Stable, "1.2.0")) << "left as it was";
  EXPECT_FALSE(updates.downloading());
}

TEST_F(Install, an_install_waits_for_the_matching_pre_download_and_reuses_its_bytes) {
  serve_slowly(feed_, release("1.2.0"));
  Updates updates(services());
  auto pre = start(updates.download_update_on_channel());
  // Makes sure the pre-download is active before the install looks for one. Its body is spread
  // over several 100 ms gaps, so it is still running when the install has done its own feed check.
  ASSERT_TRUE(feed_.server().wait_for_requests(1, 5s));
  auto r = run(updates.install_update_on_channel());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(pre.get().value());
  EXPECT_EQ(feed_.requests_to("/packages/"), 1u) << "one download for both";
  EXPECT_FALSE(logs_.matching("[UpdateChannel] Reusing background pre-download for version 1.2.0").empty());
  EXPECT_EQ(read_text(bundle_ / "usr/bin/zarn"), "#!/bin/sh\nexit 0\n");
}

TEST_F(Install, an_install_whose_awaited_pre_download_fails_downloads_itself) {
  fakes::FeedRelease r = release("1.2.0");
  feed_.publish("latest.json", r);
  // The pre-download's copy is cut off mid-body; the install's own request gets the package.
  std::atomic<int> served{0};
  // The counter is captured by reference, so it has to outlive the requests, and it is atomic
  // because the handler need not run on the test's thread.
  feed_.server().route("GET", "/packages/*", [&served, package = r.package](const fakes::RecordedRequest&) {
    fakes::Reply reply;
    reply.body = package;
    // The post-increment gives the first request 0 and with it the fault; the second sees 1 and
    // gets the whole body at once.
    if (served++ == 0) {
      // Keeps the pre-download open until the install has begun to wait for it. If it failed
      // earlier, the install would find none running and the fallback line checked below would not
      // be logged.
      reply.delay = 400ms;
      reply.fault = fakes::Fault::DropMidBody;
    }
    return reply;
  });
  Updates updates(services());
  auto pre = start(updates.download_update_on_channel());
  ASSERT_TRUE(feed_.server().wait_for_requests(1, 5s));
  auto installed = run(updates.install_update_on_channel());
  ASSERT_TRUE(installed.has_value()) << installed.error();
  // The pre-download still reports its own failure; the install's success does not hide it.
  EXPECT_FALSE(pre.get().has_value());
  EXPECT_FALSE(logs_
                   .matching("[UpdateChannel] Background pre-download did not yield cached bytes for version "
                             "1.2.0, falling back to direct download")
                   .empty());
  EXPECT_EQ(served.load(), 2);
}

TEST_F(Install, only_a_pre_download_of_the_same_channel_and_version_is_waited_for) {
  Updates updates(services());
  // The tracking calls are made by hand here, with no server: start records the channel, mark adds
  // the version once it is known, and finish releases the waiters.
  updates.start_active_pre_download(UpdateChannel::Stable);
  updates.mark_active_pre_download_version(UpdateChannel::Beta, "9.9.9");  // another channel: ignored
  // A mismatch has to return at once. Nothing has called finish yet, so a wait that wrongly
  // matched would leave run hanging.
  auto other_channel = run(updates.wait_for_matching_pre_download(UpdateChannel::Beta, "1.2.0"));
  EXPECT_FALSE(other_channel);
  updates.mark_active_pre_download_version(UpdateChannel::Stable, "1.1.0");
  auto other_version = run(updates.wait_for_matching_pre_download(UpdateChannel::Stable, "1.2.0"));
  EXPECT_FALSE(other_version);

  // Starting again also drops the version 1.1.0 recorded above; otherwise the waiter for 1.2.0
  // would return false instead of waiting.
  updates.start_active_pre_download(UpdateChannel::Stable);  // still checking: any version matches
  auto waiter = start(updates.wait_for_matching_pre_download(UpdateChannel::Stable, "1.2.0"));
  EXPECT_EQ(waiter.wait_for(200ms), std::future_status::timeout);
  updates.finish_active_pre_download();
  ASSERT_EQ(waiter.wait_for(2s), std::future_status::ready);
  // True says that a matching pre-download was waited for, not that it left a package: nothing has
  // been stored here. The caller still has to look in the cache.
  EXPECT_TRUE(waiter.get());

  updates.store_cached_update({UpdateChannel::Beta, "1.2.0", package_file("beta bytes")});
  // Channel and version must both match before the entry is handed out. A mismatch gives nullopt
  // and leaves the entry for its own channel; a match removes it, so it can be taken only once.
  EXPECT_EQ(content(updates.take_cached_update_bytes(UpdateChannel::Stable, "1.2.0")), std::nullopt);
  EXPECT_TRUE(updates.has_cached_update(UpdateChannel::Beta, "1.2.0")) << "another channel's entry stays";
  EXPECT_EQ(content(updates.take_cached_update_bytes(UpdateChannel::Beta, "1.2.0")), "beta bytes");
  EXPECT_FALSE(updates.has_cached_update(UpdateChannel::Beta, "1.2.0"));
}

TEST_F(Install, at_start_what_a_killed_installation_left_is_put_right) {
  // An earlier installer moved the bundle aside and was killed before the new one took its name;
  // killed extractions left staging folders in both places an installation stages.
  fsys::rename(bundle_, dir_ / ".Zarn.AppDir.old-0badf00d");
  // The first leftover lies in the temp folder, the second in the folder beside the bundle that is
  // used when the temp folder is on another filesystem. Both names start with zarn-update-.
  write_text(dir_ / "tmp/zarn-update-Xy12Zw/new/AppRun", "half");
  write_text(dir_ / ".zarn-updater-tmp/zarn-update-Qq34Rr/new/AppRun", "half");
  Updates updates(services());
  auto r = updates.recover_interrupted_install();
  ASSERT_TRUE(r.has_value()) << r.error();
  // This is the text the fixture wrote, so the bundle is the one that was moved aside and not one
  // of the half-extracted copies, whose AppRun holds "half".
  EXPECT_EQ(read_text(bundle_ / "AppRun"), "#!/bin/sh\necho old\n");
  EXPECT_FALSE(fsys::exists(dir_ / ".Zarn.AppDir.old-0badf00d"));
  // is_empty throws for a path that does not exist, so these two checks also require the staging
  // parents themselves to remain.
  EXPECT_TRUE(fsys::is_empty(dir_ / "tmp"));
  EXPECT_TRUE(fsys::is_empty(dir_ / ".zarn-updater-tmp"));

  // Not run from an installed bundle: nothing to put right, and no error.
  UpdateServices s = services();
  s.executable = [this] { return Result<fsys::path>(dir_ / "bin" / "zarn"); };
  EXPECT_TRUE(Updates(std::move(s)).recover_interrupted_install().has_value());
}

TEST_F(Install, a_stalled_download_ends_within_the_cap_and_frees_the_install) {
  feed_.publish("latest.json", release("1.2.0"));
  feed_.set_delivery(PackageDelivery::StallMidBody);
  Updates updates(services());
  const auto started = std::chrono::steady_clock::now();
  auto r = run(updates.install_update_on_channel());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "failed to download update: the transfer stalled: no data for 2s");
  // The idle limit of 2 s should end the transfer. The bound of 8 s lies below the fixture's
  // download cap of 10 s, so a stall that only the cap ended would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
  EXPECT_FALSE(updates.installing()->load());
}

TEST_F(Install, staging_goes_beside_the_bundle_when_the_temp_dir_is_on_another_filesystem) {
  struct stat shm{}, here{};
  // Equal st_dev values mean one filesystem. The test needs two, because a rename cannot cross
  // from one to another, and is skipped where /dev/shm is missing or shares the test folder's
  // device.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(dir_.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev) {
    GTEST_SKIP() << "no second filesystem at /dev/shm";
  }
  temp_ = "/dev/shm";
  feed_.publish("latest.json", release("1.2.0"));
  Updates updates(services());
  auto r = run(updates.install_update_on_channel());
  ASSERT_TRUE(r.has_value()) << r.error();
  // The bundle is dir_/Zarn.AppDir, so the folder beside it lies directly in dir_ and shares its
  // filesystem.
  EXPECT_TRUE(fsys::is_directory(dir_ / ".zarn-updater-tmp")) << "left in place";
  EXPECT_FALSE(logs_
                   .matching("[UpdateChannel] Using same-volume updater temp dir for install: " +
                             (dir_ / ".zarn-updater-tmp").string())
                   .empty());
  EXPECT_EQ(read_text(bundle_ / "usr/bin/zarn"), "#!/bin/sh\nexit 0\n");
}

}  // namespace
}  // namespace zarn::update_channel::test
