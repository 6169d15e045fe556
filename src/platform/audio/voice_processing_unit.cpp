#include "platform/audio/voice_processing_unit.hpp"

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "base/result/result.hpp"
#include "platform/audio/echo_delay.hpp"
#include "platform/audio/reopening_stream.hpp"

namespace zarn::audio {

namespace {

// Statuses of the unit's own refusals, as an output unit reports them.
constexpr int kParamError = -50;
constexpr int kUninitialized = -10867;

// Where the reference is lined up: the echo this long after the reference the canceller sees,
// well inside its filter. It is moved once the echo falls outside [kEchoEarliest, kEchoLatest].
constexpr std::int64_t kEchoTarget = 48 * 50;
constexpr std::int64_t kEchoEarliest = 48 * 20;
constexpr std::int64_t kEchoLatest = 48 * 110;
// How long a microphone buffer waits for the reference paired with it; then the missing part
// counts as silence. Nothing waits once no reference has come for kReferenceStopped.
constexpr auto kReferenceWait = std::chrono::milliseconds(40);
constexpr auto kReferenceStopped = std::chrono::milliseconds(100);
// The pairing starts again from the newest reference when the reference runs this far ahead of
// it (an idle output's monitor sending seconds at once, a microphone away) or falls this far
// behind it (a reopened monitor).
constexpr std::int64_t kMaxAhead = 48 * 600;
constexpr std::int64_t kMaxBehind = 48 * 200;
// A pairing moved back for a reference behind it is moved forward again, as far as it was, once
// the reference runs this far ahead of it: that reference was only late.
constexpr std::int64_t kTakeBack = 48 * 100;

AudioError unit_error(int status, std::string text) { return AudioError{status, std::move(text)}; }

class EchoCancellingUnit final : public VoiceProcessingUnit {
 public:
  EchoCancellingUnit(AudioSystem& system, bool cancel) : system_(system), cancel_(cancel) {}
  ~EchoCancellingUnit() override { (void)dispose(); }

  AudioResult<> bind_device(const std::string& key) override {
    TRY(system_.default_input_config(key));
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
      // Both streams come back on the (new) default when their device goes or the server
      // restarts; the microphone's gap is delivered as silence.
      mic_ = TRY(ReopeningStream::open_input(
          system_, *key_, config,
          {[this](const InputBuffer& b) { on_mic(b); }, [this](const StreamError&) { on_mic_lost(); },
           [this](std::size_t frames) { on_mic_gap(frames); }}));
      // A monitor that cannot be had now leaves the reference silent while the microphone goes
      // on, and is tried again until it opens: the cancelling starts once there is an output.
      auto monitor = system_.default_output_monitor();
      monitor_ = TRY(
          ReopeningStream::open_default_monitor(system_, monitor ? *monitor : std::nullopt, config,
                                                {[this](const InputBuffer& b) { on_reference(b); }, {}, {}},
                                                ReopeningStream::Start::WhenAvailable));
    }
    if (monitor_) (void)monitor_->play();
    return mic_->play();
  }

  AudioResult<std::uint32_t> render(std::span<std::int16_t> out, std::uint32_t frames) override {
    if (lost_.load(std::memory_order_acquire))
      return std::unexpected(unit_error(kParamError, "the microphone stream failed"));
    const auto n = std::min<std::size_t>({out.size(), frames, processed_.size()});
    std::copy_n(processed_.begin(), n, out.begin());
    return static_cast<std::uint32_t>(n);
  }

