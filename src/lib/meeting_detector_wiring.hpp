#pragma once

// The meeting detector's part of the object graph: its desktop layers (the process table, the
// sound server's record streams, the window list, the input devices), its events to every window,
// and the command "detect_active_call_app".

#include <memory>

#include "audio_devices/capture.hpp"
#include "base/runtime/clock.hpp"
#include "command_registry/command_registry.hpp"
#include "platform/shell/shell.hpp"
#include "state/actors.hpp"

namespace zarn {

// Starts the detector's thread on the real desktop. `own_streams` counts this process's input
// streams; `app` outlives the process's last event.
state::MeetingDetectorHandle spawn_meeting_detector(
    shell::AppHandle& app, runtime::Clock& clock, state::MeetingActorHandle actor,
    std::shared_ptr<const audio_devices::InputStreamCounter> own_streams);

void register_meeting_detector_commands(CommandRegistry& registry);

}  // namespace zarn
