// The real binary's update commands against the fake download site, driven through its command
// channel as the front end calls them: the channel choice in its file, the check on the chosen
// channel's feed, and a package signed with another key than the product's refused by the
// pre-download and by the installation, which goes past the meeting check (the meeting actor
// answers idle) and leaves the running application alone.

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "fakes/test_ca.hpp"
#include "fakes/update_feed.hpp"
#include "fakes/update_package.hpp"
#include "support/control_client.hpp"
#include "support/desktop.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;
using zarn::testing::app_log_file;
using zarn::testing::read_file;

class UpdateCommandsEndToEnd : public ::testing::Test {
 protected:
  void TearDown() override {
    app_.stop();
    desktop_.stop();
    std::error_code ec;
    if (!base_.empty()) fs::remove_all(base_, ec);
  }

  zarn::fakes::FeedRelease release(const std::string& version) {
    zarn::fakes::FeedRelease r;
    r.version = version;
    r.package = zarn::fakes::make_package(zarn::fakes::appdir_entries("exit 0\n"));
    r.signature_file = key_.sign(r.package);
    r.notes = "Notes of " + version;
    r.extra_members = "\"required\": true";
    return r;
  }
  json call(const std::string& command, json args = json::object()) {
    auto reply = client_.call(command, std::move(args), 60s);
    EXPECT_TRUE(reply) << command << ": no reply";
    return reply ? *reply : json();
  }

  zarn::e2e::PrivateDesktop desktop_;
  fs::path base_;
  zarn::testing::TempDir key_dir_{"zarn-e2e-update-key"};
  zarn::fakes::SigningKey key_{key_dir_.path()};
  zarn::fakes::UpdateFeed feed_;
  zarn::e2e::Child app_;
  zarn::testing::ControlClient client_;
};

TEST_F(UpdateCommandsEndToEnd,
       the_chosen_channel_is_checked_and_a_package_not_signed_by_the_product_is_refused) {
  feed_.publish("latest.json", release("1.2.0"));
  feed_.publish("latest-beta.json", release("1.3.0-beta.1"));
  const auto failed =
      desktop_.start(fs::path(testing::TempDir()) / ("zarn-e2e-update-cmds-" + std::to_string(getpid())));
  ASSERT_FALSE(failed) << *failed;
  base_ = desktop_.base();
  const fs::path control = base_ / "run" / "control.sock";
  std::vector<std::string> env = desktop_.env();
  env.push_back("ZARN_TEST_CONTROL_SOCKET=" + control.string());
  env.push_back("ZARN_TEST_BUILTIN_DOWNLOAD_BASE_URL=" + feed_.base_url());
  env.push_back("ZARN_TEST_CA_FILE=" + zarn::fakes::TestCa::shared().ca_file().string());
  ASSERT_TRUE(app_.start({ZARN_BINARY, "--hidden"}, env));
  ASSERT_TRUE(client_.connect(control, 60s)) << "no command channel";

  EXPECT_EQ(call("get_update_channel")["value"], "stable");
  json set = call("set_update_channel", {{"channel", "beta"}});
  EXPECT_EQ(set["ok"], true) << set.dump();
  EXPECT_TRUE(set["value"].is_null()) << set.dump();
  EXPECT_EQ(read_file(base_ / "data" / "ai.zarn.desktop" / "update_channel.json"),
            "{\n  \"channel\": \"beta\"\n}");
  json beta = call("check_for_update_on_channel");
  ASSERT_EQ(beta["ok"], true) << beta.dump();
  EXPECT_EQ(beta["value"]["latestVersion"], "1.3.0-beta.1");
  EXPECT_EQ(beta["value"]["currentVersion"], "1.1.195");

  ASSERT_EQ(call("set_update_channel", {{"channel", "stable"}})["ok"], true);
  json stable = call("check_for_update_on_channel");
  ASSERT_EQ(stable["ok"], true) << stable.dump();
  EXPECT_EQ(stable["value"], json::parse(R"({"available":true,"currentVersion":"1.1.195",)"
                                         R"("latestVersion":"1.2.0","date":null,"body":"Notes of 1.2.0",)"
                                         R"("required":true})"));

  // The test's key is not the product's: the signature's key id says so before the package is
  // fetched, so nothing is downloaded, kept or installed.
  json pre = call("download_update_on_channel");
  EXPECT_EQ(pre["ok"], false) << pre.dump();
  EXPECT_TRUE(
      pre["error"].get<std::string>().starts_with("failed to pre-download update: the package was "
                                                  "signed with key "))
      << pre.dump();
  json install = call("install_update_on_channel");
  EXPECT_EQ(install["ok"], false) << install.dump();
  EXPECT_TRUE(
      install["error"].get<std::string>().starts_with("failed to download update: the package was "
                                                      "signed with key "))
      << install.dump();
  EXPECT_NE(install["error"].get<std::string>().find("not with the update key"), std::string::npos);
  EXPECT_EQ(feed_.requests_to("/packages/"), 0u) << "neither fetched the package";
  EXPECT_FALSE(app_.wait(0ms)) << "the application runs on";
  const std::string log = read_file(app_log_file(base_));
  EXPECT_NE(log.find("[UpdateChannel] No cached download, downloading and installing: 1.1.195 -> 1.2.0"),
            std::string::npos)
      << log;
}

}  // namespace
