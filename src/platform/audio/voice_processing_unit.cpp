#include "platform/audio/voice_processing_unit.hpp"

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace zarn::audio {

namespace {

// Statuses of the unit's own refusals, as an output unit reports them.
constexpr int kParamError = -50;
constexpr int kUninitialized = -10867;

AudioError unit_error(int status, std::string text) { return AudioError{status, std::move(text)}; }

class EchoCancellingUnit final : public VoiceProcessingUnit {
 public:
  EchoCancellingUnit(AudioSystem& system, bool cancel) : system_(system), cancel_(cancel) {}
  ~EchoCancellingUnit() override { (void)dispose(); }

  AudioResult<> bind_device(const std::string& key) override {
    auto config = system_.default_input_config(key);
    if (!config) return std::unexpected(config.error());
    key_ = key;
    return {};
  }

  std::optional<std::uint32_t> max_buffer_frames() override { return kVoiceProcessingFrames; }

  AudioResult<> set_input_callback(RenderCallback callback) override {
    callback_ = std::move(callback);
    return {};
  }

  AudioResult<> initialize() override {
    if (!cancel_) return {};
    webrtc::Config config;
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
    if (!apm) return std::unexpected(unit_error(kUninitialized, "echo canceller unavailable"));
    if (int e = apm->Initialize(kVoiceProcessingRate, kVoiceProcessingRate, kVoiceProcessingRate,
                                webrtc::AudioProcessing::kMono, webrtc::AudioProcessing::kMono,
                                webrtc::AudioProcessing::kMono);
        e != 0)
      return std::unexpected(unit_error(e, "echo canceller initialisation failed"));
    apm->high_pass_filter()->Enable(true);
    apm->echo_cancellation()->enable_drift_compensation(false);
    apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kHighSuppression);
    apm->echo_cancellation()->Enable(true);
    apm->gain_control()->Enable(false);
    std::lock_guard guard(mu_);
    apm_ = std::move(apm);
    return {};
  }

  AudioResult<> start() override {
    if (!key_) return std::unexpected(unit_error(kUninitialized, "no device bound"));
    if (cancel_ && !apm_) return std::unexpected(unit_error(kUninitialized, "unit not initialised"));
    StreamConfig config;
    config.channels = 1;
    config.sample_rate = kVoiceProcessingRate;
    config.format = SampleFormat::I16;
    config.buffer = BufferSize::Fixed;
    config.buffer_frames = kVoiceProcessingFrames;
    if (!mic_) {
      auto mic = system_.open_input(
          *key_, config, [this](const InputBuffer& b) { on_mic(b); },
          [this](const StreamError&) { failed_ = true; });
      if (!mic) return std::unexpected(mic.error());
      mic_ = std::move(*mic);
      // A monitor that cannot be opened leaves the reference silent; the microphone goes on.
      if (auto monitor = system_.default_output_monitor(); monitor && *monitor) {
        auto ref = system_.open_monitor(
            **monitor, config, [this](const InputBuffer& b) { on_reference(b); }, [](const StreamError&) {});
        if (ref) monitor_ = std::move(*ref);
      }
    }
    if (monitor_) (void)monitor_->play();
    return mic_->play();
  }

  AudioResult<std::uint32_t> render(std::span<std::int16_t> out, std::uint32_t frames) override {
    if (failed_) return std::unexpected(unit_error(kParamError, "the microphone stream failed"));
    const auto n = std::min<std::size_t>({out.size(), frames, processed_.size()});
    std::copy_n(processed_.begin(), n, out.begin());
    return static_cast<std::uint32_t>(n);
  }

  AudioResult<> stop() override {
    if (monitor_) (void)monitor_->pause();
    if (mic_) return mic_->pause();
    return {};
  }

  AudioResult<> uninitialize() override {
    std::lock_guard guard(mu_);
    apm_.reset();
    return {};
  }

  AudioResult<> dispose() override {
    mic_.reset();
    monitor_.reset();
    std::lock_guard guard(mu_);
    apm_.reset();
    return {};
  }

 private:
  static void fill(webrtc::AudioFrame& f, const std::int16_t* samples) {
    f.sample_rate_hz_ = kVoiceProcessingRate;
    f.num_channels_ = 1;
    f.samples_per_channel_ = kVoiceProcessingFrames;
    std::copy_n(samples, kVoiceProcessingFrames, f.data_);
  }

  // The far end goes to the canceller as it arrives; a reference that stops counts as silence,
  // and the microphone never waits for it.
  void on_reference(const InputBuffer& b) {
    auto* s = std::get_if<std::span<const std::int16_t>>(&b.samples);
    if (!s) return;
    std::lock_guard guard(mu_);
    if (!apm_) return;
    reference_.insert(reference_.end(), s->begin(), s->end());
    std::size_t at = 0;
    for (; at + kVoiceProcessingFrames <= reference_.size(); at += kVoiceProcessingFrames) {
      fill(far_, reference_.data() + at);
      apm_->ProcessReverseStream(&far_);
    }
    reference_.erase(reference_.begin(), reference_.begin() + static_cast<std::ptrdiff_t>(at));
  }

  void on_mic(const InputBuffer& b) {
    auto* s = std::get_if<std::span<const std::int16_t>>(&b.samples);
    if (!s || !callback_) return;
    processed_.assign(s->begin(), s->end());
    {
      std::lock_guard guard(mu_);
      if (apm_) {
        for (std::size_t at = 0; at + kVoiceProcessingFrames <= processed_.size();
             at += kVoiceProcessingFrames) {
          fill(near_, processed_.data() + at);
          apm_->set_stream_delay_ms(0);
          if (apm_->ProcessStream(&near_) == 0)
            std::copy_n(near_.data_, kVoiceProcessingFrames,
                        processed_.begin() + static_cast<std::ptrdiff_t>(at));
        }
      }
    }
    callback_(static_cast<std::uint32_t>(processed_.size()));
  }

  AudioSystem& system_;
  bool cancel_;
  std::optional<std::string> key_;
  RenderCallback callback_;
  std::unique_ptr<InputStream> mic_;
  std::unique_ptr<InputStream> monitor_;
  std::atomic<bool> failed_{false};
  std::vector<std::int16_t> processed_;  // on the microphone's callback thread

  std::mutex mu_;
  std::unique_ptr<webrtc::AudioProcessing> apm_;
  std::vector<std::int16_t> reference_;
  webrtc::AudioFrame far_;
  webrtc::AudioFrame near_;
};

}  // namespace

std::unique_ptr<VoiceProcessingUnit> make_echo_cancelling_unit(AudioSystem& system) {
  return std::make_unique<EchoCancellingUnit>(system, true);
}

std::unique_ptr<VoiceProcessingUnit> make_unprocessed_unit(AudioSystem& system) {
  return std::make_unique<EchoCancellingUnit>(system, false);
}

}  // namespace zarn::audio
