#pragma once

// A meeting's raw track files as Ogg Opus: the incremental resampler of the meeting side, the
// mono 16 kHz writer of one track, and the stereo 48 kHz writer with the microphone on the left
// and the system audio on the right. Every call is synchronous and blocking.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result/result.hpp"

namespace zarn::meeting_audio {

inline constexpr std::string_view kLogTarget = "zarn_lib::meeting_audio";
inline constexpr std::uint32_t kOggSerial = 1;
inline constexpr std::string_view kVendor = "zarn-meeting-recorder";
inline constexpr std::uint32_t kMonoRate = 16000;
inline constexpr std::int32_t kMonoBitrate = 24000;
inline constexpr std::uint32_t kStereoRate = 48000;
inline constexpr std::int32_t kStereoBitrate = 48000;
// The stereo encode at libopus's default complexity (10) costs more than either mono track and
// decides how long a stop takes; at 5 it costs half as much and keeps the pitch pre-filter that
// speech profits from. The mono tracks keep the default: below it they save little.
inline constexpr int kStereoComplexity = 5;
// A capture-epoch skew beyond this is taken for a bogus epoch.
inline constexpr std::chrono::milliseconds kMaxHeadPadSkew{5000};

// Linear interpolation from `from_rate` to `to_rate`, fed in pieces. Positions are kept as
// integers in units of 1 / `to_rate` input samples, so no error accumulates over an hour.
class StreamingLinearResampler {
 public:
  // "Invalid sample rates for meeting resampler: from={} to={}" when either rate is 0.
  static Result<StreamingLinearResampler> create(std::uint32_t from_rate, std::uint32_t to_rate);

  std::vector<std::int16_t> push(std::span<const std::int16_t> samples);
  std::vector<std::int16_t> produce_available();
  // The remaining output; the resampler is empty afterwards.
  std::vector<std::int16_t> flush();

 private:
  StreamingLinearResampler(std::uint32_t from_rate, std::uint32_t to_rate)
      : from_rate_(from_rate), to_rate_(to_rate), passthrough_(from_rate == to_rate) {}

  std::vector<std::int16_t> input_;
  std::uint64_t position_ = 0;
  std::uint32_t from_rate_;
  std::uint32_t to_rate_;
  bool passthrough_;
};

// The 19-byte identification header and the 37-byte comment header of the meeting files.
std::vector<std::uint8_t> opus_head(std::uint8_t channels, std::uint16_t pre_skip, std::uint32_t input_rate);
std::vector<std::uint8_t> opus_tags();

// A mono Ogg Opus track at 16 kHz, 24 kbit/s, written as its source samples come: the same file
// whatever pieces they come in. `create` writes the two header pages; `finish` encodes what is
// left, pads it out of the encoder and ends the stream. Not copyable; moves keep the state.
class MonoOpusStream {
 public:
  static Result<MonoOpusStream> create(std::uint32_t sample_rate, const std::filesystem::path& output_path);
  MonoOpusStream(MonoOpusStream&&) noexcept;
  MonoOpusStream& operator=(MonoOpusStream&&) noexcept;
  ~MonoOpusStream();

  Result<> push(std::span<const std::int16_t> samples);
  // The number of source samples pushed.
  Result<std::uint64_t> finish();
  std::uint64_t source_samples() const;

  struct State;

 private:
  explicit MonoOpusStream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Encodes the raw s16le mono file at `pcm_path` (sample rate `sample_rate`) into a mono Ogg Opus
// file at 16 kHz, 24 kbit/s. A missing PCM file gives a file of headers only. Returns the number
// of source samples read.
Result<std::uint64_t> write_ogg_opus_from_pcm_file(const std::filesystem::path& pcm_path,
                                                   std::uint32_t sample_rate,
                                                   const std::filesystem::path& output_path);

inline constexpr std::size_t kPcmReadChunk = 16384;

// A raw s16le track file read in chunks; an odd byte at a chunk's end is carried into the next.
class PcmFileReader {
 public:
  // None when the file's metadata cannot be read (no file: an empty track).
  static Result<std::optional<PcmFileReader>> open(const std::filesystem::path& path);
  PcmFileReader(PcmFileReader&& other) noexcept;
  PcmFileReader& operator=(PcmFileReader&& other) noexcept;
  ~PcmFileReader();

