#include "meeting_audio/meeting_audio.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <opus/opus.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "base/logging/log.hpp"
#include "platform/audio/ogg_page_writer.hpp"

namespace zarn::meeting_audio {

namespace log = logging;

namespace {

constexpr std::size_t kReadChunk = 16384;
constexpr std::uint64_t kFrame48 = 960;

std::string sys_error(int err) { return std::strerror(err); }

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The texts of one writer's encoding and packet steps.
struct StepTexts {
  std::string_view encode;    // "Failed to encode … frame: {}"
  std::string_view write;     // "Failed to write … packet: {}"
  std::string_view finalize;  // "Failed to finalize … stream: {}"
};

// The encoder and the held-back packet: each packet is written only once the next one exists,
// so the last can carry the end-of-stream mark and the exact final granule position.
class PacketStream {
 public:
  PacketStream(OpusEncoder* encoder, audio::OggPageWriter& ogg, std::size_t buffer_bytes, StepTexts texts)
      : encoder_(encoder), ogg_(ogg), buffer_(buffer_bytes), texts_(texts) {}

  Result<> encode(std::span<const std::int16_t> frame, int frame_size) {
    const auto n = opus_encode(encoder_, frame.data(), frame_size, buffer_.data(),
                               static_cast<opus_int32>(buffer_.size()));
    if (n < 0) return std::unexpected(fmt::format(fmt::runtime(texts_.encode), opus_strerror(n)));
    if (have_held_) {
      granule_ = saturating_add(granule_, kFrame48);
      if (auto r = ogg_.write_packet(held_, granule_, audio::PacketEnd::Normal); !r)
        return std::unexpected(fmt::format(fmt::runtime(texts_.write), r.error()));
    }
    held_.assign(buffer_.begin(), buffer_.begin() + n);
    have_held_ = true;
    return {};
  }

  // Nothing ever encoded: no end-of-stream page.
  Result<> finish(std::uint64_t final_granule) {
    if (!have_held_) return {};
    if (auto r = ogg_.write_packet(held_, final_granule, audio::PacketEnd::EndOfStream); !r)
      return std::unexpected(fmt::format(fmt::runtime(texts_.finalize), r.error()));
    have_held_ = false;
    return {};
  }

 private:
  OpusEncoder* encoder_;
  audio::OggPageWriter& ogg_;
  std::vector<std::uint8_t> buffer_;
  std::vector<std::uint8_t> held_;
  bool have_held_ = false;
  std::uint64_t granule_ = 0;
  StepTexts texts_;
};

struct Encoder {
  OpusEncoder* enc = nullptr;
  ~Encoder() {
    if (enc) opus_encoder_destroy(enc);
  }
};

struct EncoderTexts {
  std::string_view create;
  std::string_view configure;
};

// `complexity` none: libopus's default.
Result<> make_encoder(Encoder& encoder, std::uint32_t rate, int channels, int application,
                      std::int32_t bitrate, std::optional<int> complexity, EncoderTexts texts) {
  int err = OPUS_OK;
  encoder.enc = opus_encoder_create(static_cast<opus_int32>(rate), channels, application, &err);
  if (err != OPUS_OK || !encoder.enc) {
    encoder.enc = nullptr;
    return std::unexpected(fmt::format(fmt::runtime(texts.create), opus_strerror(err)));
  }
  if (int e = opus_encoder_ctl(encoder.enc, OPUS_SET_BITRATE(bitrate)); e != OPUS_OK)
    return std::unexpected(fmt::format(fmt::runtime(texts.configure), opus_strerror(e)));
  // The tracks are 16-bit: the encoder need not model detail below their last bit.
  if (int e = opus_encoder_ctl(encoder.enc, OPUS_SET_LSB_DEPTH(16)); e != OPUS_OK)
    return std::unexpected(fmt::format(fmt::runtime(texts.configure), opus_strerror(e)));
  if (complexity) {
    if (int e = opus_encoder_ctl(encoder.enc, OPUS_SET_COMPLEXITY(*complexity)); e != OPUS_OK)
      return std::unexpected(fmt::format(fmt::runtime(texts.configure), opus_strerror(e)));
  }
  return {};
}

// The encoder's lookahead, none when the query fails; a negative value counts as 0.
std::optional<std::uint64_t> lookahead(OpusEncoder* enc) {
  opus_int32 l = 0;
  if (opus_encoder_ctl(enc, OPUS_GET_LOOKAHEAD(&l)) != OPUS_OK) return std::nullopt;
  return static_cast<std::uint64_t>(std::max<opus_int32>(l, 0));
}

// Created or truncated, private to the user like every meeting file.
Result<int> create_output(const std::filesystem::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt::format(fmt::runtime(text), sys_error(errno)));
  return fd;
}

Result<> write_headers(audio::OggPageWriter& ogg, std::uint8_t channels, std::uint16_t pre_skip,
                       std::uint32_t input_rate, std::string_view head_text, std::string_view tags_text) {
  if (auto r = ogg.write_packet(opus_head(channels, pre_skip, input_rate), 0, audio::PacketEnd::EndOfPage);
      !r)
    return std::unexpected(fmt::format(fmt::runtime(head_text), r.error()));
  if (auto r = ogg.write_packet(opus_tags(), 0, audio::PacketEnd::EndOfPage); !r)
    return std::unexpected(fmt::format(fmt::runtime(tags_text), r.error()));
  return {};
}

}  // namespace

