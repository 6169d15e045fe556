#include "lib/state_command_wiring.hpp"

#include "settings/commands.hpp"
#include "setup/startup.hpp"
#include "state/app_state.hpp"

namespace zarn {

void register_state_commands(CommandRegistry& registry) {
  registry
      .add("initialize_backend", &setup::initialize_backend)
      // Before the state is installed the live pointer is null and the getters read the file.
      .add(
          "set_follow_displays",
          [](const CommandContext& ctx, bool enabled) {
            return settings::set_follow_displays(ctx.state.get(), enabled);
          },
          Blocking::Yes)
      .add(
          "get_follow_displays",
          [](const CommandContext& ctx) { return settings::get_follow_displays(ctx.state.get()); },
          Blocking::Yes)
      .add(
          "get_caret_dot_enabled",
          [](const CommandContext& ctx) { return settings::get_caret_dot_enabled(ctx.state.get()); },
          Blocking::Yes)
      .add(
          "get_floating_bar_style",
          [](const CommandContext& ctx) { return settings::get_floating_bar_style(ctx.state.get()); },
          Blocking::Yes);
}

}  // namespace zarn
