#pragma once

// The update module's one object, built over the product's HTTP transport and the shell's handle,
// with the update commands and the updater plugin's backend.

#include <functional>
#include <memory>
#include <mutex>

#include "base/net/transport.hpp"
#include "command_registry/command_registry.hpp"
#include "platform/shell/plugins.hpp"
#include "update_channel/updates.hpp"

namespace zarn {

struct AppState;

// Whether a meeting stands in the way of an installation: the phase the state's meeting actor
// answers. A meeting is recorded only by that actor: with no state yet, or no actor in it yet,
// nothing can be recording or being saved, and the phase is idle. The actor's refusals pass
// through ("Meeting actor not running", the recovery text).
update_channel::MeetingPhaseQuery meeting_phase_through(std::function<std::shared_ptr<AppState>()> state);

class UpdateAssembly {
 public:
  // `app` and `http` outlive this object; the context is read only once the shell exists (on
  // first use).
  UpdateAssembly(shell::AppHandle& app, net::Transport& http);
  UpdateAssembly(const UpdateAssembly&) = delete;
  UpdateAssembly& operator=(const UpdateAssembly&) = delete;

  // The application state, once the start-up hook has made it.
  void attach(std::shared_ptr<AppState> state);

  update_channel::Updates& updates() { return *updates_; }
  std::shared_ptr<shell::plugins::UpdaterBackend> plugin_backend();

 private:
  std::shared_ptr<AppState> state() const;

  shell::AppHandle& app_;
  net::Transport& http_;
  mutable std::mutex state_mu_;
  std::shared_ptr<AppState> state_;
  std::unique_ptr<update_channel::Updates> updates_;
};

// The six update commands: the channel list, the channel getter and setter (in place), the
// check, the pre-download and the installation (tasks). The setter and the pre-download answer
// null; the pre-download also when it did nothing (one already running, the package already
// held, nothing offered).
void register_update_commands(CommandRegistry& registry, update_channel::Updates& updates);

}  // namespace zarn
