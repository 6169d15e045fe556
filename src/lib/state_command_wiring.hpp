#pragma once

#include "command_registry/command_registry.hpp"

namespace zarn {

// The commands whose bodies need the shared state: initialize_backend and the settings
// commands that keep a live copy in it.
void register_state_commands(CommandRegistry& registry);

}  // namespace zarn
