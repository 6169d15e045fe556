#pragma once

// The audio path of a realtime session: the packetizer evens out the microphone's chunks,
// resamples them to 24000 Hz and cuts them into 50 ms frames (a 4-byte little-endian byte count,
// then 1200 little-endian s16 samples); the body channel of 32 frames paces it to the socket; the
// frame writer sends each frame as one binary message. After the stop the packetizer drains the
// capture queue and pads the last frame with silence.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio_devices/pcm_queue.hpp"
#include "base/result/result.hpp"
#include "realtime/session_records.hpp"
#include "realtime/websocket.hpp"

namespace zarn::realtime {

class StreamingLinearResampler {
 public:
  StreamingLinearResampler(std::uint32_t from_rate, std::uint32_t to_rate);
  // The output computable so far; the last input sample waits for its successor.
  std::vector<std::int16_t> push(std::span<const std::int16_t> chunk);
  // The end of the input: the last sample is repeated once so it is produced too.
  std::vector<std::int16_t> flush();
  bool passthrough() const { return passthrough_; }

 private:
  std::vector<std::int16_t> produce_available();
  std::vector<std::int16_t> input_;
  double ratio_;
  double position_ = 0.0;
  bool passthrough_;
};

// One audio message of `frame` (shorter frames are padded with zeros to 1200 samples).
std::string encode_pcm_frame(std::span<const std::int16_t> frame);

inline constexpr std::size_t kBodyChannelCapacity = 32;

// A bounded channel of audio messages from the packetizer thread to the frame writer. Either side
// may close it: the writer's end makes the next send report the channel closed.
class BodyChannel {
 public:
  explicit BodyChannel(std::size_t capacity = kBodyChannelCapacity) : capacity_(capacity) {}
  // Waits for room; false when the receiving side is gone.
  bool send(std::string message);
  // The next message; none once the sending side is done and everything was taken.
  std::optional<std::string> receive();
  void close_sender();
  void close_receiver();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> items_;
  std::size_t capacity_;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
};

struct PacketizerCounts {
  std::uint64_t packets = 0;
  std::optional<std::uint64_t> first_packet_offset_ms;
};

// Runs on a blocking thread until `stop_requested` (then drains and flushes), the capture queue
// closes (flushes) or the body channel's writer is gone (ends at once). Closes the sending side.
Result<PacketizerCounts> run_packetizer(audio_devices::PcmReceiver& capture,
                                        std::chrono::steady_clock::time_point upload_start, BodyChannel& body,
                                        const std::atomic<bool>& stop_requested, std::uint32_t capture_rate,
                                        std::uint32_t target_rate = kTargetSampleRate);

// Writes every message of `body` as one binary message, each bounded by `write_limit` so a worker
// that stopped reading ends the take instead of holding it. On failure it closes the receiving
// side, so the packetizer stops at its next send.
Result<void> run_frame_writer(WebSocket& socket, BodyChannel& body, std::chrono::milliseconds write_limit);

}  // namespace zarn::realtime
