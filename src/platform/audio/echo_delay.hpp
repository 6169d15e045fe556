#pragma once

// How long after the monitor delivers a sound its echo reaches the microphone, found from the
// short-time energy of both: the frame-to-frame change of each 5 ms frame's log energy in the
// microphone is correlated with the reference's at every lag up to 500 ms, over the last second.
// The canceller's own filter spans only about 130 ms past the reference it is fed and it corrects
// larger delays itself only after many seconds; this estimate lets the unit line the reference up
// within the first second of far-end sound.
//
// Lags are counted from the reference position the caller pairs with each microphone buffer: a
// positive lag is an echo that many samples after the reference it is paired with, a negative
// one an echo that comes before it (up to 150 ms), which the caller then pairs with later
// reference. Negative lags are looked for in the second before the last 150 ms, whose reference
// that far ahead has arrived.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zarn::audio {

class EchoDelayEstimator {
 public:
  static constexpr std::size_t kFrame = 240;      // 5 ms at 48 kHz
  static constexpr std::size_t kMaxLag = 100;     // frames: 500 ms
  static constexpr std::size_t kMaxLead = 30;     // frames: 150 ms of echo before its reference
  static constexpr std::size_t kWindow = 200;     // microphone frames correlated: 1 s
  static constexpr std::size_t kInterval = 50;    // microphone frames between two estimates
  static constexpr float kMinCorrelation = 0.4F;  // below it the microphone holds no clear echo
  static constexpr float kMinMargin = 0.15F;      // over the best lag away from the peak

  void add_reference(std::span<const std::int16_t> samples);
  // `reference_end` is the reference position (samples since its first) paired with the end of
  // `samples`. Returns the delay in samples when an estimate is due and clear.
  std::optional<std::ptrdiff_t> add_microphone(std::span<const std::int16_t> samples,
                                               std::int64_t reference_end);
  // The caller now pairs each microphone position with the reference `by` samples (whole frames)
  // later: the history is kept in the new pairing.
  void move_pairing(std::int64_t by);

 private:
  struct NearFrame {
    float log_energy;
    std::int64_t references;  // reference frames paired with this frame and those before it
  };
  static float log_energy(std::span<const std::int16_t> frame);
  std::optional<std::ptrdiff_t> estimate() const;

  // Reference frames' log energies; `reference_[i]` is frame `reference_base_ + i`.
  std::vector<float> reference_;
  std::int64_t reference_base_ = 0;
  std::vector<std::int16_t> reference_partial_;
  std::vector<NearFrame> near_;  // the last kWindow + 1 + kMaxLead frames
  std::vector<std::int16_t> near_partial_;
  std::size_t since_estimate_ = 0;
};

}  // namespace zarn::audio
