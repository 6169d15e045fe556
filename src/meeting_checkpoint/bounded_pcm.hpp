#pragma once

// What a meeting track's capture shares with the meeting session: the bounded sample sequence the
// audio callbacks append to and the checkpoint thread drains, and the set-once instant of the
// first delivered samples.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace zarn::meeting_checkpoint {

// 60 seconds at 48 kHz between two drains of the meeting session.
inline constexpr std::size_t kMaxBufferedSamples = 2'880'000;

// Appends what fits under the cap; when some of `samples` does not fit, the rest of the batch is
// dropped and `overflow` is set. True when at least one sample was appended.
bool append_bounded_pcm(std::vector<std::int16_t>& sequence, std::span<const std::int16_t> samples,
                        std::atomic<bool>& overflow);

// A locked, growable sequence of mono i16 samples. Samples dropped at the cap are owed back as
// silence of the same length once there is room again, so the track stays aligned to wall time.
struct PcmBuffer {
  std::mutex mu;
  std::vector<std::int16_t> samples;
  std::uint64_t owed_silence = 0;  // under `mu`

  // The bounded append under `mu` (held by the caller): first the owed silence, then `batch`.
  // True when any of `batch` was appended.
  bool append_locked(std::span<const std::int16_t> batch, std::atomic<bool>& overflow);

  // Takes the whole content, leaving the buffer empty.
  std::vector<std::int16_t> take() {
    std::lock_guard guard(mu);
    return std::exchange(samples, {});
  }
};
using SharedPcm = std::shared_ptr<PcmBuffer>;

inline SharedPcm make_shared_pcm(std::size_t room) {
  auto pcm = std::make_shared<PcmBuffer>();
  pcm->samples.reserve(room);
  return pcm;
}

// A monotonic instant that the first writer sets; later writers change nothing.
class SetOnceInstant {
 public:
  using Clock = std::chrono::steady_clock;
  void set_if_unset(Clock::time_point at) {
    std::int64_t expected = 0;
    const auto ticks = std::max<std::int64_t>(1, at.time_since_epoch().count());
    ticks_.compare_exchange_strong(expected, ticks, std::memory_order_acq_rel);
  }
  std::optional<Clock::time_point> get() const {
    const auto t = ticks_.load(std::memory_order_acquire);
    if (t == 0) return std::nullopt;
    return Clock::time_point(Clock::duration(t));
  }

 private:
  std::atomic<std::int64_t> ticks_{0};
};
using SharedInstant = std::shared_ptr<SetOnceInstant>;

}  // namespace zarn::meeting_checkpoint
