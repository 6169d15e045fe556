#pragma once

// The microphone level meter: while at least one user asks for it, a "level-monitor" thread
// keeps an input stream open on the selected device and emits "audio-level" {level} for every
// buffer. Starts and stops are counted; every lifecycle operation holds the lifecycle lock, and
// locks are taken in the order lifecycle, count, selection, stop sender, thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio_devices/capture.hpp"
#include "audio_devices/device_layer.hpp"
#include "audio_devices/events.hpp"
#include "audio_devices/level_control.hpp"
#include "base/json/event.hpp"
#include "base/result/result.hpp"
#include "base/runtime/locked.hpp"
#include "state/recording_block.hpp"

namespace zarn::level_monitor {

inline constexpr std::string_view kLogTarget = "zarn_lib::level_monitor";
inline constexpr auto kSetupTimeout = std::chrono::seconds(5);

// min(2 × RMS over every sample of the buffer, 1), the RMS narrowed to f32 before doubling.
float buffer_level(const audio::InputBuffer& buffer);

// "audio-level", to every window, for each buffer the meter reads.
struct AudioLevelEvent {
  double level = 0;  // the f32 level's shortest decimal form
};
constexpr auto describe(json::Tag<AudioLevelEvent>) {
  return json::record<AudioLevelEvent>(
      "AudioLevelEvent", json::field("level", &AudioLevelEvent::level).doc("0 silence … 1 full scale"));
}
constexpr auto describe_event(json::Tag<AudioLevelEvent>) {
  return json::event<AudioLevelEvent>("audio-level").doc("The microphone meter's level for one buffer.");
}

// The monitor thread's stop channel: one message, or the sender gone, ends its wait.
struct StopState {
  std::mutex mu;
  std::condition_variable cv;
  bool stopped = false;
};

class StopSender {
 public:
  explicit StopSender(std::shared_ptr<StopState> s) : s_(std::move(s)) {}
  StopSender(StopSender&&) noexcept = default;
  StopSender& operator=(StopSender&&) noexcept = default;
  ~StopSender() { send(); }
  void send() {
    if (!s_) return;
    {
      std::lock_guard guard(s_->mu);
      s_->stopped = true;
    }
    s_->cv.notify_all();
  }

 private:
  std::shared_ptr<StopState> s_;
};

using audio_devices::LevelMonitorControl;

class LevelMonitor final : public LevelMonitorControl {
 public:
  LevelMonitor(const audio_devices::DeviceLayer& devices,
               std::shared_ptr<audio_devices::InputStreamCounter> counter, audio_devices::EventSink& events,
               runtime::Locked<std::optional<std::string>>& selected_device,
               std::shared_ptr<state::RecordingBlock> block,
               std::chrono::milliseconds setup_timeout = kSetupTimeout);
  ~LevelMonitor() override;

  // "start_audio_level_monitor"
  Result<> start();
  // "stop_audio_level_monitor"
  void stop();
  // "force_reset_audio_level_monitor"
  void force_reset();
  // After a dictation: the count to 0 now, the stream closed on the blocking pool.
  void force_reset_background();

  Result<> restart_if_active() override;
  void force_stop_sync() override;
  std::uint32_t refcount() override { return users_.get(); }

 private:
  struct Handles {
    std::optional<StopSender> stop;
    std::optional<std::thread> thread;
  };
  Result<Handles> spawn_thread(std::optional<std::string> id);
  Handles take_handles();
  static void stop_handles(Handles handles);
  void reset(bool log_line);

  const audio_devices::DeviceLayer& devices_;
  std::shared_ptr<audio_devices::InputStreamCounter> counter_;
  audio_devices::EventSink& events_;
  runtime::Locked<std::optional<std::string>>& selected_;
  std::shared_ptr<state::RecordingBlock> block_;
  const std::chrono::milliseconds setup_timeout_;

  std::mutex lifecycle_;
  runtime::Locked<std::uint32_t> users_{0u};
  runtime::Locked<std::optional<StopSender>> stop_;
  runtime::Locked<std::optional<std::thread>> thread_;
  // Threads whose setup outlived the bound: already told to stop, joined on destruction so none
  // of them touches the monitor after it is gone.
  runtime::Locked<std::vector<std::thread>> late_;
};

}  // namespace zarn::level_monitor