// --- resampler ---

Result<StreamingLinearResampler> StreamingLinearResampler::create(std::uint32_t from_rate,
                                                                  std::uint32_t to_rate) {
  if (from_rate == 0 || to_rate == 0)
    return std::unexpected(
        fmt::format("Invalid sample rates for meeting resampler: from={} to={}", from_rate, to_rate));
  return StreamingLinearResampler(from_rate, to_rate);
}

std::vector<std::int16_t> StreamingLinearResampler::push(std::span<const std::int16_t> samples) {
  if (samples.empty()) return {};
  if (passthrough_) return {samples.begin(), samples.end()};
  input_.insert(input_.end(), samples.begin(), samples.end());
  return produce_available();
}

std::vector<std::int16_t> StreamingLinearResampler::produce_available() {
  std::vector<std::int16_t> out;
  if (input_.size() < 2) return out;
  out.reserve(static_cast<std::size_t>((input_.size() * to_rate_ - position_) / from_rate_ + 1));
  while (position_ / to_rate_ + 1 < input_.size()) {
    const auto i = static_cast<std::size_t>(position_ / to_rate_);
    const double x0 = input_[i];
    const double x1 = input_[i + 1];
    const double t = static_cast<double>(position_ % to_rate_) / static_cast<double>(to_rate_);
    const double y = std::round(t * (x1 - x0) + x0);
    out.push_back(static_cast<std::int16_t>(std::clamp(y, -32768.0, 32767.0)));
    position_ += from_rate_;
  }
  if (position_ >= to_rate_) {
    const auto c = std::min<std::uint64_t>(input_.size(), position_ / to_rate_);
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(c));
    position_ -= c * to_rate_;
  }
  return out;
}

std::vector<std::int16_t> StreamingLinearResampler::flush() {
  if (passthrough_ || input_.empty()) return {};
  input_.push_back(input_.back());
  auto out = produce_available();
  input_.clear();
  position_ = 0;
  return out;
}

// --- headers ---

std::vector<std::uint8_t> opus_head(std::uint8_t channels, std::uint16_t pre_skip, std::uint32_t input_rate) {
  return audio::opus_id_header(channels, pre_skip, input_rate);
}

std::vector<std::uint8_t> opus_tags() { return audio::opus_comment_header(kVendor); }

// --- PCM files ---

Result<std::optional<PcmFileReader>> PcmFileReader::open(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::optional<PcmFileReader>();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::unexpected(fmt::format("Failed to open PCM file {}: {}", path.string(), sys_error(errno)));
  return std::optional<PcmFileReader>(PcmFileReader(fd));
}

PcmFileReader::PcmFileReader(PcmFileReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), carried_(other.carried_), bytes_(std::move(other.bytes_)) {}

PcmFileReader& PcmFileReader::operator=(PcmFileReader&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    carried_ = other.carried_;
    bytes_ = std::move(other.bytes_);
  }
  return *this;
}

PcmFileReader::~PcmFileReader() {
  if (fd_ >= 0) ::close(fd_);
}

Result<bool> PcmFileReader::read_chunk(std::vector<std::int16_t>& out) {
  out.clear();
  bytes_.resize(kReadChunk);
  ssize_t n;
  do n = ::read(fd_, bytes_.data(), bytes_.size());
  while (n < 0 && errno == EINTR);
  if (n < 0) return std::unexpected(fmt::format("Failed to read meeting PCM: {}", sys_error(errno)));
  if (n == 0) return false;
  std::size_t at = 0;
  const auto size = static_cast<std::size_t>(n);
  out.reserve(size / 2 + 1);
  if (carried_) {
    out.push_back(static_cast<std::int16_t>(*carried_ | (bytes_[0] << 8)));
    carried_.reset();
    at = 1;
  }
  for (; at + 1 < size; at += 2) out.push_back(static_cast<std::int16_t>(bytes_[at] | (bytes_[at + 1] << 8)));
  if (at < size) carried_ = bytes_[at];
  return true;
}

