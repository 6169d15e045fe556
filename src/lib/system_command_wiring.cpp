/*
 * Registers two blocking commands: one returns the system information, the other opens the
 * settings at a path given by the caller, using the search path its closure has owned since
 * registration.
 */
#include "lib/system_command_wiring.hpp"

#include <utility>

#include "system_info/system_info.hpp"
#include "system_settings/system_settings.hpp"

namespace zarn {

void register_system_commands(CommandRegistry& registry, std::string search_path) {
  registry.add(
              "get_system_info", [] { return system_info::get_system_info(); }, Blocking::Yes)
      .add(
          "open_system_settings",
          [search_path = std::move(search_path)](std::string path) {
            return system_settings::open_system_settings(path, search_path);
          },
          Blocking::Yes);
}

}  // namespace zarn
