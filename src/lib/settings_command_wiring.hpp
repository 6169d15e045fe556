#pragma once

#include "command_registry/command_registry.hpp"
#include "settings/settings.hpp"

namespace zarn {
namespace auth_storage {
class TokenStore;
}
namespace worker_token {
class WorkerTokenStore;
}

// Registers the settings, shortcut, account-token and worker-token commands whose bodies need no
// shared application state. The stores must outlive the registry.
void register_settings_commands(CommandRegistry& registry, settings::SettingsStore& store,
                                auth_storage::TokenStore& accounts,
                                worker_token::WorkerTokenStore& worker_tokens);

}  // namespace zarn