  AudioResult<> stop() override {
    if (monitor_) (void)monitor_->pause();
    AudioResult<> paused;
    if (mic_) paused = mic_->pause();
    // What still waits for its reference goes out now: no more of it comes.
    std::lock_guard out(out_mu_);
    drain(true);
    return paused;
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
  using Clock = std::chrono::steady_clock;
  struct Waiting {
    std::vector<std::int16_t> samples;
    Clock::time_point arrived;
  };

  static void shape(webrtc::AudioFrame& f) {
    f.sample_rate_hz_ = kVoiceProcessingRate;
    f.num_channels_ = 1;
    f.samples_per_channel_ = kVoiceProcessingFrames;
  }
  template <class It>
  static void fill(webrtc::AudioFrame& f, It samples) {
    shape(f);
    std::copy_n(samples, kVoiceProcessingFrames, f.data_);
  }

  // The canceller is given the reference by stream position: each microphone position is paired
  // with one reference position (`shift_` apart) and the two are fed together, so the server
  // delivering either stream late or in bursts changes nothing in what the canceller sees. The
  // pairing starts from the newest reference and is moved by the echo delay the estimator finds.
  // A microphone buffer whose reference has not arrived waits for it a bounded time; a
  // reference that is missing counts as silence.
  void on_reference(const InputBuffer& b) {
    auto* s = std::get_if<std::span<const std::int16_t>>(&b.samples);
    if (!s) return;
    std::lock_guard out(out_mu_);
    {
      std::lock_guard guard(mu_);
      if (!apm_) return;
      delay_.add_reference(*s);
      line_.insert(line_.end(), s->begin(), s->end());
      reference_end_ += static_cast<std::int64_t>(s->size());
      reference_at_ = Clock::now();
      // Nothing older than what was fed is needed, nor more than the pairing can fall behind.
      auto keep = std::min<std::int64_t>(reference_end_ - fed_end_, kMaxAhead + kEchoLatest);
      keep = std::max<std::int64_t>(keep, 0);
      if (static_cast<std::int64_t>(line_.size()) > keep)
        line_.erase(line_.begin(), line_.end() - static_cast<std::ptrdiff_t>(keep));
    }
    drain(false);
  }

  // The reference at [from, from + frame) into the canceller: what of it is in `line_`, silence
  // for the rest, or all silence before the pairing starts. Under `mu_`.
  void feed_reference(std::optional<std::int64_t> paired) {
    shape(far_);
    if (!paired) {
      std::fill_n(far_.data_, kVoiceProcessingFrames, std::int16_t{0});
      apm_->ProcessReverseStream(&far_);
      return;
    }
    const auto from = *paired;
    const auto line_start = reference_end_ - static_cast<std::int64_t>(line_.size());
    for (std::size_t i = 0; i < kVoiceProcessingFrames; ++i) {
      const auto at = from + static_cast<std::int64_t>(i);
      far_.data_[i] =
          at >= line_start && at < reference_end_ ? line_[static_cast<std::size_t>(at - line_start)] : 0;
    }
    fed_end_ = std::max(fed_end_, from + std::int64_t{kVoiceProcessingFrames});
    const auto done =
        std::clamp<std::int64_t>(fed_end_ - line_start, 0, static_cast<std::int64_t>(line_.size()));
    line_.erase(line_.begin(), line_.begin() + static_cast<std::ptrdiff_t>(done));
    apm_->ProcessReverseStream(&far_);
  }

  // Pairs each microphone position with the reference `by` samples (whole frames) later, and
  // keeps the estimator's history in step; what it moved by.
  std::int64_t move_pairing(std::int64_t by) {
    by -= by % static_cast<std::int64_t>(EchoDelayEstimator::kFrame);
    *shift_ += by;
    delay_.move_pairing(by);
    return by;
  }
  // An echo `delay` samples after its paired reference is then seen `kEchoTarget` after it.
  void align_reference(std::ptrdiff_t delay) {
    if (delay >= kEchoEarliest && delay <= kEchoLatest) return;
    move_pairing(kEchoTarget - delay);
    moved_back_ = 0;
  }

  void on_mic(const InputBuffer& b) {
    auto* s = std::get_if<std::span<const std::int16_t>>(&b.samples);
    if (!s || !callback_) return;
    std::lock_guard out(out_mu_);
    {
      std::lock_guard guard(mu_);
      waiting_.push_back(Waiting{std::vector<std::int16_t>(s->begin(), s->end()), Clock::now()});
    }
    drain(false);
  }

  // Puts the waiting microphone buffers whose reference is there (all of them when `force`, or
  // once they waited their time) through the canceller and delivers them, oldest first. Under
  // `out_mu_`.
  void drain(bool force) {
    for (;;) {
      {
        std::lock_guard guard(mu_);
        if (waiting_.empty()) return;
        auto& next = waiting_.front();
        if (apm_ && !process(next, force)) return;
        processed_ = std::move(next.samples);
        waiting_.pop_front();
      }
      if (callback_) (void)callback_(static_cast<std::uint32_t>(processed_.size()));
    }
  }

  // Under `mu_`: false while `w` still waits for its reference.
  bool process(Waiting& w, bool force) {
    const auto whole =
        static_cast<std::int64_t>(w.samples.size() - w.samples.size() % kVoiceProcessingFrames);
    // Nothing waits for a reference that has stopped coming (a monitor being reopened) or has not
    // come yet (no output so far).
    const auto now = Clock::now();
    const bool waited =
        force || now - w.arrived >= kReferenceWait || now - reference_at_ >= kReferenceStopped;
    if (!shift_) {
      if (reference_end_ == 0 && !waited) return false;
      if (reference_end_ > 0) shift_ = reference_end_ - mic_position_ - whole;
    }
    if (shift_) {
      auto end = mic_position_ + whole + *shift_;
      // A reference the pairing was moved back for comes ahead of it after all: it was only late.
      if (moved_back_ > 0 && reference_end_ - end > kTakeBack) {
        moved_back_ -= move_pairing(std::min(moved_back_, reference_end_ - end));
        end = mic_position_ + whole + *shift_;
      }
      // Only a reference that keeps coming, yet not up to this buffer once it waited its time,
      // moves the pairing back. One that came not at all meanwhile is held back (a loaded machine
      // delays the monitor, which then catches up in a burst) or stopped: the pairing stays, and
      // the part missing counts as silence.
      const bool behind = end > reference_end_ && waited && !force && reference_at_ > w.arrived &&
                          now - reference_at_ < kReferenceStopped;
      if (reference_end_ - end > kMaxAhead) {
        move_pairing(reference_end_ - end);
        moved_back_ = 0;
      } else if (behind && end - reference_end_ > kMaxBehind) {
        moved_back_ -= move_pairing(reference_end_ - end);
      } else if (end > reference_end_) {
        if (!waited) return false;
        // The reference there is paired instead.
        if (behind) {
          constexpr auto kFrame = static_cast<std::int64_t>(EchoDelayEstimator::kFrame);
          moved_back_ -= move_pairing(-((end - reference_end_ + kFrame - 1) / kFrame * kFrame));
        }
      }
      if (auto delay = delay_.add_microphone(w.samples, mic_position_ + whole + *shift_))
        align_reference(*delay);
    }
    for (std::int64_t at = 0; at < whole; at += kVoiceProcessingFrames) {
      feed_reference(shift_ ? std::optional(mic_position_ + *shift_) : std::nullopt);
      fill(near_, w.samples.data() + at);
      apm_->set_stream_delay_ms(0);
      if (apm_->ProcessStream(&near_) == 0)
        std::copy_n(near_.data_, kVoiceProcessingFrames, w.samples.begin() + at);
      mic_position_ += kVoiceProcessingFrames;
    }
    return true;
  }

  // A lost microphone is reported as one failed render of nothing, which marks the meeting's
  // microphone error; the stream comes back on its own.
  void on_mic_lost() {
    if (!callback_) return;
    std::lock_guard out(out_mu_);
    drain(true);
    lost_.store(true, std::memory_order_release);
    (void)callback_(0);
    lost_.store(false, std::memory_order_release);
  }

  // The time the microphone was away, as silence in 10 ms buffers ahead of its first new one;
  // the pairing skips it as the reference went on.
  void on_mic_gap(std::size_t frames) {
    if (!callback_) return;
    std::lock_guard out(out_mu_);
    drain(true);
    {
      std::lock_guard guard(mu_);
      mic_position_ += static_cast<std::int64_t>(frames);
    }
    while (frames > 0) {
      const auto n = std::min<std::size_t>(frames, kVoiceProcessingFrames);
      processed_.assign(n, 0);
      (void)callback_(static_cast<std::uint32_t>(n));
      frames -= n;
    }
  }

  AudioSystem& system_;
  bool cancel_;
  std::optional<std::string> key_;
  RenderCallback callback_;
  std::unique_ptr<InputStream> mic_;
  std::unique_ptr<InputStream> monitor_;
  std::atomic<bool> lost_{false};  // while the loss is being reported

  std::mutex out_mu_;                    // one delivery at a time, in order; taken before `mu_`
  std::vector<std::int16_t> processed_;  // the buffer being delivered

  std::mutex mu_;
  std::unique_ptr<webrtc::AudioProcessing> apm_;
  EchoDelayEstimator delay_;
  std::deque<Waiting> waiting_;        // microphone buffers not yet given to the canceller
  std::deque<std::int16_t> line_;      // the reference up to `reference_end_` not yet fed
  std::int64_t reference_end_ = 0;     // reference samples received
  std::int64_t fed_end_ = 0;           // the reference before it was fed or passed over
  std::int64_t mic_position_ = 0;      // microphone samples given to the canceller, and gaps
  std::optional<std::int64_t> shift_;  // the reference position paired with microphone position 0
  std::int64_t moved_back_ = 0;        // how far the pairing was moved back for a late reference
  std::chrono::steady_clock::time_point reference_at_;  // when the last reference arrived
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
