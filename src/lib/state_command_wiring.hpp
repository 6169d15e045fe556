#pragma once

#include "command_registry/command_registry.hpp"

namespace zarn {
namespace setup {
class BackendInitializer;
}

// The commands whose bodies need the shared state: initialize_backend and the settings commands
// that keep a live copy in it. `backend` must outlive the registry.
void register_state_commands(CommandRegistry& registry, setup::BackendInitializer& backend);

}  // namespace zarn
