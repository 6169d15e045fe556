#pragma once

#include "command_registry/command_registry.hpp"
#include "window_commands/floating_bar.hpp"
#include "window_commands/overlay.hpp"

namespace zarn {

// The floating bar's and the overlay's commands and the monitor information; `bar` and
// `overlay` must outlive the registry.
void register_window_commands(CommandRegistry& registry, window_commands::FloatingBar& bar,
                              window_commands::Overlay& overlay);

}  // namespace zarn