// --- mono writer ---

Result<std::uint64_t> write_ogg_opus_from_pcm_file(const std::filesystem::path& pcm_path,
                                                   std::uint32_t sample_rate,
                                                   const std::filesystem::path& output_path) {
  constexpr std::size_t kFrame = 320;
  Encoder encoder;
  TRY(make_encoder(
      encoder, kMonoRate, 1, OPUS_APPLICATION_VOIP, kMonoBitrate, std::nullopt,
      {"Failed to create meeting Opus encoder: {}", "Failed to configure meeting Opus encoder: {}"}));
  std::uint64_t pre_skip = 0;
  if (auto l = lookahead(encoder.enc); l && *l <= 21845) pre_skip = *l * 48000 / kMonoRate;

  Fd out(TRY(create_output(output_path, "Failed to create Opus file: {}")));
  audio::OggPageWriter ogg(out.get(), kOggSerial);
  TRY(write_headers(ogg, 1, static_cast<std::uint16_t>(pre_skip), sample_rate,
                    "Failed to write meeting Opus header: {}", "Failed to write meeting Opus tags: {}"));
  auto resampler = TRY(StreamingLinearResampler::create(sample_rate, kMonoRate));

  PacketStream packets(encoder.enc, ogg, 4000,
                       {"Failed to encode meeting Opus frame: {}", "Failed to write meeting Opus packet: {}",
                        "Failed to finalize meeting Opus stream: {}"});
  std::vector<std::int16_t> pending;
  pending.reserve(2 * kFrame);
  std::uint64_t source_count = 0;
  std::uint64_t resampled_count = 0;
  auto take = [&](std::vector<std::int16_t> resampled) -> Result<> {
    resampled_count += resampled.size();
    pending.insert(pending.end(), resampled.begin(), resampled.end());
    std::size_t at = 0;
    for (; pending.size() - at >= kFrame; at += kFrame)
      TRY(packets.encode(std::span(pending).subspan(at, kFrame), kFrame));
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
    return {};
  };

  if (auto reader = TRY(PcmFileReader::open(pcm_path))) {
    std::vector<std::int16_t> chunk;
    while (TRY(reader->read_chunk(chunk))) {
      source_count = saturating_add(source_count, chunk.size());
      TRY(take(resampler.push(chunk)));
    }
    if (reader->carrying())
      log::warn(kLogTarget, "[meeting-actor] Ignoring trailing odd byte in PCM file {}", pcm_path.string());
  }

  TRY(take(resampler.flush()));
  // The encoder's lookahead at 16 kHz, so the last real samples leave the encoder.
  std::vector<std::int16_t> tail(static_cast<std::size_t>(pre_skip / 3), 0);
  pending.insert(pending.end(), tail.begin(), tail.end());
  TRY(take({}));
  if (!pending.empty()) {
    pending.resize(kFrame, 0);
    TRY(packets.encode(pending, kFrame));
  }
  TRY(packets.finish(saturating_add(resampled_count * 3, pre_skip)));
  return source_count;
}

// --- stereo writer ---

std::pair<std::uint64_t, std::uint64_t> resolve_stereo_head_pad(
    std::optional<std::chrono::steady_clock::time_point> mic_epoch,
    std::optional<std::chrono::steady_clock::time_point> system_epoch) {
  if (!mic_epoch || !system_epoch) return {0, 0};
  const auto skew = *system_epoch >= *mic_epoch ? *system_epoch - *mic_epoch : *mic_epoch - *system_epoch;
  if (skew == std::chrono::steady_clock::duration::zero()) return {0, 0};
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(skew).count();
  if (skew > kMaxHeadPadSkew) {
    log::warn(
        kLogTarget,
        "[meeting-actor] Stereo capture-epoch skew {}µs exceeds {}ms cap; skipping head padding (likely "
        "bogus epoch)",
        micros, kMaxHeadPadSkew.count());
    return {0, 0};
  }
  const auto pad = static_cast<std::uint64_t>(micros) * 48000 / 1000000;
  if (*system_epoch >= *mic_epoch) return {0, pad};
  return {pad, 0};
}

Result<StereoTrackReader> StereoTrackReader::open_with_head_pad(const std::filesystem::path& path,
                                                                std::uint32_t sample_rate,
                                                                std::uint64_t head_pad) {
  auto file = TRY(PcmFileReader::open(path));
  auto resampler = TRY(StreamingLinearResampler::create(sample_rate, kStereoRate));
  return StereoTrackReader(std::move(resampler), std::move(file), head_pad);
}

