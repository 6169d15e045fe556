#pragma once

// The dictation microphone: picks a device from an ordered list of candidates, opens it, proves
// it delivers audio, and from then on turns every buffer into mono i16 for the take buffer and
// the realtime queue. Also the wrapper every microphone stream lives in, which keeps the count
// of open input streams.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio_devices/device_layer.hpp"
#include "audio_devices/pcm_queue.hpp"
#include "base/result/result.hpp"
#include "platform/audio/audio_system.hpp"

namespace zarn::audio_devices {

inline constexpr std::string_view kRecordingTarget = "zarn_lib::recording_actor";
inline constexpr std::size_t kTakeBufferCapacity = 1'920'000;
inline constexpr auto kReadinessTimeout = std::chrono::milliseconds(1500);

// The open microphone streams of this process.
struct InputStreamCounter {
  std::atomic<std::uint64_t> count{0};
};

// An open microphone stream with its owner's tag, its error flag and the Unix time in ms of its
// last callback. Creating one counts the stream; destroying it uncounts it, then releases it.
class SafeStream {
 public:
  SafeStream(std::shared_ptr<InputStreamCounter> counter, std::unique_ptr<audio::InputStream> stream,
             std::string_view tag, std::shared_ptr<std::atomic<bool>> mic_error,
             std::shared_ptr<std::atomic<std::uint64_t>> last_callback_ms);
  ~SafeStream();
  SafeStream(const SafeStream&) = delete;
  SafeStream& operator=(const SafeStream&) = delete;

  audio::InputStream& stream() { return *stream_; }
  std::string_view tag() const { return tag_; }
  bool mic_error() const { return mic_error_->load(); }
  std::uint64_t last_callback_ms() const { return last_callback_ms_->load(); }

 private:
  std::shared_ptr<InputStreamCounter> counter_;
  std::unique_ptr<audio::InputStream> stream_;
  std::string_view tag_;
  std::shared_ptr<std::atomic<bool>> mic_error_;
  std::shared_ptr<std::atomic<std::uint64_t>> last_callback_ms_;
};

// The whole take at the capture's rate; `broken` once a holder failed while appending.
struct TakeBuffer {
  std::mutex mu;
  std::vector<std::int16_t> samples;
  bool broken = false;
};

struct StartedCapture {
  std::unique_ptr<SafeStream> stream;
  std::shared_ptr<TakeBuffer> samples;
  std::uint32_t sample_rate = 0;
  std::string device_id;
  // The chunks the realtime queue refused during this take (it was full), counted by the stream.
  std::shared_ptr<const std::atomic<std::uint64_t>> realtime_dropped;
};

struct CaptureDeviceCandidate {
  std::string id;
  std::string name;
  std::string device;  // the audio system's key
  std::uint64_t ordinal = 0;
};

// Appends unless the list holds one with the same id, or the same name and ordinal.
void push_unique_capture_candidate(std::vector<CaptureDeviceCandidate>& list,
                                   CaptureDeviceCandidate candidate);

// One buffer as mono i16: f32 × 32767 clamped and truncated (not-a-number is 0), i16 averaged in
// integers, u16 offset by 32768; several channels averaged per frame (a short last frame still by
// the full count).
std::vector<std::int16_t> to_mono_i16(const audio::InputBuffer& buffer);

// Offers the chunk without waiting; a full queue is reported once per stream through `reported`
// and every chunk it drops is counted in `dropped`.
void try_queue_realtime_pcm(PcmSender& queue, PcmChunk chunk, std::atomic<bool>& reported,
                            std::atomic<std::uint64_t>& dropped);

// max(rate / 50, 128) frames: 20 ms.
std::uint32_t low_latency_buffer_frames(std::uint32_t sample_rate);

class MicrophoneCapture {
 public:
  MicrophoneCapture(const DeviceLayer& devices, std::shared_ptr<InputStreamCounter> counter);

  // `requested` is the take's device identifier (none: automatic choice). The queue sender is
  // cloned into the stream's callback; this call's own copy is released before it returns.
  Result<StartedCapture> start_capture_with_streaming(const std::optional<std::string>& requested,
                                                      PcmSender queue);

  // The candidates in the order they would be tried.
  std::vector<CaptureDeviceCandidate> ordered_candidates(const std::optional<std::string>& requested) const;

 private:
  const DeviceLayer& devices_;
  std::shared_ptr<InputStreamCounter> counter_;
};

}  // namespace zarn::audio_devices
