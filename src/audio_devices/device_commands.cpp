/*
 * Carries out the front end's device commands by combining the device layer with shared state,
 * settings and the level monitor. Listing refreshes a cache that stands in when the system cannot
 * be asked. Switching refuses while a take or meeting is busy, notes the change as our own,
 * switches the system default, then updates selection, monitor and settings. If the switch fails,
 * selection and settings follow the default the system still has. The other commands report
 * microphone state, flip the default away and back, or release holds of this process.
 */
#include "audio_devices/device_commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "base/logging/log.hpp"
#include "settings/settings.hpp"

namespace zarn::audio_devices {

namespace log = logging;

DeviceCommands::DeviceCommands(const DeviceLayer& devices, DeviceState state, LevelMonitorControl& level,
                               std::function<Result<MeetingPhase>()> meeting_phase,
                               std::shared_ptr<InputStreamCounter> counter, settings::SettingsStore& settings,
                               runtime::Clock& clock)
    : devices_(devices),
      state_(std::move(state)),
      level_(level),
      meeting_phase_(std::move(meeting_phase)),
      counter_(std::move(counter)),
      settings_(settings),
      clock_(clock) {}

Result<std::vector<types::AudioDevice>> DeviceCommands::get_audio_devices() {
  auto listed = devices_.list_audio_devices();
  if (listed) {
    // A successful listing replaces the cache even when it is empty. An empty cache counts as none
    // below, so a later failure then returns the error and not an empty list.
    state_.cached_devices.set(*listed);
    return listed;
  }
  auto cached = state_.cached_devices.get();
  if (!cached.empty()) {
    log::warn(kCommandsTarget,
              "[audio-devices] failed to enumerate inputs ({}); using cached list of {} devices",
              listed.error(), cached.size());
    return cached;
  }
  // The Linux sound server has no microphone permission; the hint names what can be checked here.
  return std::unexpected(
      fmt::format("failed to enumerate input devices: {}. Make sure the sound server (PulseAudio or "
                  "PipeWire) is running and "
                  "retry.",
                  listed.error()));
}

Result<std::optional<std::string>> DeviceCommands::get_selected_audio_device_id() {
  return state_.selected_device.get();
}

Result<> DeviceCommands::set_audio_device(const std::string& device_id) {
  // A null flag counts as not recording. Both checks come before any state is touched, so a
  // refused change leaves everything as it was.
  if (state_.recording && state_.recording->load())
    return std::unexpected(std::string("Cannot change audio device while a transcription is in progress"));
  if (meeting_phase_) {
    if (auto phase = meeting_phase_(); phase && *phase != MeetingPhase::Idle)
      return std::unexpected(
          std::string("Cannot change audio device while a meeting recording is in progress"));
  }
  // Noted before the switch, so that a reader looking while the switch is under way already finds
  // this device and time.
  state_.last_own_change.set(std::make_pair(device_id, clock_.now()));

  if (auto switched = devices_.set_default_input_device(device_id); switched) {
    log::debug(kCommandsTarget, "[audio-devices] Successfully set input device to '{}'", device_id);
    // From here the device has changed: a monitor that fails to restart is only logged, while a
    // settings failure returns an error with the new device still selected.
    state_.selected_device.set(device_id);
    if (auto restarted = level_.restart_if_active(); !restarted)
      log::warn(kCommandsTarget, "[audio-devices] Failed to restart level monitor after device change: {}",
                restarted.error());
    if (auto loaded = settings_.load(); !loaded)
      return std::unexpected(
          fmt::format("device switched, but settings could not be loaded: {}", loaded.error()));
    if (auto saved = settings_.update([&](settings::Settings& s) { s.selected_device_id = device_id; });
        !saved)
      return std::unexpected(
          fmt::format("device switched, but settings could not be saved: {}", saved.error()));
    return {};
  } else {
    log::warn(kCommandsTarget, "[system-audio] failed to set '{}' as default input: {}", device_id,
              switched.error());
  }

  {
    // Withdrawn only if the note still names this device, since another call may have replaced it.
    // The block ends the lock before the device query below.
    auto own = state_.last_own_change.lock();
    if (*own && (*own)->first == device_id) own->reset();
  }
  auto current = TRY(devices_.current_default_input_label());
  if (!current)
    return std::unexpected(
        fmt::format("input device '{}' is unavailable and no fallback was found", device_id));
  // With 'A::0' requested and 'B::0' still the default, 'B::0' is selected and stored, and the
  // caller gets an error naming both.
  state_.selected_device.set(*current);
  TRY(settings_.update([&](settings::Settings& s) { s.selected_device_id = *current; }));
  // A switch can fail for the device that is already the default; the caller then has what it
  // asked for.
  if (*current == device_id) return {};
  return std::unexpected(
      fmt::format("input device '{}' is unavailable; stayed on '{}'", device_id, *current));
}

Result<MicStatus> DeviceCommands::debug_mic_status() {
  // The values come from separate queries, so a change in between can show in some and not in
  // others. One failing device query drops the whole answer.
  MicStatus s;
  s.active_input_streams = counter_->count.load();
  s.default_input_label = TRY(devices_.current_default_input_label());
  s.default_input_running = TRY(devices_.default_input_running());
  s.default_input_running_somewhere = TRY(devices_.default_input_running_somewhere());
  s.default_input_hog_pid = TRY(devices_.default_input_hog_pid());
  s.level_monitor_refcount = level_.refcount();
  s.input_devices = TRY(devices_.input_device_statuses());
  return s;
}

Result<std::optional<std::string>> DeviceCommands::bounce_default_input_device() {
  auto current = TRY(devices_.current_default_input_label());
  if (!current) return std::unexpected(std::string("No default input device"));
  auto statuses = TRY(devices_.input_device_statuses());
  // Selection and settings stay untouched by the detour, and the two waits hold the caller for at
  // least 300 ms.
  auto other =
      std::ranges::find_if(statuses, [&](const InputDeviceStatus& s) { return s.label != *current; });
  if (other == statuses.end())
    return std::unexpected(std::string("No alternate input device available to bounce"));
  const auto target = other->label;
  TRY(devices_.set_default_input_device(target));
  std::this_thread::sleep_for(kBounceWait);
  TRY(devices_.set_default_input_device(*current));
  std::this_thread::sleep_for(kBounceWait);
  return std::optional<std::string>(target);
}

Result<> DeviceCommands::force_release_microphone() {
  log::info(kCommandsTarget, "[mic] force_release_all_input_streams invoked");
  // Done before the device listing, so the monitor is stopped even if the listing fails.
  level_.force_stop_sync();
  log::info(kCommandsTarget, "[mic] force_release_all_input_streams: stopped level monitor stream");
  if (auto statuses = devices_.input_device_statuses(); !statuses) {
    log::warn(kCommandsTarget, "[mic] force_release_all_input_streams: failed to list devices: {}",
              statuses.error());
  } else {
    for (const auto& s : *statuses) {
      if (!s.hog_pid) continue;
      // The pid is stored unsigned and is cast back to compare with our signed one. Holds of other
      // processes are only logged.
      if (static_cast<std::int32_t>(*s.hog_pid) == devices_.own_pid()) {
        if (auto cleared = devices_.clear_device_hog_by_label(s.label); cleared) {
          log::info(kCommandsTarget,
                    "[mic] force_release_all_input_streams: cleared hog on {} (was our pid {})", s.label,
                    *s.hog_pid);
        } else {
          log::warn(kCommandsTarget, "[mic] force_release_all_input_streams: failed to clear hog on {}: {}",
                    s.label, cleared.error());
        }
      } else {
        log::debug(kCommandsTarget,
                   "[mic] force_release_all_input_streams: {} hogged by pid {}, not ours ({})", s.label,
                   show_pid(static_cast<std::int32_t>(*s.hog_pid)), devices_.own_pid());
      }
    }
  }
  log::info(kCommandsTarget, "[mic] force_release_all_input_streams done; active_input_streams={}",
            counter_->count.load());
  return {};
}

}  // namespace zarn::audio_devices
