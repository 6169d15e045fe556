/*
 * Turns captured audio into fixed-size messages and passes them to a websocket through a bounded
 * channel. run_packetizer normalises and resamples each chunk, collects samples in `frame` and
 * sends whole frames; run_frame_writer takes them out on the other side. The channel's mutex
 * guards its queue and both closed flags, and a full queue holds the packetizer back. Closing the
 * sender lets the writer finish what is queued, while closing the receiver throws the queue away
 * and makes further sends fail.
 */
#include "realtime/packetizer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio_devices/normalizer.hpp"
#include "base/logging/log.hpp"

namespace zarn::realtime {
namespace {

constexpr std::string_view kTarget = "zarn_lib::recording_actor";
constexpr auto kChunkWait = std::chrono::milliseconds(25);

// Clamping comes before the cast, because converting a double outside the int16 range is
// undefined.
std::int16_t to_sample(double v) {
  const double r = std::round(v);  // halves away from zero
  return static_cast<std::int16_t>(std::clamp(r, -32768.0, 32767.0));
}

}  // namespace

StreamingLinearResampler::StreamingLinearResampler(std::uint32_t from_rate, std::uint32_t to_rate)
    : ratio_(static_cast<double>(from_rate) / static_cast<double>(to_rate)),
      passthrough_(from_rate == to_rate) {}

std::vector<std::int16_t> StreamingLinearResampler::push(std::span<const std::int16_t> chunk) {
  if (chunk.empty()) return {};
  if (passthrough_) return {chunk.begin(), chunk.end()};
  input_.insert(input_.end(), chunk.begin(), chunk.end());
  return produce_available();
}

// position_ is a fractional index into input_, and ratio_ is the input advanced per output sample.
// From 48000 to 24000 the ratio is 2: five samples give outputs at 0 and 2, then position 4 has no
// successor, so four samples are dropped and the fifth waits at position 0.
std::vector<std::int16_t> StreamingLinearResampler::produce_available() {
  std::vector<std::int16_t> out;
  if (input_.size() < 2) return out;
  auto i = static_cast<std::size_t>(position_);
  while (i + 1 < input_.size()) {
    const double frac = position_ - static_cast<double>(i);
    const double a = input_[i];
    const double b = input_[i + 1];
    out.push_back(to_sample(a + frac * (b - a)));
    position_ += ratio_;
    i = static_cast<std::size_t>(position_);
  }
  // The consumed input goes; the position keeps its offset into what comes next, also when it
  // moved to or past the end, so a chunk boundary shifts nothing.
  if (i > 0) {
    // When the ratio is above 1 the position can jump past the end. At ratio 3 with two samples it
    // reaches 3, both are dropped and it becomes 1, so the next chunk's first sample is skipped as
    // it should be.
    const std::size_t consumed = std::min(i, input_.size());
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(consumed));
    position_ -= static_cast<double>(consumed);
  }
  return out;
}

std::vector<std::int16_t> StreamingLinearResampler::flush() {
  std::vector<std::int16_t> out;
  if (!passthrough_ && !input_.empty()) {
    // The copy only gives the last sample a successor. Interpolating between two equal values
    // yields that value, so no new level is introduced.
    input_.push_back(input_.back());
    out = produce_available();
  }
  input_.clear();
  position_ = 0.0;
  return out;
}

std::string encode_pcm_frame(std::span<const std::int16_t> frame) {
  std::string bytes(kFrameBytes, '\0');
  // The header counts audio bytes without itself and is the same for a padded frame: 1200 samples
  // make 2400, written as 60 09 00 00 in hex.
  const std::uint32_t count = 2 * kSamplesPerFrame;
  for (int b = 0; b < 4; ++b) bytes[b] = static_cast<char>((count >> (8 * b)) & 0xff);
  const std::size_t n = std::min(frame.size(), kSamplesPerFrame);
  for (std::size_t i = 0; i < n; ++i) {
    const auto u = static_cast<std::uint16_t>(frame[i]);
    bytes[4 + 2 * i] = static_cast<char>(u & 0xff);
    bytes[5 + 2 * i] = static_cast<char>(u >> 8);
  }
  return bytes;
}

// Blocks while the queue is full. The wait also ends when the receiver closes, as otherwise a
// sender could be stuck with nobody left to make room.
bool BodyChannel::send(std::string message) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return receiver_closed_ || items_.size() < capacity_; });
  if (receiver_closed_) return false;
  items_.push_back(std::move(message));
  // Senders and receivers wait on the same condition variable, so waking just one could pick the
  // wrong side.
  cv_.notify_all();
  return true;
}

std::optional<std::string> BodyChannel::receive() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !items_.empty() || sender_closed_; });
  // Reached with an empty queue only after the sender closed, so messages queued before that are
  // still delivered.
  if (items_.empty()) return std::nullopt;
  auto m = std::move(items_.front());
  items_.pop_front();
  cv_.notify_all();
  return m;
}

