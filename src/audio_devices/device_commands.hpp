#pragma once

// The front end's commands for choosing the input device and troubleshooting the microphone.
// Each state member is locked only to copy or replace it, one at a time, never across a device
// call or a settings read or write. Settings writes go through the settings store.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio_devices/capture.hpp"
#include "audio_devices/device_layer.hpp"
#include "audio_devices/level_control.hpp"
#include "base/result/result.hpp"
#include "base/runtime/clock.hpp"
#include "base/runtime/locked.hpp"
#include "settings/settings.hpp"
#include "state/types.hpp"

namespace zarn::audio_devices {

inline constexpr std::string_view kCommandsTarget = "zarn_lib::audio_devices";
inline constexpr auto kBounceWait = std::chrono::milliseconds(150);

enum class MeetingPhase { Idle, Recording, Paused, Processing };

using OwnDeviceChange = std::optional<std::pair<std::string, std::chrono::steady_clock::time_point>>;

// The shared state the commands read and write.
struct DeviceState {
  std::shared_ptr<std::atomic<bool>> recording;
  runtime::Locked<std::optional<std::string>>& selected_device;
  runtime::Locked<OwnDeviceChange>& last_own_change;
  runtime::Locked<std::vector<types::AudioDevice>>& cached_devices;
};

// What "debug_mic_status" answers; every member is written, absent ones as null.
struct MicStatus {
  std::uint64_t active_input_streams = 0;
  std::optional<std::string> default_input_label;
  std::optional<bool> default_input_running;
  std::optional<bool> default_input_running_somewhere;
  std::optional<std::uint32_t> default_input_hog_pid;
  std::uint32_t level_monitor_refcount = 0;
  std::vector<InputDeviceStatus> input_devices;
};

constexpr auto describe(json::Tag<MicStatus>) {
  return json::record<MicStatus>(
      "MicStatus",
      json::field("activeInputStreams", &MicStatus::active_input_streams)
          .doc("Open microphone streams of this process"),
      json::field("defaultInputLabel", &MicStatus::default_input_label),
      json::field("defaultInputRunning", &MicStatus::default_input_running),
      json::field("defaultInputRunningSomewhere", &MicStatus::default_input_running_somewhere)
          .doc("In use by any process"),
      json::field("defaultInputHogPid", &MicStatus::default_input_hog_pid)
          .doc("The process holding the default input exclusively"),
      json::field("levelMonitorRefcount", &MicStatus::level_monitor_refcount),
      json::field("inputDevices", &MicStatus::input_devices));
}

class DeviceCommands {
 public:
  // `meeting_phase` asks the meeting actor for its phase; an error lets a device change go ahead.
  DeviceCommands(const DeviceLayer& devices, DeviceState state, LevelMonitorControl& level,
                 std::function<Result<MeetingPhase>()> meeting_phase,
                 std::shared_ptr<InputStreamCounter> counter, settings::SettingsStore& settings,
                 runtime::Clock& clock);

  Result<std::vector<types::AudioDevice>> get_audio_devices();
  Result<std::optional<std::string>> get_selected_audio_device_id();
  Result<> set_audio_device(const std::string& device_id);
  Result<MicStatus> debug_mic_status();
  Result<std::optional<std::string>> bounce_default_input_device();
  // Never fails.
  Result<> force_release_microphone();

 private:
  const DeviceLayer& devices_;
  DeviceState state_;
  LevelMonitorControl& level_;
  std::function<Result<MeetingPhase>()> meeting_phase_;
  std::shared_ptr<InputStreamCounter> counter_;
  settings::SettingsStore& settings_;
  runtime::Clock& clock_;
};

}  // namespace zarn::audio_devices
