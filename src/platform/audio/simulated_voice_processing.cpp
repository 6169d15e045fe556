/*
 * Imitates a voice-processing unit whose calls succeed or fail as a script says and which counts
 * its life in a shared record. Starting it launches a thread that invokes the input callback,
 * which can call render for constant samples; stop, dispose and destruction end that thread
 * through one common halt.
 */
#include "platform/audio/simulated_voice_processing.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zarn::audio {

namespace {

class SimulatedUnit final : public VoiceProcessingUnit {
 public:
  SimulatedUnit(VoiceProcessingScript script, std::shared_ptr<VoiceProcessingRecord> record)
      : script_(script), record_(std::move(record)) {
    ++record_->created;
    ++record_->alive;
  }
  ~SimulatedUnit() override {
    // Halting first means that alive drops only after the callback thread has been dealt with.
    halt();
    --record_->alive;
  }

  AudioResult<> bind_device(const std::string&) override { return status(script_.bind_status); }
  std::optional<std::uint32_t> max_buffer_frames() override { return script_.max_buffer_frames; }
  // Must be set before start, as the callback thread reads it without a lock.
  AudioResult<> set_input_callback(RenderCallback callback) override {
    callback_ = std::move(callback);
    return {};
  }
  AudioResult<> initialize() override {
    std::this_thread::sleep_for(script_.initialize_delay);
    return status(script_.initialize_status);
  }
  AudioResult<> start() override {
    if (auto s = status(script_.start_status); !s) return s;
    // Counts successful calls, including a repeated start, which adds no second thread.
    ++record_->started;
    if (script_.no_callbacks || thread_.joinable()) return {};
    {
      std::lock_guard guard(mu_);
      running_ = true;
    }
    thread_ = std::thread([this] {
      std::unique_lock guard(mu_);
      while (running_) {
        // The callback runs unlocked so that it can call stop, which takes this mutex.
        guard.unlock();
        if (callback_) callback_(script_.callback_frames);
        guard.lock();
        cv_.wait_for(guard, std::chrono::milliseconds(10), [&] { return !running_; });
      }
    });
    return {};
  }
  AudioResult<std::uint32_t> render(std::span<std::int16_t> out, std::uint32_t frames) override {
    if (script_.render_status) return std::unexpected(AudioError{*script_.render_status, "render failed"});
    // The smaller size wins: 480 frames asked into a span of 160 fill and return 160.
    const auto n = std::min<std::size_t>(out.size(), frames);
    std::fill_n(out.begin(), n, script_.level);
    return static_cast<std::uint32_t>(n);
  }
  AudioResult<> stop() override {
    // A scripted failure returns before halting, so callbacks go on.
    if (auto s = status(script_.stop_status); !s) return s;
    halt();
    return {};
  }
  AudioResult<> uninitialize() override { return {}; }
  AudioResult<> dispose() override {
    if (auto s = status(script_.dispose_status); !s) return s;
    halt();
    ++record_->disposed;
    return {};
  }

 private:
  static AudioResult<> status(const std::optional<int>& s) {
    // Presence decides, not the number: a scripted 0 is a failure too.
    if (s) return std::unexpected(AudioError{*s, "scripted failure"});
    return {};
  }
  void halt() {
    {
      std::lock_guard guard(mu_);
      running_ = false;
    }
    cv_.notify_all();
    // A thread cannot join itself, so a halt from within the callback only clears the flag and the
    // loop ends afterwards.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }

  VoiceProcessingScript script_;
  std::shared_ptr<VoiceProcessingRecord> record_;
  RenderCallback callback_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool running_ = false;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<VoiceProcessingUnit> make_simulated_voice_processing_unit(
    VoiceProcessingScript script, std::shared_ptr<VoiceProcessingRecord> record) {
  // Each unit has its own copy of the script; the record is shared and must not be null.
  return std::make_unique<SimulatedUnit>(script, std::move(record));
}

}  // namespace zarn::audio
