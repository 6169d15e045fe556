/*
 * Bounds the buffered audio without shortening the track: samples that find no room become a count
 * of owed silence, paid out as zeros ahead of newer audio.
 */
#include "meeting_checkpoint/bounded_pcm.hpp"

#include <algorithm>

namespace zarn::meeting_checkpoint {

bool append_bounded_pcm(std::vector<std::int16_t>& sequence, std::span<const std::int16_t> samples,
                        std::atomic<bool>& overflow) {
  const std::size_t room = sequence.size() < kMaxBufferedSamples ? kMaxBufferedSamples - sequence.size() : 0;
  const std::size_t n = std::min(room, samples.size());
  if (room < samples.size()) overflow.store(true, std::memory_order_release);
  sequence.insert(sequence.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(n));
  return n != 0;
}

bool PcmBuffer::append_locked(std::span<const std::int16_t> batch, std::atomic<bool>& overflow) {
  if (owed_silence > 0) {
    const std::size_t room = samples.size() < kMaxBufferedSamples ? kMaxBufferedSamples - samples.size() : 0;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(owed_silence, room));
    samples.insert(samples.end(), n, 0);
    owed_silence -= n;
    // The debt alone fills the room, so the whole batch joins it; storing audio here would place
    // it too early.
    if (owed_silence > 0) {
      owed_silence += batch.size();
      overflow.store(true, std::memory_order_release);
      return false;
    }
  }
  const auto before = samples.size();
  const bool appended = append_bounded_pcm(samples, batch, overflow);
  // With 100 places left, a batch of 480 stores 100 and owes 380 zeros to the next call.
  owed_silence += batch.size() - (samples.size() - before);
  return appended;
}

}  // namespace zarn::meeting_checkpoint
