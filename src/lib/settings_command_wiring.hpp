#pragma once

#include "command_registry/command_registry.hpp"

namespace zarn {

// Registers the settings, shortcut, account-token and worker-token commands whose bodies need
// no shared application state.
void register_settings_commands(CommandRegistry& registry);

}  // namespace zarn
