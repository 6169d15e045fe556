#pragma once

#include <functional>

#include "command_registry/command_registry.hpp"
#include "settings/settings.hpp"

namespace zarn {
namespace setup {
class BackendInitializer;
}

// The commands whose bodies need the shared state: initialize_backend and the settings commands
// that keep a live copy in it. `backend` must outlive the registry; `follow_caret` switches the
// caret dot on and off.
void register_state_commands(CommandRegistry& registry, settings::SettingsStore& store,
                             setup::BackendInitializer& backend, std::function<void(bool)> follow_caret);

}  // namespace zarn
