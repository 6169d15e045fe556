#include "lib/system_command_wiring.hpp"

#include "system_info/system_info.hpp"

namespace zarn {

void register_system_commands(CommandRegistry& registry) {
  registry.add("get_system_info", [] { return system_info::get_system_info(); }, Blocking::Yes);
}

}  // namespace zarn
