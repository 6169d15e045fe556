#pragma once

// Tells the front end when the system default input moves away from the selected device, and
// when the selected device disappears or comes back. It only reports: what to do is the front
// end's choice. A listener on the audio system only raises a signal; the "default-input-monitor"
// thread debounces signals for 500 ms and then compares what it sees with what it last handled.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "audio_devices/device_layer.hpp"
#include "audio_devices/events.hpp"
#include "base/json/record.hpp"
#include "base/runtime/clock.hpp"
#include "base/runtime/locked.hpp"

namespace zarn::default_input_monitor {

// The payload of "default-input-changed" and "selected-input-disconnected".
struct InputDeviceEvent {
  std::string device_id;
  std::string device_name;
};

constexpr auto describe(json::Tag<InputDeviceEvent>) {
  return json::record<InputDeviceEvent>("InputDeviceEvent",
                                        json::field("deviceId", &InputDeviceEvent::device_id),
                                        json::field("deviceName", &InputDeviceEvent::device_name));
}

// To every window.
struct DefaultInputChangedEvent {
  InputDeviceEvent device;
};
constexpr auto describe_event(json::Tag<DefaultInputChangedEvent>) {
  return json::event("default-input-changed", &DefaultInputChangedEvent::device)
      .doc("The system's default input changed to another device than the one in use.");
}
struct SelectedInputDisconnectedEvent {
  InputDeviceEvent device;
};
constexpr auto describe_event(json::Tag<SelectedInputDisconnectedEvent>) {
  return json::event("selected-input-disconnected", &SelectedInputDisconnectedEvent::device)
      .doc("The selected input device went away.");
}
struct SelectedInputDisconnectResolvedEvent {};
constexpr auto describe_event(json::Tag<SelectedInputDisconnectResolvedEvent>) {
  return json::event_without_payload<SelectedInputDisconnectResolvedEvent>(
             "selected-input-disconnect-resolved")
      .doc("The selected input device is back, or another was chosen.");
}

inline constexpr std::string_view kLogTarget = "zarn_lib::default_input_monitor";
inline constexpr auto kQuietPeriod = std::chrono::milliseconds(500);
inline constexpr auto kOwnChangeWindow = std::chrono::seconds(10);

using OwnChange = std::optional<std::pair<std::string, std::chrono::steady_clock::time_point>>;

struct MonitorState {
  std::optional<std::string> last_default_label;
  std::optional<std::string> disconnected_selection;
};

class DefaultInputMonitor {
 public:
  // `clock` stamps the application's own changes (its `now`); the quiet period is real time.
  DefaultInputMonitor(const audio_devices::DeviceLayer& devices, audio_devices::EventSink& events,
                      runtime::Locked<std::optional<std::string>>& selected_device,
                      runtime::Locked<OwnChange>& last_own_change, runtime::Clock& clock);
  // Stops the thread (the product keeps it for the life of the process).
  ~DefaultInputMonitor();

  // Starts once; a later call only logs.
  void spawn();
  // Evaluations done so far, for tests that wait for one.
  std::uint64_t evaluations() const { return evaluations_.load(); }

 private:
  void run(MonitorState state);
  void evaluate(MonitorState& state);
  void signal();

  const audio_devices::DeviceLayer& devices_;
  audio_devices::EventSink& events_;
  runtime::Locked<std::optional<std::string>>& selected_;
  runtime::Locked<OwnChange>& own_change_;
  runtime::Clock& clock_;

  std::atomic<bool> started_{false};
  std::unique_ptr<audio::Subscription> subscription_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = false;  // the one-slot signal channel
  bool stopping_ = false;
  std::thread thread_;
  std::atomic<std::uint64_t> evaluations_{0};
};

}  // namespace zarn::default_input_monitor
