/*
 * Puts one updater object behind both the update commands and the shell's updater plugin, and
 * connects it to an application state that is made later. UpdateAssembly creates the updater at
 * once but gives it callbacks that look up the configuration, the version and the meeting phase
 * when they are called. attach supplies the state afterwards; until then the meeting phase reads
 * as idle. The commands and the plugin backend refer to the updater without owning it, so the
 * assembly must outlive them.
 */
#include "lib/update_command_wiring.hpp"

#include "base/json/write.hpp"
#include "base/runtime/runtime.hpp"
#include "config/endpoints.hpp"
#include "platform/shell/context.hpp"
#include "platform/shell/shell.hpp"
#include "state/app_state.hpp"

namespace zarn {

namespace {

using boost::asio::awaitable;
using update_channel::Updates;

// The plugin's operations, each run as a task of its own.
class PluginBackend final : public shell::plugins::UpdaterBackend {
 public:
  explicit PluginBackend(Updates& updates) : updates_(updates) {}

  void check(Done done) override {
    // The lambda captures nothing, because the closure is gone at the end of this statement while
    // the task may still run. Its arguments live in the coroutine frame instead: the callback as a
    // moved value, the updater as a reference that must stay valid until the task ends.
    runtime::spawn([](Updates& u, Done d) -> awaitable<void> {
      auto info = co_await u.check_for_update_on_channel();
      if (!info) {
        d(std::unexpected(info.error()));
      } else {
        // A successful check holds an optional, so finding no update is also written as JSON and
        // is not reported as an error.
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
        // Success carries no value for the plugin, so it is told the JSON text null and the
        // content of r is dropped.
        d(std::string("null"));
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

update_channel::MeetingPhaseQuery meeting_phase_through(std::function<std::shared_ptr<AppState>()> state) {
  return [state = std::move(state)]() -> awaitable<Result<meeting_types::MeetingRecordingPhase>> {
    // This local copy keeps the state, and the actor in it, alive across the wait below, even if
    // attach replaces the pointer meanwhile.
    const std::shared_ptr<AppState> s = state ? state() : nullptr;
    if (!s || !s->meeting_actor) co_return meeting_types::MeetingRecordingPhase::Idle;
    // The installer bounds the wait itself: a stop holding the actor reads as a meeting being saved.
    auto answered = co_await s->meeting_actor->get_state();
    auto meeting = CO_TRY(std::move(answered));
    co_return meeting.phase;
  };
}

UpdateAssembly::UpdateAssembly(shell::AppHandle& app, net::Transport& http) : app_(app), http_(http) {
  update_channel::UpdateServices services{
      .dirs = {},
      .download_base = config::endpoints::builtins().download_base_url,
      .updater_config =
          [this] {
            const auto& section = app_.context().updater;
            return updater::UpdaterConfig{section.endpoints, section.pubkey};
          },
      .http = http_,
      .current_version = [this] { return app_.context().package.version; },
  };
  // The callbacks capture this, so the assembly must stay at one address; its deleted copy
  // operations ensure that.
  services.meeting_phase = meeting_phase_through([this] { return state(); });
  services.request_exit = [this](int code) { app_.exit(code); };
  // updates_ is declared last and so destroyed first, while the mutex and the state its callbacks
  // use still exist. The outcome of the recovery below is not examined, so a failure it returns
  // does not stop construction.
  updates_ = std::make_unique<Updates>(std::move(services));
  // What a killed installation left is put right before anything else looks at the bundle.
  (void)updates_->recover_interrupted_install();
}

void UpdateAssembly::attach(std::shared_ptr<AppState> state) {
  std::lock_guard lock(state_mu_);
  state_ = std::move(state);
}

// The lock covers only the copying of the pointer; callers then use their own share without
// holding it, so a long wait on the meeting actor does not block attach.
std::shared_ptr<AppState> UpdateAssembly::state() const {
  std::lock_guard lock(state_mu_);
  return state_;
}

// Each call makes a new backend over the same updater. Sharing ownership of the backend does not
// keep the updater alive.
std::shared_ptr<shell::plugins::UpdaterBackend> UpdateAssembly::plugin_backend() {
  return std::make_shared<PluginBackend>(*updates_);
}

void register_update_commands(CommandRegistry& registry, Updates& updates) {
  registry.add("get_available_channels", [] { return update_channel::get_available_channels(); })
      .add("set_update_channel",
           [&updates](update_channel::UpdateChannel channel) -> Result<void> {
             (void)TRY(updates.set_update_channel(channel));
             // TRY has already returned any refusal, and the setter's value on success is dropped.
             return {};
           })
      .add("get_update_channel", [&updates] { return updates.get_update_channel(); })
      .add("check_for_update_on_channel",
           [&updates]() -> awaitable<Result<std::optional<update_channel::UpdateInfo>>> {
             co_return co_await updates.check_for_update_on_channel();
           })
      .add("download_update_on_channel",
           [&updates]() -> awaitable<Result<void>> {
             (void)CO_TRY(co_await updates.download_update_on_channel());
             co_return Result<void>{};
           })
      .add("install_update_on_channel", [&updates]() -> awaitable<Result<void>> {
        co_return co_await updates.install_update_on_channel();
      });
}

}  // namespace zarn
