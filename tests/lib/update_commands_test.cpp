#include <gtest/gtest.h>

#include "command_registry/command_registry.hpp"
#include "lib/update_command_wiring.hpp"
#include "support/dispatch_fixture.hpp"
#include "support/temp_dir.hpp"

namespace zarn {
namespace {

class UpdateCommands : public ::testing::Test {
 protected:
  UpdateCommands() {
    update_channel::UpdateServices services{
        .dirs = {.data = [this] { return paths::PathResult(dir_ / "data"); },
                 .logs = [this] { return paths::PathResult(dir_ / "logs"); },
                 .temp = [this] { return paths::PathResult(dir_.path()); }},
        // Nothing listens there: the check fails at once.
        .download_base = "https://127.0.0.1:1",
        .updater_config = [] { return updater::UpdaterConfig{{}, "bm90IGEga2V5"}; },
        .http = http_,
        .current_version = [] { return std::string("1.1.195"); },
    };
    updates_ = std::make_unique<update_channel::Updates>(std::move(services));
    register_update_commands(*registry_, *updates_);
  }
  std::string call(const std::string& command, const std::string& payload = "{}") {
    return testing::call_for_text(dispatcher_, command, payload);
  }

  testing::TempDir dir_{"zarn-update-commands"};
  net::CurlTransport http_;
  std::unique_ptr<update_channel::Updates> updates_;
  std::shared_ptr<CommandRegistry> registry_ = std::make_shared<CommandRegistry>();
  Dispatcher dispatcher_{registry_};
};

TEST_F(UpdateCommands, answer_through_the_dispatcher_with_their_results_and_error_texts) {
  EXPECT_EQ(registry_->size(), 6u);
  EXPECT_TRUE(call("get_available_channels").starts_with(R"(resolve:[{"id":"stable","name":"Stable",)"));
  EXPECT_EQ(call("get_update_channel"), R"(resolve:"stable")");
  EXPECT_TRUE(call("set_update_channel", R"({"channel":"Beta"})")
                  .starts_with("reject:invalid args `channel` for command `set_update_channel`: "));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "data" / "update_channel.json"))
      << "refused before the body ran";
  EXPECT_EQ(call("set_update_channel", R"({"channel":"canary"})"),
            R"(resolve:"Update channel set to Canary")");
  EXPECT_EQ(call("get_update_channel"), R"(resolve:"canary")");
  EXPECT_TRUE(
      call("check_for_update_on_channel").starts_with("reject:failed to build updater: invalid public key"));
  EXPECT_TRUE(call("download_update_on_channel").starts_with("reject:failed to build updater: "));
  EXPECT_EQ(call("install_update_on_channel"), "reject:Meeting actor not running");
}

}  // namespace
}  // namespace zarn
