#pragma once

// The update module's one object, built over the product's HTTP transport and the shell's handle,
// with the update commands and the updater plugin's backend.

#include <memory>

#include "base/net/transport.hpp"
#include "command_registry/command_registry.hpp"
#include "platform/shell/plugins.hpp"
#include "update_channel/updates.hpp"

namespace zarn {

class UpdateAssembly {
 public:
  // `app` and `http` outlive this object; the context is read only once the shell exists (on
  // first use).
  UpdateAssembly(shell::AppHandle& app, net::Transport& http);
  UpdateAssembly(const UpdateAssembly&) = delete;
  UpdateAssembly& operator=(const UpdateAssembly&) = delete;

  update_channel::Updates& updates() { return *updates_; }
  std::shared_ptr<shell::plugins::UpdaterBackend> plugin_backend();

 private:
  shell::AppHandle& app_;
  net::Transport& http_;
  std::unique_ptr<update_channel::Updates> updates_;
};

// The six update commands: the channel list, the channel getter and setter (in place), the
// check, the pre-download and the installation (tasks).
void register_update_commands(CommandRegistry& registry, update_channel::Updates& updates);

}  // namespace zarn