Result<std::optional<std::int16_t>> StereoTrackReader::next_sample() {
  std::int16_t s = 0;
  if (TRY(read(std::span(&s, 1))) == 0) return std::optional<std::int16_t>();
  return std::optional<std::int16_t>(s);
}

Result<std::size_t> StereoTrackReader::read(std::span<std::int16_t> out) {
  std::size_t n = 0;
  const auto pad = static_cast<std::size_t>(std::min<std::uint64_t>(head_pad_, out.size()));
  std::fill_n(out.begin(), pad, std::int16_t{0});
  head_pad_ -= pad;
  n = pad;
  while (n < out.size()) {
    if (queued_ < queue_.size()) {
      const auto take = std::min(out.size() - n, queue_.size() - queued_);
      std::copy_n(queue_.begin() + static_cast<std::ptrdiff_t>(queued_), take,
                  out.begin() + static_cast<std::ptrdiff_t>(n));
      queued_ += take;
      n += take;
      continue;
    }
    queue_.clear();
    queued_ = 0;
    if (file_) {
      if (TRY(file_->read_chunk(chunk_))) {
        queue_ = resampler_.push(chunk_);
        continue;
      }
      file_.reset();  // a carried byte is dropped with the file
    }
    if (flushed_) break;
    queue_ = resampler_.flush();
    flushed_ = true;
  }
  return n;
}

Result<std::uint64_t> write_stereo_ogg_opus_from_pcm_files(
    const std::filesystem::path& mic_path, std::uint32_t mic_rate, const std::filesystem::path& system_path,
    std::uint32_t system_rate, std::uint64_t mic_head_pad, std::uint64_t system_head_pad,
    const std::filesystem::path& output_path) {
  constexpr std::size_t kFrame = 960;
  Encoder encoder;
  TRY(make_encoder(
      encoder, kStereoRate, 2, OPUS_APPLICATION_AUDIO, kStereoBitrate, kStereoComplexity,
      {"Failed to create stereo Opus encoder: {}", "Failed to configure stereo Opus encoder: {}"}));
  std::uint64_t pre_skip = 0;
  if (auto l = lookahead(encoder.enc); l && *l < 65536) pre_skip = *l;

  Fd out(TRY(create_output(output_path, "Failed to create stereo Opus file: {}")));
  audio::OggPageWriter ogg(out.get(), kOggSerial);
  TRY(write_headers(ogg, 2, static_cast<std::uint16_t>(pre_skip), kStereoRate,
                    "Failed to write stereo Opus header: {}", "Failed to write stereo Opus tags: {}"));
  auto mic = TRY(StereoTrackReader::open_with_head_pad(mic_path, mic_rate, mic_head_pad));
  auto system = TRY(StereoTrackReader::open_with_head_pad(system_path, system_rate, system_head_pad));

  PacketStream packets(encoder.enc, ogg, 8000,
                       {"Failed to encode stereo Opus frame: {}", "Failed to write stereo Opus packet: {}",
                        "Failed to finalize stereo Opus stream: {}"});
  std::vector<std::int16_t> frame(2 * kFrame, 0);
  std::vector<std::int16_t> left(kFrame), right(kFrame);
  std::uint64_t frames = 0;
  std::uint64_t samples = 0;
  for (;;) {
    // A track that has ended is silent beside the other.
    const auto from_mic = TRY(mic.read(left));
    const auto from_system = TRY(system.read(right));
    std::fill(left.begin() + static_cast<std::ptrdiff_t>(from_mic), left.end(), std::int16_t{0});
    std::fill(right.begin() + static_cast<std::ptrdiff_t>(from_system), right.end(), std::int16_t{0});
    for (std::size_t k = 0; k < kFrame; ++k) {
      frame[2 * k] = left[k];
      frame[2 * k + 1] = right[k];
    }
    const std::size_t i = std::max(from_mic, from_system);
    if (i == kFrame) {
      TRY(packets.encode(frame, kFrame));
      ++frames;
      samples += kFrame;
      continue;
    }
    std::fill(frame.begin() + static_cast<std::ptrdiff_t>(2 * i), frame.end(), 0);
    if (i > 0) {
      ++frames;
      samples += i;
    }
    if (i + pre_skip > 0) {
      TRY(packets.encode(frame, kFrame));
      std::fill(frame.begin(), frame.end(), 0);
      // Enough silence after the last real sample for the encoder's lookahead to leave it.
      for (std::uint64_t silent = kFrame - i; silent < pre_skip; silent += kFrame)
        TRY(packets.encode(frame, kFrame));
    }
    TRY(packets.finish(saturating_add(samples, pre_skip)));
    return frames;
  }
}

}  // namespace zarn::meeting_audio
