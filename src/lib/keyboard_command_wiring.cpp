/*
 * Builds the keyboard monitor and binds the keyboard command names to their bodies. The handlers
 * hold no state of their own: they pass on the call's context together with the store or clock
 * captured at registration.
 */
#include "lib/keyboard_command_wiring.hpp"

#include <optional>

#include "keyboard_commands/keyboard_commands.hpp"
#include "platform/event_tap/x11_event_source.hpp"

namespace zarn {

std::unique_ptr<state::ShortcutMonitor> make_keyboard_monitor(
    runtime::Clock& clock, keyboard_monitor::RecordingFlagLookup recording_flag) {
  // The monitor gets a factory instead of a finished event source, so no X11 source is constructed
  // here.
  return std::make_unique<keyboard_monitor::KeyboardMonitor>(
      [] { return std::make_unique<platform::event_tap::X11EventSource>(); }, clock,
      std::move(recording_flag));
}

void register_keyboard_commands(CommandRegistry& registry, settings::SettingsStore& store,
                                runtime::Clock& clock) {
  // Store and clock are captured by reference, so both must outlive the registered handlers.
  registry
      .add("get_keyboard_monitor_health",
           [&clock](const CommandContext& ctx) {
             // The state is passed as a plain pointer, which is null while the context has none.
             return keyboard_commands::get_keyboard_monitor_health(ctx.state.get(), clock);
           })
      .add(
          "update_shortcut_config",
          [&store](const CommandContext& ctx) {
            return keyboard_commands::update_shortcut_config(store, ctx.state.get());
          },
          Blocking::Yes)
      .add("stop_keyboard_listener",
           [](const CommandContext& ctx) { keyboard_commands::stop_keyboard_listener(ctx.state.get()); })
      .add("start_keyboard_listener",
           [](const CommandContext& ctx, std::optional<bool> /*hold_to_record*/) {
             return keyboard_commands::start_keyboard_listener(ctx.app, ctx.state.get());
           })
      .add("update_recording_mode", [](const CommandContext& ctx, bool hold_to_record) {
        return keyboard_commands::update_recording_mode(ctx.app, ctx.state.get(), hold_to_record);
      });
}

}  // namespace zarn
