#pragma once

// The input devices as the rest of the application sees them: identifiers "name::n" (n counts
// the earlier input devices of the same name; devices without input channels take no number),
// the default input, running states, exclusive use, Continuity names and the gain guard. The
// layer keeps no state: every call reads the audio system afresh.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/record.hpp"
#include "base/result/result.hpp"
#include "platform/audio/audio_system.hpp"
#include "state/types.hpp"

namespace zarn::audio_devices {

inline constexpr std::string_view kLogTarget = "zarn_lib::system_audio";

struct ParsedDeviceId {
  std::string name;
  std::uint64_t n = 0;
  friend bool operator==(const ParsedDeviceId&, const ParsedDeviceId&) = default;
};

// Splits at the last "::" after trimming white space; never fails (a bad number makes the whole
// trimmed text the name, with n 0).
ParsedDeviceId parse_device_id(std::string_view id);
std::string device_label(std::string_view name, std::uint64_t n);

struct InputDeviceEntry {
  std::string key;  // the audio system's key
  std::string name;
  std::uint64_t n = 0;
  std::string id() const { return device_label(name, n); }
};

struct DeviceRunningState {
  bool running = false;
  bool running_somewhere = false;
  std::optional<std::uint32_t> hog_pid;
};

struct InputDeviceStatus {
  std::string label;
  bool running = false;
  bool running_somewhere = false;
  std::optional<std::uint32_t> hog_pid;
  friend bool operator==(const InputDeviceStatus&, const InputDeviceStatus&) = default;
};

constexpr auto describe(json::Tag<InputDeviceStatus>) {
  return json::record<InputDeviceStatus>(
      "InputDeviceStatus", json::field("label", &InputDeviceStatus::label),
      json::field("running", &InputDeviceStatus::running),
      json::field("runningSomewhere", &InputDeviceStatus::running_somewhere).doc("In use by any process"),
      json::field("hogPid", &InputDeviceStatus::hog_pid).doc("The process holding the device exclusively"));
}

struct DefaultInputIdentity {
  std::string label;
  std::string key;
  std::string name;
  friend bool operator==(const DefaultInputIdentity&, const DefaultInputIdentity&) = default;
};

struct ResolvedDevice {
  std::string key;
  bool matched = false;
};

class DeviceLayer {
 public:
  // `own_pid` is this process, for telling our exclusive use from another's.
  explicit DeviceLayer(audio::AudioSystem& audio, std::int32_t own_pid);

  audio::AudioSystem& audio() const { return audio_; }
  std::int32_t own_pid() const { return own_pid_; }

  Result<std::vector<InputDeviceEntry>> list_input_devices() const;
  Result<std::vector<types::AudioDevice>> list_audio_devices() const;
  // The first input device whose name and n match the identifier; none when none does.
  Result<std::optional<InputDeviceEntry>> lookup(std::string_view id) const;

  Result<DeviceRunningState> device_running_state(const std::string& key) const;
  Result<std::optional<std::uint32_t>> default_input_hog_pid() const;
  Result<std::optional<bool>> default_input_running() const;
  Result<std::optional<bool>> default_input_running_somewhere() const;
  Result<std::vector<InputDeviceStatus>> input_device_statuses() const;
  Result<std::vector<std::string>> continuity_input_names() const;
  Result<std::optional<DefaultInputIdentity>> default_input_identity() const;
  Result<std::optional<std::string>> current_default_input_label() const;
  Result<ResolvedDevice> resolve_input_device_id(const std::optional<std::string>& id) const;
  Result<> set_default_input_device(const std::string& id) const;

  Result<> clear_device_hog(const std::string& key, std::string_view label) const;
  Result<> clear_default_input_hog() const;
  Result<> clear_device_hog_by_label(const std::string& id) const;

  // Raises the device's input volume to full; the previous volume when it was raised.
  std::optional<float> ensure_full_input_volume(const std::string& key, std::string_view label) const;

  // Whether the transport is a Continuity microphone; a failed read counts as not (logged with
  // `prefix` and `label`).
  bool is_continuity(const std::string& key, std::string_view label, std::string_view prefix) const;

 private:
  Result<std::optional<std::string>> default_query() const;
  std::optional<std::int32_t> hog_owner(const std::string& key) const;

  audio::AudioSystem& audio_;
  std::int32_t own_pid_;
};

// "{context} (os status {status})".
std::string os_status(std::string_view context, const audio::AudioError& error);
// Some(1234) or None, as the skip lines print an owner.
std::string show_pid(std::optional<std::int32_t> pid);

}  // namespace zarn::audio_devices
