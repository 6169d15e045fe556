/*
 * Turns a mono 16-bit take into an Ogg Opus file in one pass. A first scan finds the range to
 * keep; that range then flows in 20 ms pieces through the normalizer, through the resampler if
 * Opus does not take the rate, and into a packet stream that encodes whole frames and hands them
 * to the Ogg writer. The number of encoder input samples must be known before the first packet,
 * because the packet count and the final granule position are derived from it. The two header
 * packets go out ahead of the audio, and the file's path is returned only after the file has been
 * synced and closed.
 */
#include "audio_devices/take_encoding.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <opus/opus.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>

#include "audio_devices/capture.hpp"
#include "audio_devices/normalizer.hpp"
#include "base/logging/log.hpp"
#include "base/text/utf8.hpp"
#include "platform/audio/ogg_page_writer.hpp"

namespace zarn::audio_devices {

namespace log = logging;

namespace {

bool opus_rate(std::uint32_t rate) {
  return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
}

// Local time as YYYYMMDD-HHMMSS-mmm. Seconds and milliseconds come from one clock reading, so the
// two parts belong to the same instant.
std::string local_stamp() {
  const auto now = std::chrono::system_clock::now();
  const auto t = std::chrono::system_clock::to_time_t(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return fmt::format("{}-{:03}", buf, ms);
}

// Owns the encoder handle, so that each early return of encode_to_opus releases it.
struct Encoder {
  OpusEncoder* enc = nullptr;
  ~Encoder() {
    if (enc) opus_encoder_destroy(enc);
  }
};

// Linear interpolation to 48 kHz of a stream of `total` samples that arrives in pieces: each
// output sample leaves as soon as both its neighbours are in, so only a piece is ever held.
class Resampler48k {
 public:
  // `total` must be at least 1, since total - 1 would wrap at 0. The size counts the output
  // positions that do not pass the last input sample: 441 samples at 44100 Hz give a step of
  // 0.91875 and floor(440 / 0.91875) + 1 = 479 outputs. The initializers build on each other, so
  // r_, last_ and size_ have to stay declared in this order.
  Resampler48k(std::uint32_t sample_rate, std::size_t total)
      : r_(static_cast<double>(sample_rate) / 48000.0),
        last_(total - 1),
        size_(static_cast<std::size_t>(std::floor(static_cast<double>(last_) / r_)) + 1) {}

  std::size_t output_size() const { return size_; }

  // Appends to `out` every output sample that the input so far completes.
  void push(std::span<const std::int16_t> in, std::vector<std::int16_t>& out) {
    held_.insert(held_.end(), in.begin(), in.end());
    const std::size_t arrived = base_ + held_.size();
    for (; next_ < size_; ++next_) {
      const double pos = r_ * static_cast<double>(next_);
      const std::size_t i = left(pos);
      // On the last input sample the right neighbour is that sample itself, so the final output
      // does not wait for input that never comes.
      const std::size_t j = std::min(i + 1, last_);
      // next_ stays where it is, and the next push resumes with this same output sample.
      if (j >= arrived) break;
      const double a = held_[i - base_];
      // Position 0.91875 between the samples 100 and 200 gives 191.875, which is rounded to 192.
      const double v = a + (static_cast<double>(held_[j - base_]) - a) * (pos - static_cast<double>(i));
      out.push_back(static_cast<std::int16_t>(std::clamp(std::round(v), -32768.0, 32767.0)));
    }
    // What lies before the next output's left neighbour is never read again.
    const std::size_t keep = next_ < size_ ? left(r_ * static_cast<double>(next_)) : arrived;
    // Above 48 kHz the next left neighbour may not have arrived yet. At 192 kHz the step is 4:
    // after three samples the next output needs index 4, so only the three held samples can be
    // dropped.
    const std::size_t drop = std::min(keep, arrived) - base_;
    held_.erase(held_.begin(), held_.begin() + static_cast<long>(drop));
    base_ += drop;
  }

 private:
  // The clamp keeps the index within the take even if rounding puts the position just past the
  // last sample.
  std::size_t left(double pos) const { return std::min(static_cast<std::size_t>(std::floor(pos)), last_); }

  double r_;
  std::size_t last_;
  std::size_t size_;
  std::size_t next_ = 0;  // the next output sample
  std::size_t base_ = 0;  // the input index of held_[0]
  std::vector<std::int16_t> held_;
};

// 20 ms frames of the encoder's input, each encoded and written as it fills. Granule positions
// count decoded 48 kHz samples from 0, pre-skip included; the last page carries pre-skip + the
// real samples, which end-trims the padding. Zero frames follow the take until the encoder's
// lookahead is flushed, so its end is decoded whole.
class PacketStream {
 public:
  // `samples` counts the encoder's input at `rate` and has to equal what push will receive in
  // total. With 16000 samples at 16 kHz, 320-sample frames and a pre-skip of 312, a frame is 960
  // samples at 48 kHz, the final granule is 48312 and the packet count rounds up to 51. Each of
  // these values uses the one before it, so the declaration order of the members matters.
  PacketStream(OpusEncoder* enc, audio::OggPageWriter& ogg, std::size_t frame, std::uint32_t rate,
               std::size_t samples, std::uint16_t pre_skip)
      : enc_(enc),
        ogg_(ogg),
        frame48_(static_cast<std::uint64_t>(frame) * 48000 / rate),
        final_granule_(static_cast<std::uint64_t>(samples) * 48000 / rate + pre_skip),
        packets_(std::max<std::uint64_t>(1, (final_granule_ + frame48_ - 1) / frame48_)),
        pcm_(frame) {}

  std::uint64_t count() const { return count_; }

  // Takes pieces of any length. A full frame is emitted at once, so there is room in pcm_ at the
  // top of each round and the loop moves forward.
  Result<> push(std::span<const std::int16_t> samples) {
    while (!samples.empty()) {
      const std::size_t n = std::min(samples.size(), pcm_.size() - filled_);
      std::copy_n(samples.begin(), n, pcm_.begin() + static_cast<long>(filled_));
      filled_ += n;
      samples = samples.subspan(n);
      if (filled_ == pcm_.size()) TRY(emit());
    }
    return {};
  }

  // The partly filled frame and the lookahead's zero frames, up to the last packet.
  Result<> finish() {
    while (count_ < packets_) TRY(emit());
    return {};
  }

 private:
  Result<> emit() {
    // Pads a partly filled frame with silence. After a full frame this writes nothing, and with
    // filled_ at 0 it makes a whole frame of zeros, which is how finish flushes the lookahead.
    std::fill(pcm_.begin() + static_cast<long>(filled_), pcm_.end(), 0);
    filled_ = 0;
    // The packet marked as the end of the stream has to be the last one, so nothing is encoded
    // after it.
    if (count_ == packets_) return {};
    const auto n = opus_encode(enc_, pcm_.data(), static_cast<int>(pcm_.size()), out_.data(),
                               static_cast<opus_int32>(out_.size()));
    if (n < 0) return std::unexpected(fmt::format("Failed to encode Opus frame: {}", opus_strerror(n)));
    const bool last = count_ + 1 == packets_;
    // Ordinary packets end on a multiple of the frame length. In the example of 51 packets the
    // last would end at 48960; stating 48312 instead tells a player to drop the final 648 samples.
    const std::uint64_t granule = last ? final_granule_ : (count_ + 1) * frame48_;
    if (auto r = ogg_.write_packet(std::span(out_.data(), static_cast<std::size_t>(n)), granule,
                                   last ? audio::PacketEnd::EndOfStream : audio::PacketEnd::Normal);
        !r)
      return std::unexpected(fmt::format("Failed to write Opus packet: {}", r.error()));
    ++count_;
    return {};
  }

  OpusEncoder* enc_;
  audio::OggPageWriter& ogg_;
  std::uint64_t frame48_;
  std::uint64_t final_granule_;
  std::uint64_t packets_;
  std::vector<std::int16_t> pcm_;
  std::size_t filled_ = 0;
  std::array<std::uint8_t, 4000> out_{};
  std::uint64_t count_ = 0;
};

}  // namespace

// Finds the first and the last window whose RMS is above the threshold and cuts only outside them,
// so pauses inside the take are kept. The result is a range of sample indices with `end`
// exclusive.
KeptRange kept_range(std::span<const std::int16_t> samples, std::uint32_t sample_rate) {
  const auto window = static_cast<std::size_t>(std::floor(sample_rate * 0.01));
  if (window == 0 || samples.empty()) return {0, samples.size()};
  // Rounded up, so a short remainder forms a window of its own; its RMS is taken over its real
  // length.
  const std::size_t windows = (samples.size() + window - 1) / window;
  // A value no window index can have, which still stands after the loop if every window was
  // silent.
  std::size_t first = windows;
  std::size_t last = 0;
  for (std::size_t w = 0; w < windows; ++w) {
    const std::size_t begin = w * window;
    const std::size_t end = std::min(samples.size(), begin + window);
    double sum = 0;
    for (std::size_t i = begin; i < end; ++i) {
      const double x = samples[i] / 32768.0;
      sum += x * x;
    }
    if (std::sqrt(sum / static_cast<double>(end - begin)) > kSilenceThreshold) {
      first = std::min(first, w);
      last = w;
    }
  }
  if (first == windows) {
    log::debug(kRecordingTarget, "[recording-actor] Entire audio is silent (threshold: {})",
               kSilenceThreshold);
    return {0, 0};
  }
  const std::size_t leading = first;
  const std::size_t trailing = windows - 1 - last;
  // At 16 kHz a window is 160 samples. If the first loud window is number 20, the take starts at
  // sample 3200; if it is number 10, the silence is too short to cut and the start stays 0.
  const std::size_t start = leading >= kMinSilenceWindows ? leading * window : 0;
  const std::size_t end = trailing >= kMinSilenceWindows
                              ? std::min(samples.size(), (windows - trailing) * window)
                              : samples.size();
  // These times serve the log line only; a cut is never rounded to milliseconds.
  const auto cut_start_ms = start * 1000 / sample_rate;
  const auto cut_end_ms = (samples.size() - end) * 1000 / sample_rate;
  if (cut_start_ms != 0 || cut_end_ms != 0)
    log::debug(kRecordingTarget,
               "[recording-actor] Trimmed silence: {}ms from start, {}ms from end (threshold: {})",
               cut_start_ms, cut_end_ms, kSilenceThreshold);
  return {start, end};
}

// Copies the kept range out; a fully silent take gives an empty vector. encode_to_opus works on a
// view of the range instead.
std::vector<std::int16_t> trim_silence(std::span<const std::int16_t> samples, std::uint32_t sample_rate) {
  const auto kept = kept_range(samples, sample_rate);
  return {samples.begin() + static_cast<long>(kept.begin), samples.begin() + static_cast<long>(kept.end)};
}

// `input_rate` is the capture's own rate, which the header merely records; it may differ from the
// rate the encoder runs at.
std::vector<std::uint8_t> opus_head(std::uint16_t pre_skip, std::uint32_t input_rate) {
  return audio::opus_id_header(1, pre_skip, input_rate);
}

std::vector<std::uint8_t> opus_tags() { return audio::opus_comment_header(kOpusVendor); }

Result<std::string> encode_to_opus(std::span<const std::int16_t> samples, std::uint32_t sample_rate,
                                   const std::filesystem::path& folder) {
  if (samples.empty()) {
    log::info(kRecordingTarget, "[recording-actor] No audio data to encode");
    return std::unexpected(std::string("No audio data"));
  }
  // No input device runs below 100 Hz; such a rate has no 10 ms window to trim by, and its
  // resampling to 48 kHz would multiply the take's memory by up to 48,000.
  if (sample_rate < kMinSampleRate)
    return std::unexpected(fmt::format("Invalid sample rate: {}Hz", sample_rate));

  // A read-only pass finds what the trim keeps; the rest streams from the take to the file in
  // pieces, so nothing but the take itself is held whole.
  const auto range = kept_range(samples, sample_rate);
  // A view into the caller's samples, which must stay valid until the encoding is done.
  auto kept = samples.subspan(range.begin, range.end - range.begin);
  if (kept.empty()) {
    log::warn(kRecordingTarget,
              "[recording-actor] Audio became empty after silence trimming; encoding untrimmed backup audio");
    // From here on `kept` has at least one sample, which the resampler's size calculation depends
    // on.
    kept = samples;
  }

  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(fmt::format("Failed to create directory: {}", ec.message()));
  const auto path = std::filesystem::absolute(folder / ("audio-recording-" + local_stamp() + ".opus"));
  log::info(kRecordingTarget, "[recording-actor] Encoding {} samples at {}Hz to Opus at {}", kept.size(),
            sample_rate, path.string());

  // The rate the encoder runs at. It stays the capture's rate when Opus supports that, and becomes
  // 48000 otherwise.
  std::uint32_t rate = sample_rate;
  std::optional<Resampler48k> resampler;
  if (!opus_rate(sample_rate)) {
    log::info(kRecordingTarget, "[recording-actor] Resampling from {}Hz to 48kHz", sample_rate);
    resampler.emplace(sample_rate, kept.size());
    rate = 48000;
  }

  Encoder encoder;
  int err = 0;
  encoder.enc = opus_encoder_create(static_cast<opus_int32>(rate), 1, OPUS_APPLICATION_VOIP, &err);
  if (err != OPUS_OK || !encoder.enc)
    return std::unexpected(fmt::format("Failed to create Opus encoder: {}", opus_strerror(err)));
  if (int e = opus_encoder_ctl(encoder.enc, OPUS_SET_BITRATE(kOpusBitrate)); e != OPUS_OK)
    return std::unexpected(fmt::format("Failed to set bitrate: {}", opus_strerror(e)));
  // A fiftieth of a second: 320 samples at 16 kHz, 960 at 48 kHz.
  const std::size_t frame = rate / 50;
  log::info(kRecordingTarget, "[recording-actor] Using frame size: {} samples (20ms at {}Hz)", frame, rate);

  // Private to this user, like everything in the temporary folder.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(fmt::format("Failed to create file: {}", std::strerror(errno)));
  // Nothing half-written stays behind: a failure removes the file.
  auto fail = [&](std::string message) -> Result<std::string> {
    ::close(fd);
    // The error_code form does not throw, so the message of the original failure is what the
    // caller gets.
    std::filesystem::remove(path, ec);
    return std::unexpected(std::move(message));
  };

  opus_int32 lookahead = 0;
  std::uint16_t pre_skip = 0;
  // If the query fails the pre-skip stays 0 and the take is still encoded.
  if (opus_encoder_ctl(encoder.enc, OPUS_GET_LOOKAHEAD(&lookahead)) == OPUS_OK) {
    // The lookahead is counted at the encoder's rate, the pre-skip at 48 kHz: 104 samples at 16
    // kHz become 312. The header field has 16 bits, so a larger value is not used.
    const auto p = static_cast<std::uint64_t>(std::max<opus_int32>(lookahead, 0)) * 48000 / rate;
    if (p <= std::numeric_limits<std::uint16_t>::max()) pre_skip = static_cast<std::uint16_t>(p);
  }
  {
    // Writes through `fd`, so the descriptor is closed only after the last packet has been handed
    // over.
    audio::OggPageWriter ogg(fd, kOggSerial, audio::PageFill::Bytes4096);
    // Ogg Opus wants the identification header alone on the first page and audio to start on a
    // fresh page after the comment header, hence the page end after both.
    if (auto r = ogg.write_packet(opus_head(pre_skip, sample_rate), 0, audio::PacketEnd::EndOfPage); !r)
      return fail(fmt::format("Failed to write Opus header: {}", r.error()));
    if (auto r = ogg.write_packet(opus_tags(), 0, audio::PacketEnd::EndOfPage); !r)
      return fail(fmt::format("Failed to write Opus tags: {}", r.error()));

    PacketStream packets(encoder.enc, ogg, frame, rate, resampler ? resampler->output_size() : kept.size(),
                         pre_skip);
    // The loudness is evened out in 20 ms chunks of the capture's rate, before any resampling.
    AdaptiveAudioNormalizer normalizer;
    // 882 samples at 44100 Hz. The final piece may be shorter, so only the first piece.size()
    // values of the reused buffer `even` are passed on.
    const std::size_t chunk = std::max<std::size_t>(1, sample_rate / 50);
    std::vector<std::int16_t> even(chunk);
    std::vector<std::int16_t> resampled;
    for (std::size_t i = 0; i < kept.size(); i += chunk) {
      const auto piece = kept.subspan(i, std::min(chunk, kept.size() - i));
      normalizer.process(piece, even);
      std::span<const std::int16_t> ready(even.data(), piece.size());
      if (resampler) {
        // push appends, so without this the previous piece would be encoded again.
        resampled.clear();
        resampler->push(ready, resampled);
        ready = resampled;
      }
      if (auto r = packets.push(ready); !r) return fail(r.error());
    }
    if (auto r = packets.finish(); !r) return fail(r.error());
    // Write errors may surface only when data is forced to disk or the file is closed, so both
    // results decide whether the take counts as written.
    const bool synced = ::fsync(fd) == 0;
    // close runs even when the sync failed. The `fail` helper is not used here because it would
    // close the descriptor a second time.
    if (::close(fd) != 0 || !synced) {
      std::filesystem::remove(path, ec);
      return std::unexpected(fmt::format("Failed to write Opus packet: {}", std::strerror(errno)));
    }
    log::info(kRecordingTarget, "[recording-actor] Audio encoded to Opus successfully: {} packets",
              packets.count());
  }
  return text::to_valid_utf8(path.string());
}

}  // namespace zarn::audio_devices
