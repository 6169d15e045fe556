#pragma once

// The audio side of the streamed upload: decoding a stored file (16-bit WAV or Ogg Opus) to mono
// 16-bit samples, linear-interpolation resampling (whole-buffer, and a streaming form that gives
// the same samples chunk by chunk), frames of a stream profile (raw PCM or one Opus packet, each
// behind a u32 little-endian length), and the replay of a stored meeting recording from disk
// into a bounded channel that an HTTP request body drains.

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <fstream>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "base/result/result.hpp"

namespace zarn::transcription {

enum class StreamCodec { PcmS16le, Opus };

std::string_view codec_name(StreamCodec codec);

struct StreamProfile {
  StreamCodec codec = StreamCodec::PcmS16le;
  std::uint32_t sample_rate = 24000;
  std::uint32_t frame_ms = 50;

  // sample_rate × frame_ms / 1000, at least 1.
  std::size_t frame_size() const;
  friend bool operator==(const StreamProfile&, const StreamProfile&) = default;
};

// ---- WAV ----

enum class WavSampleFormat { Int, Float };

struct WavHeader {
  WavSampleFormat format = WavSampleFormat::Int;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits_per_sample = 0;
  std::uint64_t total_samples = 0;  // over all channels
};

// Reads the RIFF header up to the start of the sample data.
Result<WavHeader> read_wav_header(std::istream& in);
bool looks_like_wav(std::span<const std::uint8_t> bytes);
bool looks_like_ogg(std::span<const std::uint8_t> bytes);

// ---- decoding ----

std::vector<std::int16_t> interleaved_i16_to_mono(std::span<const std::int16_t> samples,
                                                  std::size_t channels);

struct OpusIdent {
  std::uint16_t pre_skip = 0;
  std::uint8_t channels = 0;
};
Result<OpusIdent> parse_opus_ident(std::span<const std::uint8_t> packet);

struct DecodedAudio {
  std::vector<std::int16_t> samples;
  std::uint32_t sample_rate = 0;
};
Result<DecodedAudio> decode_audio_to_mono_i16(std::span<const std::uint8_t> audio);

// ---- resampling and frames ----

// Linear interpolation from `from` to `to` Hz over the whole buffer.
std::vector<std::int16_t> resample_linear(std::span<const std::int16_t> samples, std::uint32_t from,
                                          std::uint32_t to);

// The same rule chunk by chunk: `push` appends each chunk's output samples to `out`.
class StreamingResampler {
 public:
  StreamingResampler(std::uint32_t from, std::uint32_t to);
  void push(std::span<const std::int16_t> chunk, std::vector<std::int16_t>& out);
  // The single-sample case at the end of the source.
  void finish(std::vector<std::int16_t>& out);

 private:
  bool passthrough_;
  double step_;
  std::vector<std::int16_t> pending_;
  std::uint64_t pending_start_ = 0;
  double position_ = 0;
  std::uint64_t source_total_ = 0;
};

// An Opus encoder for one profile (mono, voice, 24 kbit/s).
class OpusStreamEncoder {
 public:
  static Result<std::unique_ptr<OpusStreamEncoder>> create(std::uint32_t sample_rate);
  ~OpusStreamEncoder();
  Result<std::string> encode(std::span<const std::int16_t> frame);

 private:
  explicit OpusStreamEncoder(void* enc) : enc_(enc) {}
  void* enc_;
};

// One length-prefixed frame of exactly frame-size samples.
Result<std::string> encode_frame(std::span<const std::int16_t> frame, OpusStreamEncoder* encoder);

Result<std::string> build_realtime_stream_body(std::span<const std::int16_t> samples,
                                               std::uint32_t sample_rate, const StreamProfile& profile);

// ---- meeting replay ----

// The channel between the replay producer and the request body: at most `capacity` chunks.
class ChunkChannel {
 public:
  explicit ChunkChannel(std::size_t capacity = 32) : capacity_(capacity) {}
  // Blocks while full; false when the receiving side has gone.
  bool send(std::string chunk);
  // The producer is done: `error` set ends the body with it.
  void close(std::optional<std::string> error = std::nullopt);
  bool receiver_gone() const;
  // Receiving side: the next chunk, nothing at the end, or the producer's error.
  Result<std::optional<std::string>> receive();
  void drop_receiver();
  std::size_t high_water() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  std::size_t capacity_;
  std::size_t high_water_ = 0;
  bool closed_ = false;
  bool receiver_gone_ = false;
  std::optional<std::string> error_;
};

class OggPacketReader;

class MeetingReplaySource {
 public:
  struct Opened;
  // The source positioned at its first sample, its rate and its duration in seconds.
  static Result<Opened> open(const std::filesystem::path& path);
  ~MeetingReplaySource();
  MeetingReplaySource(MeetingReplaySource&&) noexcept;

  // The next chunk of mono samples; an empty chunk at the end.
  Result<std::vector<std::int16_t>> next_chunk();

 private:
  MeetingReplaySource();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct MeetingReplaySource::Opened {
  MeetingReplaySource source;
  std::uint32_t sample_rate;
  double duration_seconds;
};

// Reads the source to its end, resampled and framed for `profile`, into `channel`, then closes
// the channel (with the error when there was one).
Result<void> produce_meeting_replay(MeetingReplaySource& source, std::uint32_t source_rate,
                                    const StreamProfile& profile, ChunkChannel& channel);

}  // namespace zarn::transcription