void BodyChannel::close_sender() {
  std::lock_guard lock(mu_);
  sender_closed_ = true;
  cv_.notify_all();
}

void BodyChannel::close_receiver() {
  std::lock_guard lock(mu_);
  receiver_closed_ = true;
  items_.clear();
  cv_.notify_all();
}

bool BodyChannel::receiver_closed() {
  std::lock_guard lock(mu_);
  return receiver_closed_;
}

void BodyChannel::set_capacity(std::size_t capacity) {
  std::lock_guard lock(mu_);
  capacity_ = capacity;
  cv_.notify_all();
}

Result<PacketizerCounts> run_packetizer(audio_devices::PcmReceiver& capture,
                                        std::chrono::steady_clock::time_point upload_start, BodyChannel& body,
                                        const std::atomic<bool>& stop_requested, std::uint32_t capture_rate,
                                        std::uint32_t target_rate) {
  // Declared ahead of the rate check so that every return, including the error one, closes the
  // sender. Without it the frame writer would wait in receive for good.
  struct CloseOnExit {
    BodyChannel& body;
    ~CloseOnExit() { body.close_sender(); }
  } close_on_exit{body};
  if (capture_rate == 0 || target_rate == 0)
    return std::unexpected(
        fmt::format("Invalid sample rates for resampler: from={} to={}", capture_rate, target_rate));

  std::vector<std::int16_t> frame;
  frame.reserve(2 * kSamplesPerFrame);
  audio_devices::AdaptiveAudioNormalizer normalizer;
  StreamingLinearResampler resampler(capture_rate, target_rate);
  PacketizerCounts counts;

  auto send_frame = [&](std::span<const std::int16_t> samples) {
    if (!body.send(encode_pcm_frame(samples))) return false;
    // The offset is taken once, after the channel has accepted the first frame, so it includes any
    // wait for room.
    if (counts.packets++ == 0)
      counts.first_packet_offset_ms =
          static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - upload_start)
                                         .count());
    return true;
  };
  auto append = [&](const audio_devices::PcmChunk& chunk) {
    auto even = normalizer.process(chunk);
    if (resampler.passthrough()) {
      frame.insert(frame.end(), even.begin(), even.end());
    } else {
      auto out = resampler.push(even);
      frame.insert(frame.end(), out.begin(), out.end());
    }
  };
  // Sends from the front and erases once at the end: 3000 collected samples give two frames and
  // leave 600 for the next chunk. A refused frame is not counted in `at`.
  auto send_full_frames = [&] {
    std::size_t at = 0;
    bool open = true;
    while (frame.size() - at >= kSamplesPerFrame) {
      if (!send_frame(std::span(frame).subspan(at, kSamplesPerFrame))) {
        open = false;
        break;
      }
      at += kSamplesPerFrame;
    }
    frame.erase(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(at));
    return open;
  };
  // The resampler's tail may complete a frame, so whole frames go first. What is left is shorter
  // than a frame and is padded by encode_pcm_frame.
  auto flush = [&] {
    auto tail = resampler.flush();
    frame.insert(frame.end(), tail.begin(), tail.end());
    if (!send_full_frames() || (!frame.empty() && !send_frame(frame)))
      ZARN_LOG_WARN(kTarget, "[recording-actor] Body channel closed, stopping packetizer");
    frame.clear();
  };

  for (;;) {
    // The stop and close checks below run only when this returns no chunk, so waiting audio is
    // handled first. The short wait bounds how long a quiet capture delays them.
    auto chunk = capture.receive(kChunkWait);
    if (chunk) {
      if (chunk->empty()) continue;
      append(*chunk);
      if (!send_full_frames()) {
        ZARN_LOG_WARN(kTarget, "[recording-actor] Body channel closed, stopping packetizer");
        return counts;
      }
      continue;
    }
    if (body.receiver_closed()) return counts;  // the session ended before streaming
    if (stop_requested.load(std::memory_order_acquire)) {
      // Whatever the capture queued before the stop belongs to the take.
      while (auto rest = capture.receive(std::chrono::milliseconds(0))) {
        if (!rest->empty()) append(*rest);
      }
      flush();
      return counts;
    }
    if (capture.closed()) {
      flush();
      return counts;
    }
  }
}

Result<void> run_frame_writer(WebSocket& socket, BodyChannel& body, std::chrono::milliseconds write_limit) {
  while (auto message = body.receive()) {
    if (auto sent = socket.send_binary(*message, write_limit); !sent) {
      // Wakes a packetizer blocked on a full queue; without this it would wait for room that
      // nobody makes.
      body.close_receiver();
      return std::unexpected(sent.error());
    }
  }
  return {};
}

}  // namespace zarn::realtime
