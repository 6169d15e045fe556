// The update scenario end to end: an installed AppDir whose executable installs a signed
// package from the fake download site, exits, and is relaunched from the new bundle; and a
// corrupt package that leaves the old bundle in place.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/process/process.hpp"
#include "fakes/test_ca.hpp"
#include "fakes/update_feed.hpp"
#include "fakes/update_package.hpp"
#include "support/temp_dir.hpp"

namespace zarn {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;

// The last line of the program's output (the log lines come before it).
std::string last_line(std::string out) {
  // One trailing newline is dropped first, so the search finds the break before the last line:
  // "log\ninstalled\n" gives "installed". With no newline at all, rfind returns npos and npos + 1
  // wraps to 0, which returns the whole text.
  if (out.ends_with('\n')) out.pop_back();
  return out.substr(out.rfind('\n') + 1);
}

// A file that can't be opened reads as an empty string, so a missing marker fails the comparison
// in the test instead of throwing.
std::string read(const fsys::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class UpdateScenario : public ::testing::Test {
 protected:
  // Lays out the installed bundle, with the host program copied in as usr/bin/zarn. Its AppRun
  // writes "old" to the marker file and the packages' AppRun scripts write other words, so the
  // marker tells which bundle was relaunched, and its absence that none was.
  void SetUp() override {
    for (const char* d : {"data", "logs", "tmp", "key"}) fsys::create_directories(dir_ / d);
    fsys::create_directories(bundle_ / "usr/bin");
    fsys::copy_file(ZARN_E2E_UPDATE_HOST, bundle_ / "usr/bin/zarn");
    std::ofstream(bundle_ / "AppRun") << "#!/bin/sh\necho old > '" << (dir_ / "marker").string() << "'\n";
    fsys::permissions(bundle_ / "AppRun", fsys::perms(0755));
  }

  // The feed offers 1.2.0 whatever the trusted comment says, and the signature is made over
  // exactly the bytes passed in. A test can therefore damage a package or sign it for another
  // version and still have a valid signature.
  void publish(const std::string& package,
               const std::string& trusted_comment = "timestamp:1700000000\tfile:Zarn.AppDir.tar.gz") {
    fakes::FeedRelease r;
    r.version = "1.2.0";
    r.package = package;
    r.signature_file = key_.sign(package, fakes::SignatureForm::Prehashed, trusted_comment);
    feed_.publish("latest.json", r);
  }

  // The arguments follow the order the host's main expects: feed, CA file, public key, folder. An
  // exit code of 1 still comes back as an Output for the test to judge.
  process::Output run_installed_app() {
    process::Command cmd{.argv = {(bundle_ / "usr/bin/zarn").string(), feed_.base_url(),
                                  fakes::TestCa::shared().ca_file().string(), key_.public_key_base64(),
                                  dir_.path().string()}};
    auto out = process::run(cmd, 60s);
    EXPECT_TRUE(out.has_value()) << (out ? "" : out.error());
    return out.value_or(process::Output{});
  }

  // Declared first because bundle_ and key_ are initialised from its path.
  testing::TempDir dir_{"zarn-e2e-update"};
  const fsys::path bundle_ = dir_ / "Zarn.AppDir";
  fakes::SigningKey key_{dir_ / "key"};
  fakes::UpdateFeed feed_;
};

TEST_F(UpdateScenario, a_signed_package_is_installed_and_the_new_bundle_started_after_the_old_process_exits) {
  // The new AppRun records that it ran and whether the old process was still there.
  publish(
      fakes::make_package(fakes::appdir_entries("if [ -e \"/proc/$ZARN_E2E_OLD_PID\" ]; then state=alive; "
                                                "else state=gone; fi\necho \"new $state\" > '" +
                                                (dir_ / "marker").string() + "'\n")));
  auto out = run_installed_app();
  EXPECT_EQ(last_line(out.out), "installed") << out.err;
  EXPECT_TRUE(out.exit.success());
  // The new bundle starts only after the host has exited, so its marker can appear after the run
  // returns; poll every 50 ms for up to 10 s.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!fsys::exists(dir_ / "marker") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(50ms);
  // The host lingers for 500 ms after installing, so a relaunch that did not wait for it would
  // write "new alive" here.
  EXPECT_EQ(read(dir_ / "marker"), "new gone\n");
  EXPECT_EQ(read(bundle_ / "usr/bin/zarn"), "#!/bin/sh\nexit 0\n");
  EXPECT_EQ(feed_.requests_to("/packages/"), 1u);
  std::vector<std::string> beside;
  for (const auto& e : fsys::directory_iterator(dir_.path())) beside.push_back(e.path().filename().string());
  EXPECT_EQ(std::count_if(beside.begin(), beside.end(),
                          [](const std::string& n) { return n.find(".old-") != std::string::npos; }),
            0)
      << "the old bundle was removed";
}

TEST_F(UpdateScenario, a_corrupt_archive_leaves_the_old_bundle_in_place_and_relaunches_nothing) {
  // Keeps two thirds of the archive, 2000 bytes of 3000. Because publish signs after the cut, the
  // signature matches and the failure has to come from the installation, which the "failed to
  // install" prefix below confirms.
  std::string package =
      fakes::make_package(fakes::appdir_entries("echo new > '" + (dir_ / "marker").string() + "'\n"));
  package.resize(package.size() * 2 / 3);  // cut short, but signed as it is
  publish(package);
  const std::string old_binary = read(bundle_ / "usr/bin/zarn");
  auto out = run_installed_app();
  EXPECT_EQ(out.exit.code, 1);
  EXPECT_TRUE(last_line(out.out).starts_with("failed to install update: ")) << out.out;
  // Gives a mistaken relaunch time to show itself; either bundle's AppRun would create the marker.
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(fsys::exists(dir_ / "marker"));
  EXPECT_EQ(read(bundle_ / "usr/bin/zarn"), old_binary);
  EXPECT_TRUE(fsys::is_empty(dir_ / "tmp")) << "nothing staged is left";
}

// The feed says 1.2.0 while the signed comment says version:1.1.0, so the signature holds and the
// mismatch alone causes the refusal. The default comment names no version, and the first test
// installs such a package.
TEST_F(UpdateScenario, an_older_signed_release_offered_as_newer_is_refused_and_the_old_bundle_kept) {
  publish(fakes::make_package(fakes::appdir_entries("echo older > '" + (dir_ / "marker").string() + "'\n")),
          "timestamp:1690000000\tfile:Zarn.AppDir.tar.gz\tversion:1.1.0");
  const std::string old_binary = read(bundle_ / "usr/bin/zarn");
  auto out = run_installed_app();
  EXPECT_EQ(out.exit.code, 1);
  EXPECT_EQ(last_line(out.out),
            "failed to download update: the package is signed for version 1.1.0, not for the offered 1.2.0");
  EXPECT_EQ(read(bundle_ / "usr/bin/zarn"), old_binary);
  EXPECT_FALSE(fsys::exists(dir_ / "marker"));
  EXPECT_TRUE(fsys::is_empty(dir_ / "tmp")) << "the refused package left no file";
}

}  // namespace
}  // namespace zarn
