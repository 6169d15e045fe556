#pragma once

#include <memory>

#include "base/runtime/clock.hpp"
#include "command_registry/command_registry.hpp"
#include "keyboard_monitor/keyboard_monitor.hpp"
#include "settings/settings.hpp"

namespace zarn {

// The product's keyboard monitor: XInput2 raw events on the X server of the environment's
// display, a new connection for each start.
std::unique_ptr<state::ShortcutMonitor> make_keyboard_monitor(
    runtime::Clock& clock, keyboard_monitor::RecordingFlagLookup recording_flag);

// The five keyboard commands; `clock` must outlive the registry.
void register_keyboard_commands(CommandRegistry& registry, settings::SettingsStore& store,
                                runtime::Clock& clock);

}  // namespace zarn
