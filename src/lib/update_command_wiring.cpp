#include "lib/update_command_wiring.hpp"

#include "base/json/write.hpp"
#include "base/runtime/runtime.hpp"
#include "platform/shell/context.hpp"
#include "platform/shell/shell.hpp"

namespace zarn {

namespace {

using boost::asio::awaitable;
using update_channel::Updates;

// The plugin's operations, each run as a task of its own.
class PluginBackend final : public shell::plugins::UpdaterBackend {
 public:
  explicit PluginBackend(Updates& updates) : updates_(updates) {}

  void check(Done done) override {
    runtime::spawn([](Updates& u, Done d) -> awaitable<void> {
      auto info = co_await u.check_for_update_on_channel();
      if (!info) {
        d(std::unexpected(info.error()));
      } else {
        d(json::write_text(*info));
      }
    }(updates_, std::move(done)));
  }
  void download(Done done) override {
    runtime::spawn([](Updates& u, Done d) -> awaitable<void> {
      auto r = co_await u.download_update_on_channel();
      if (!r) {
        d(std::unexpected(r.error()));
      } else {
        d(json::write_text(*r));
      }
    }(updates_, std::move(done)));
  }
  void install(Done done) override {
    runtime::spawn([](Updates& u, Done d) -> awaitable<void> {
      auto r = co_await u.install_update_on_channel();
      if (!r) {
        d(std::unexpected(r.error()));
      } else {
        d(std::string("null"));
      }
    }(updates_, std::move(done)));
  }

 private:
  Updates& updates_;
};

}  // namespace

UpdateAssembly::UpdateAssembly(shell::AppHandle& app, net::Transport& http) : app_(app), http_(http) {
  update_channel::UpdateServices services{
      .dirs = {},
      .updater_config =
          [this] {
            const auto& section = app_.context().updater;
            return updater::UpdaterConfig{section.endpoints, section.pubkey};
          },
      .http = http_,
      .current_version = [this] { return app_.context().package.version; },
  };
  // The meeting actor's handle offers no state request yet, so an installation is refused as
  // for an actor that cannot be reached.
  services.meeting_phase = []() -> awaitable<Result<meeting_types::MeetingRecordingPhase>> {
    co_return std::unexpected(std::string("Meeting actor not running"));
  };
  services.request_exit = [this](int code) { app_.exit(code); };
  updates_ = std::make_unique<Updates>(std::move(services));
}

std::shared_ptr<shell::plugins::UpdaterBackend> UpdateAssembly::plugin_backend() {
  return std::make_shared<PluginBackend>(*updates_);
}

void register_update_commands(CommandRegistry& registry, Updates& updates) {
  registry.add("get_available_channels", [] { return update_channel::get_available_channels(); })
      .add("set_update_channel",
           [&updates](update_channel::UpdateChannel channel) { return updates.set_update_channel(channel); })
      .add("get_update_channel", [&updates] { return updates.get_update_channel(); })
      .add("check_for_update_on_channel",
           [&updates]() -> awaitable<Result<std::optional<update_channel::UpdateInfo>>> {
             co_return co_await updates.check_for_update_on_channel();
           })
      .add("download_update_on_channel",
           [&updates]() -> awaitable<Result<bool>> {
             co_return co_await updates.download_update_on_channel();
           })
      .add("install_update_on_channel", [&updates]() -> awaitable<Result<void>> {
        co_return co_await updates.install_update_on_channel();
      });
}

}  // namespace zarn
