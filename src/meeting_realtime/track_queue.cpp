/*
 * Passes a track's audio frames from its producers to the packetiser through a bounded queue under
 * one mutex, and counts the frames that are refused. Samples are cut into frames, each is offered
 * without waiting for room, and the receiver takes them out in order. Each end leaves a flag when
 * it goes: the receiver still drains what is queued before it sees the close, while senders are
 * refused at once.
 */
#include <algorithm>
#include <chrono>

#include "base/logging/log.hpp"
#include "meeting_realtime/meeting_realtime.hpp"

namespace zarn::meeting_realtime {
namespace {

constexpr std::uint64_t kWarnIntervalMs = 10'000;

std::uint64_t unix_ms(const runtime::Clock& clock) {
  const auto since = clock.system_now().time_since_epoch();
  // A clock set before 1970 gives 0 instead of wrapping to a huge unsigned value.
  if (since.count() < 0) return 0;
  return std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace

bool MeetingTrackDropStats::record_drop(std::uint64_t samples) {
  // The add returns the previous count, so exactly one caller sees 0 even when threads drop frames
  // together.
  const bool first = dropped_frames.fetch_add(1) == 0;
  dropped_samples.fetch_add(samples);
  const std::uint64_t now = unix_ms(clock_);
  if (first) {
    last_warn_ms.store(now);
    return true;
  }
  const std::uint64_t last = last_warn_ms.load();
  // If the clock steps back, elapsed counts as 0 instead of wrapping: with last at 8000 and now at
  // 5000, no warning is due.
  const std::uint64_t elapsed = now > last ? now - last : 0;
  if (elapsed < kWarnIntervalMs) return false;
  last_warn_ms.store(now);
  return true;
}

std::uint64_t MeetingTrackDropStats::dropped_ms() const {
  if (sample_rate == 0) return 0;
  // Multiplying first keeps short drops visible: 2400 samples at 48000 Hz give 50 ms, where
  // dividing first would give 0.
  return dropped_samples.load() * 1000 / sample_rate;
}

namespace detail {

TrackQueueSender::~TrackQueueSender() {
  {
    // The flag is set under the lock so that a receiver between its check and its sleep cannot
    // miss the wake-up.
    std::lock_guard lock(state_->mu);
    state_->senders_gone = true;
  }
  state_->arrived.notify_all();
}

// The frame is moved from only when accepted; otherwise the caller's vector is untouched. A full
// queue refuses the newest frame and keeps the older ones.
TrackQueueSender::Sent TrackQueueSender::try_send(std::vector<std::int16_t>& frame) {
  {
    std::lock_guard lock(state_->mu);
    if (state_->receiver_gone) return Sent::Closed;
    if (state_->frames.size() >= kTrackQueueFrames) return Sent::Full;
    state_->frames.push_back(std::move(frame));
  }
  state_->arrived.notify_one();
  return Sent::Accepted;
}

}  // namespace detail

MeetingTrackReceiver& MeetingTrackReceiver::operator=(MeetingTrackReceiver&& other) noexcept {
  if (this != &other) {
    // The old queue is closed before the new one is taken over, so its senders get Closed. The
    // moved-from receiver holds no state and its destructor does nothing.
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

MeetingTrackReceiver::~MeetingTrackReceiver() { release(); }

void MeetingTrackReceiver::release() {
  if (!state_) return;
  // Declared outside the locked block so that the queued frames are freed after the mutex is
  // released.
  std::deque<std::vector<std::int16_t>> discarded;
  {
    std::lock_guard lock(state_->mu);
    state_->receiver_gone = true;
    discarded.swap(state_->frames);
  }
  state_.reset();
}

// Must not be called on a moved-from receiver, whose state is null.
MeetingTrackReceiver::Received MeetingTrackReceiver::receive_for(std::chrono::milliseconds limit,
                                                                 std::vector<std::int16_t>& out) {
  std::unique_lock lock(state_->mu);
  state_->arrived.wait_for(lock, limit, [&] { return !state_->frames.empty() || state_->senders_gone; });
  // Frames are checked before the closed flag, so everything queued before the last sender went is
  // still delivered.
  if (!state_->frames.empty()) {
    out = std::move(state_->frames.front());
    state_->frames.pop_front();
    return Received::Samples;
  }
  return state_->senders_gone ? Received::Closed : Received::TimedOut;
}

std::pair<MeetingStreamSink, MeetingTrackReceiver> open_meeting_track_queue(
    std::shared_ptr<MeetingTrackDropStats> stats) {
  auto state = std::make_shared<detail::TrackQueueState>();
  return {MeetingStreamSink(std::make_shared<detail::TrackQueueSender>(state), std::move(stats)),
          MeetingTrackReceiver(state)};
}

void queue_meeting_frame(const MeetingStreamSink& sink, std::vector<std::int16_t> frame,
                         std::string_view track) {
  auto& stats = *sink.stats();
  const std::uint64_t length = frame.size();
  switch (sink.try_send(frame)) {
    case detail::TrackQueueSender::Sent::Accepted:
      return;
    case detail::TrackQueueSender::Sent::Full:
      if (stats.record_drop(length))
        ZARN_LOG_WARN(
            kLogTarget,
            "[meeting-actor] Realtime {} PCM queue is full; dropping audio frames (this loses words "
            "and shifts later transcript timestamps earlier): dropped_frames={} dropped_ms={}",
            track, stats.dropped_frames.load(), stats.dropped_ms());
      return;
    case detail::TrackQueueSender::Sent::Closed:
      (void)stats.record_drop(length);
      // The exchange returns the old value, so this warning appears once per track, while every
      // refused frame is still counted.
      if (!stats.disconnect_logged.exchange(true))
        ZARN_LOG_WARN(kLogTarget,
                      "[meeting-actor] Realtime {} upload disconnected; local recording continues", track);
      return;
  }
}

void try_queue_meeting_samples(const MeetingStreamSink& sink, std::vector<std::int16_t> samples,
                               std::string_view track) {
  // One twentieth of a second: 2400 samples at 48000 Hz. The minimum of 1 keeps the loop below
  // advancing when the rate is under 20.
  const std::size_t frame = std::max<std::size_t>(1, sink.stats()->sample_rate / 20);
  if (samples.size() <= frame) {
    queue_meeting_frame(sink, std::move(samples), track);
    return;
  }
  // The last frame may be short: 5000 samples at 48000 Hz are queued as 2400, 2400 and 200. Each
  // frame is accepted or dropped on its own.
  for (std::size_t at = 0; at < samples.size(); at += frame) {
    const auto end = std::min(samples.size(), at + frame);
    queue_meeting_frame(sink,
                        std::vector<std::int16_t>(samples.begin() + std::ptrdiff_t(at),
                                                  samples.begin() + std::ptrdiff_t(end)),
                        track);
  }
}

}  // namespace zarn::meeting_realtime
