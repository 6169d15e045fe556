/*
 * Runs call detection against the live desktop in two separate ways. For the background detector,
 * it gathers the desktop layers into one bundle, moves that into a detector object and gives the
 * object to `spawn`. The command looks once at a process table of its own, so it needs neither
 * that detector nor its layers.
 */
#include "lib/meeting_detector_wiring.hpp"

#include <unistd.h>

#include "lib/audio_wiring.hpp"
#include "meeting_detector/detector.hpp"
#include "platform/audio/pulse_audio_system.hpp"
#include "platform/workspace/x11_window_list.hpp"

namespace zarn {

state::MeetingDetectorHandle spawn_meeting_detector(
    shell::AppHandle& app, runtime::Clock& clock, state::MeetingActorHandle actor,
    std::shared_ptr<const audio_devices::InputStreamCounter> own_streams) {
  // One value feeds both the process table and the layers, so the two cannot disagree on which
  // process is this one.
  const auto own_pid = static_cast<std::int32_t>(::getpid());
  meeting_detector::DetectorLayers layers{
      .processes = std::make_unique<platform::workspace::ProcProcessTable>(own_pid),
      .record_streams = std::make_unique<audio::PulseRecordStreams>(),
      .windows = std::make_unique<platform::workspace::X11WindowList>(),
      .audio = std::make_unique<audio::PulseAudioSystem>(),
      .own_streams = std::move(own_streams),
      .own_pid = own_pid,
  };
  return meeting_detector::MeetingDetector::spawn(std::make_unique<meeting_detector::MeetingDetector>(
      std::move(layers), std::make_shared<ShellAudioEvents>(app), clock, std::move(actor)));
}

void register_meeting_detector_commands(CommandRegistry& registry) {
  registry.add(
      "detect_active_call_app",
      [] {
        // Built for each call, so calls share no table.
        platform::workspace::ProcProcessTable processes(static_cast<std::int32_t>(::getpid()));
        return meeting_detector::detect_active_call_app(processes);
      },
      Blocking::Yes);
}

}  // namespace zarn