  // Replaces `out` with the samples of the next chunk of at most `max_bytes`; false at the end
  // of the file (or with `max_bytes` 0). "Failed to read meeting PCM: {}" on a read failure.
  Result<bool> read_chunk(std::vector<std::int16_t>& out, std::size_t max_bytes = kPcmReadChunk);
  bool carrying() const { return carried_.has_value(); }

 private:
  explicit PcmFileReader(int fd) : fd_(fd) {}
  int fd_ = -1;
  std::optional<std::uint8_t> carried_;
  std::vector<std::uint8_t> bytes_;
};

// One PCM track file as a stream of 48 kHz samples, preceded by `head_pad` zero samples. A
// missing file is an empty track.
class StereoTrackReader {
 public:
  static Result<StereoTrackReader> open_with_head_pad(const std::filesystem::path& path,
                                                      std::uint32_t sample_rate, std::uint64_t head_pad);
  // A sample; none when the track has ended.
  Result<std::optional<std::int16_t>> next_sample();
  // Fills `out` with the next samples; fewer only when the track ends.
  Result<std::size_t> read(std::span<std::int16_t> out);

 private:
  StereoTrackReader(StreamingLinearResampler resampler, std::optional<PcmFileReader> file,
                    std::uint64_t head_pad)
      : resampler_(std::move(resampler)), file_(std::move(file)), head_pad_(head_pad) {}

  StreamingLinearResampler resampler_;
  std::vector<std::int16_t> queue_;  // resampled, from `queued_` on
  std::size_t queued_ = 0;
  std::optional<PcmFileReader> file_;
  std::vector<std::int16_t> chunk_;
  std::uint64_t head_pad_;
  bool flushed_ = false;
};

// The head pads of the microphone and the system track, in 48 kHz samples: the track whose
// first samples came later is delayed by the skew, so both line up in time.
std::pair<std::uint64_t, std::uint64_t> resolve_stereo_head_pad(
    std::optional<std::chrono::steady_clock::time_point> mic_epoch,
    std::optional<std::chrono::steady_clock::time_point> system_epoch);

// The stereo Ogg Opus file at 48 kHz, 48 kbit/s (left microphone, right system audio), written as
// each track's samples come; the same file whatever pieces they come in. A frame is encoded once
// both tracks have filled it, or once the track still short has ended. `finish` ends both tracks
// and the stream.
class StereoOpusStream {
 public:
  enum class Track { Mic, System };
  static Result<StereoOpusStream> create(std::uint32_t mic_rate, std::uint32_t system_rate,
                                         std::uint64_t mic_head_pad, std::uint64_t system_head_pad,
                                         const std::filesystem::path& output_path);
  StereoOpusStream(StereoOpusStream&&) noexcept;
  StereoOpusStream& operator=(StereoOpusStream&&) noexcept;
  ~StereoOpusStream();

  Result<> push(Track track, std::span<const std::int16_t> samples);
  // No more samples for `track`: the frames still open take silence for it.
  Result<> end(Track track);
  // 48 kHz samples of `track` waiting for the other track, its head pad included.
  std::uint64_t waiting(Track track) const;
  // The number of 20 ms frames that carried audio.
  Result<std::uint64_t> finish();

  struct State;

 private:
  explicit StereoOpusStream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Interleaves the two track files (left microphone, right system audio) into a stereo Ogg Opus
// file at 48 kHz, 48 kbit/s. Returns the number of 20 ms frames that carried audio.
Result<std::uint64_t> write_stereo_ogg_opus_from_pcm_files(
    const std::filesystem::path& mic_path, std::uint32_t mic_rate, const std::filesystem::path& system_path,
    std::uint32_t system_rate, std::uint64_t mic_head_pad, std::uint64_t system_head_pad,
    const std::filesystem::path& output_path);

}  // namespace zarn::meeting_audio
