#include "platform/audio/echo_delay.hpp"

#include <algorithm>
#include <cmath>

namespace zarn::audio {

namespace {

// A frame's mean square is counted from this floor (-50 dBFS): a quiet microphone's own noise
// carries no timing.
constexpr double kFloor = 1e4;
// Changes are counted up to this much (about 9 dB in 5 ms): the correlation follows the whole
// envelope rather than a few onsets out of silence, which unrelated sounds share by chance.
constexpr float kMaxChange = 2.0F;

float change(float from, float to) { return std::clamp(to - from, -kMaxChange, kMaxChange); }

// Consumes whole frames of `partial` + `samples`, calling `frame` for each; keeps the rest.
template <class F>
void frames_of(std::vector<std::int16_t>& partial, std::span<const std::int16_t> samples, F frame) {
  constexpr auto n = EchoDelayEstimator::kFrame;
  std::size_t at = 0;
  if (!partial.empty()) {
    const auto take = std::min(n - partial.size(), samples.size());
    partial.insert(partial.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(take));
    at = take;
    if (partial.size() < n) return;
    frame(std::span<const std::int16_t>(partial));
    partial.clear();
  }
  for (; at + n <= samples.size(); at += n) frame(samples.subspan(at, n));
  partial.assign(samples.begin() + static_cast<std::ptrdiff_t>(at), samples.end());
}

}  // namespace

float EchoDelayEstimator::log_energy(std::span<const std::int16_t> frame) {
  double sum = 0;
  for (auto s : frame) sum += static_cast<double>(s) * s;
  // The floor keeps digital silence from dominating the changes.
  return static_cast<float>(std::log(sum / static_cast<double>(frame.size()) + kFloor));
}

void EchoDelayEstimator::add_reference(std::span<const std::int16_t> samples) {
  frames_of(reference_partial_, samples,
            [&](std::span<const std::int16_t> f) { reference_.push_back(log_energy(f)); });
  // Keep what the oldest microphone frame's largest lag reaches back to, and never more than a
  // window's worth past it when the microphone stalls.
  const auto end = reference_base_ + static_cast<std::int64_t>(reference_.size());
  auto keep_from = end - static_cast<std::int64_t>(kWindow + kMaxLead + kMaxLag + 2 * kInterval);
  if (!near_.empty()) keep_from = std::min(keep_from, near_.front().references - std::int64_t{kMaxLag + 1});
  if (keep_from > reference_base_) {
    const auto drop =
        std::min<std::int64_t>(keep_from - reference_base_, static_cast<std::int64_t>(reference_.size()));
    reference_.erase(reference_.begin(), reference_.begin() + static_cast<std::ptrdiff_t>(drop));
    reference_base_ += drop;
  }
}

std::optional<std::ptrdiff_t> EchoDelayEstimator::add_microphone(std::span<const std::int16_t> samples,
                                                                 std::int64_t reference_end) {
  // Every frame of the buffer counts the reference paired with the buffer's end, rounded down to
  // whole frames, as the reference buffer that arrives with the echo counts as no delay.
  const auto frames = reference_end >= 0
                          ? reference_end / std::int64_t{kFrame}
                          : -((-reference_end + std::int64_t{kFrame} - 1) / std::int64_t{kFrame});
  frames_of(near_partial_, samples, [&](std::span<const std::int16_t> f) {
    near_.push_back(NearFrame{log_energy(f), frames});
    ++since_estimate_;
  });
  constexpr auto kKept = kWindow + 1 + kMaxLead;
  if (near_.size() > kKept)
    near_.erase(near_.begin(), near_.begin() + static_cast<std::ptrdiff_t>(near_.size() - kKept));
  if (near_.size() <= kWindow || since_estimate_ < kInterval) return std::nullopt;
  since_estimate_ = 0;
  return estimate();
}

void EchoDelayEstimator::move_pairing(std::int64_t by) {
  for (auto& f : near_) f.references += by / std::int64_t{kFrame};
}

std::optional<std::ptrdiff_t> EchoDelayEstimator::estimate() const {
  // The frame-to-frame changes: a slow level change carries little timing, its onsets a lot.
  // Lags of zero and more are taken over the newest kWindow + 1 frames; negative lags over those
  // kMaxLead frames older, as the reference they reach has arrived for them (once there are so
  // many).
  auto centre = [](std::vector<float>& v) {
    double mean = 0;
    for (auto x : v) mean += x;
    mean /= static_cast<double>(v.size());
    double power = 0;
    for (auto& x : v) {
      x -= static_cast<float>(mean);
      power += static_cast<double>(x) * x;
    }
    return power;
  };
  struct Window {
    std::size_t from;
    std::vector<float> near;
    double power;
  };
  auto window = [&](std::size_t from) {
    Window w{from, std::vector<float>(kWindow), 0};
    for (std::size_t k = 0; k < kWindow; ++k)
      w.near[k] = change(near_[from + k].log_energy, near_[from + k + 1].log_energy);
    w.power = centre(w.near);
    return w;
  };
  const auto newest = window(near_.size() - kWindow - 1);
  std::optional<Window> older;
  if (near_.size() >= kWindow + 1 + kMaxLead) older = window(near_.size() - kWindow - 1 - kMaxLead);

  // correlation[i] is lag i - kMaxLead frames.
  constexpr auto kLags = kMaxLead + kMaxLag + 1;
  const auto reference_end = reference_base_ + static_cast<std::int64_t>(reference_.size());
  std::vector<float> correlation(kLags, -1.0F);
  std::vector<float> far(kWindow);
  for (std::size_t i = 0; i < kLags; ++i) {
    const auto lag = static_cast<std::int64_t>(i) - std::int64_t{kMaxLead};
    const Window* w = lag >= 0 ? &newest : older ? &*older : nullptr;
    if (!w || w->power <= 1e-6) continue;
    bool complete = true;
    for (std::size_t k = 0; k < kWindow; ++k) {
      const auto j = near_[w->from + k + 1].references - lag;
      if (j - 1 < reference_base_ || j >= reference_end) {
        complete = false;
        break;
      }
      const auto at = static_cast<std::size_t>(j - reference_base_);
      far[k] = change(reference_[at - 1], reference_[at]);
    }
    if (!complete) continue;
    const double far_power = centre(far);
    if (far_power <= 1e-6) continue;
    double dot = 0;
    for (std::size_t k = 0; k < kWindow; ++k) dot += static_cast<double>(w->near[k]) * far[k];
    correlation[i] = static_cast<float>(dot / std::sqrt(w->power * far_power));
  }
  const auto best = static_cast<std::size_t>(std::ranges::max_element(correlation) - correlation.begin());
  float runner_up = -1.0F;
  for (std::size_t i = 0; i < kLags; ++i)
    if (i + 2 < best || i > best + 2) runner_up = std::max(runner_up, correlation[i]);
  if (correlation[best] < kMinCorrelation || correlation[best] - runner_up < kMinMargin) return std::nullopt;
  return (static_cast<std::ptrdiff_t>(best) - static_cast<std::ptrdiff_t>(kMaxLead)) *
         static_cast<std::ptrdiff_t>(kFrame);
}

}  // namespace zarn::audio
