#pragma once

#include "command_registry/command_registry.hpp"
#include "window_commands/floating_bar.hpp"

namespace zarn {

// The floating bar's commands and the monitor information; `bar` must outlive the registry.
void register_window_commands(CommandRegistry& registry, window_commands::FloatingBar& bar);

}  // namespace zarn
