#pragma once

#include "command_registry/command_registry.hpp"

namespace zarn {

// Registers the system-information command, which reads the kernel's files on the blocking pool.
void register_system_commands(CommandRegistry& registry);

}  // namespace zarn
