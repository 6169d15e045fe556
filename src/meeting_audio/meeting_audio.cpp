/*
 * Turns 16-bit mono PCM into Ogg Opus files, with one track as mono or two tracks as the left and
 * right of a stereo stream. Samples are resampled, gathered into fixed frames, encoded and handed
 * to a packet stream that stays one packet behind, so that the last one can close the file. A
 * writer must therefore be finished after its last push, or the held packet and the end-of-stream
 * mark are never written. The file functions at the end of each part drive the same streams from
 * raw PCM files in chunks.
 */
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

constexpr std::size_t kReadChunk = kPcmReadChunk;
// Ogg Opus counts granule positions at 48 kHz whatever rate the encoder runs at. Both writers use
// 20 ms frames, so each packet advances the position by 960: the mono writer's 320 samples at 16
// kHz count three times.
constexpr std::uint64_t kFrame48 = 960;

std::string sys_error(int err) { return std::strerror(err); }

// Compares against the maximum less b, because a + b itself could already have wrapped.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

// Owns one descriptor and closes it once, which is why it cannot be copied. The page writer is
// given only the number, so this object has to stay alive while pages are written.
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
  // These go through fmt::runtime and are not checked when compiled: a text asking for a second
  // argument would throw only when its step fails.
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

  // Writes the previous packet and holds the new one. The first call writes nothing; the second
  // writes packet one at granule 960, the third writes packet two at 1920. `frame_size` counts
  // samples per channel, so a stereo `frame` holds twice as many values.
  Result<> encode(std::span<const std::int16_t> frame, int frame_size) {
    const auto n = opus_encode(encoder_, frame.data(), frame_size, buffer_.data(),
                               static_cast<opus_int32>(buffer_.size()));
    if (n < 0) return std::unexpected(fmt::format(fmt::runtime(texts_.encode), opus_strerror(n)));
    if (have_held_) {
      granule_ = saturating_add(granule_, kFrame48);
      if (auto r = ogg_.write_packet(held_, granule_, audio::PacketEnd::Normal); !r)
        return std::unexpected(fmt::format(fmt::runtime(texts_.write), r.error()));
    }
    // Copied out because `buffer_` is overwritten by the next encode.
    held_.assign(buffer_.begin(), buffer_.begin() + n);
    have_held_ = true;
    return {};
  }

  // Nothing ever encoded: no end-of-stream page.
  Result<> finish(std::uint64_t final_granule) {
    if (!have_held_) return {};
    // The caller's granule replaces the running count here. It may lie short of a full frame's
    // end, which tells a decoder how much padding to drop from the last packet.
    if (auto r = ogg_.write_packet(held_, final_granule, audio::PacketEnd::EndOfStream); !r)
      return std::unexpected(fmt::format(fmt::runtime(texts_.finalize), r.error()));
    have_held_ = false;
    return {};
  }

 private:
  // Borrowed, like the page writer below: both must outlive this object and keep their addresses.
  OpusEncoder* encoder_;
  audio::OggPageWriter& ogg_;
  std::vector<std::uint8_t> buffer_;
  std::vector<std::uint8_t> held_;
  bool have_held_ = false;
  std::uint64_t granule_ = 0;
  StepTexts texts_;
};

// Destroys the encoder with its owner. It must not be copied, since the copy would destroy the
// same encoder again.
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
  // Ogg Opus wants the identification header alone on the first page and audio to begin on a fresh
  // page after the tags, so each header ends its page. Both carry granule position 0.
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
  // Both rates are used as divisors later, so zero is turned away here.
  if (from_rate == 0 || to_rate == 0)
    return std::unexpected(
        fmt::format("Invalid sample rates for meeting resampler: from={} to={}", from_rate, to_rate));
  return StreamingLinearResampler(from_rate, to_rate);
}

// In passthrough the samples go straight out and nothing is buffered, which is why flush has
// nothing to add then. Otherwise the output may be empty until a second input sample arrives.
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
  // `position_` is measured in 1/to_rate_ parts of an input sample, so whole numbers suffice and
  // no rounding error builds up between chunks. From 24000 to 48000 with input 0, 100: position 0
  // gives 0, position 24000 gives 50, and position 48000 would need a sample after 100, so the
  // loop stops and waits for it.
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
    // When the rate goes down, the position can pass the end of the buffer, so the erase is capped
    // and the rest is carried over. From 48000 to 16000 with two samples, the position ends at
    // 48000, three samples on: two are erased and 16000 remains, which skips one sample of the
    // next push.
    const auto c = std::min<std::uint64_t>(input_.size(), position_ / to_rate_);
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(c));
    position_ -= c * to_rate_;
  }
  return out;
}

std::vector<std::int16_t> StreamingLinearResampler::flush() {
  if (passthrough_ || input_.empty()) return {};
  // The last sample has no successor to interpolate towards, so it is repeated. In the 24000 to
  // 48000 example the buffered 100 becomes 100, 100 and yields two more samples, making four from
  // the two put in.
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
  // A path that stat cannot reach gives an empty optional, which the writers treat as a track
  // without samples. A file that is found but cannot be opened is an error.
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::optional<PcmFileReader>();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::unexpected(fmt::format("Failed to open PCM file {}: {}", path.string(), sys_error(errno)));
  return std::optional<PcmFileReader>(PcmFileReader(fd));
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here. A pending half sample moves along with it.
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

// False means the end of the file, or a `max_bytes` of 0. True can come with an empty `out`, when
// a read brought a single byte that had to be carried, so callers must loop on the return value
// and not on the size of `out`.
Result<bool> PcmFileReader::read_chunk(std::vector<std::int16_t>& out, std::size_t max_bytes) {
  out.clear();
  if (max_bytes == 0) return false;
  bytes_.resize(std::min(max_bytes, kReadChunk));
  ssize_t n;
  do n = ::read(fd_, bytes_.data(), bytes_.size());
  while (n < 0 && errno == EINTR);
  if (n < 0) return std::unexpected(fmt::format("Failed to read meeting PCM: {}", sys_error(errno)));
  if (n == 0) return false;
  std::size_t at = 0;
  const auto size = static_cast<std::size_t>(n);
  out.reserve(size / 2 + 1);
  if (carried_) {
    // A read may end in the middle of a sample. Its low byte is kept and joined with the first
    // byte of the next read: 0x34 carried and 0x12 read give 0x1234. The pairs after it then start
    // at offset 1.
    out.push_back(static_cast<std::int16_t>(*carried_ | (bytes_[0] << 8)));
    carried_.reset();
    at = 1;
  }
  for (; at + 1 < size; at += 2) out.push_back(static_cast<std::int16_t>(bytes_[at] | (bytes_[at + 1] << 8)));
  if (at < size) carried_ = bytes_[at];
  return true;
}

// --- mono writer ---

namespace {
constexpr std::size_t kMonoFrame = 320;
}  // namespace

// Held on the heap so that the references the packet stream keeps to the encoder and the page
// writer survive a move of MonoOpusStream. `packets` is declared after both and so is destroyed
// before them.
struct MonoOpusStream::State {
  Encoder encoder;
  std::optional<Fd> out;
  std::optional<audio::OggPageWriter> ogg;
  std::optional<PacketStream> packets;
  std::optional<StreamingLinearResampler> resampler;
  std::uint64_t pre_skip = 0;
  std::vector<std::int16_t> pending;
  std::uint64_t source_count = 0;
  std::uint64_t resampled_count = 0;

  // Encodes every whole frame and keeps fewer than 320 samples for the next call: 700 pending
  // samples make two frames and leave 60. Only samples passed in here are counted, so silence that
  // finish() puts straight into `pending` stays out of the final granule.
  Result<> take(const std::vector<std::int16_t>& resampled) {
    resampled_count += resampled.size();
    pending.insert(pending.end(), resampled.begin(), resampled.end());
    std::size_t at = 0;
    for (; pending.size() - at >= kMonoFrame; at += kMonoFrame)
      TRY(packets->encode(std::span(pending).subspan(at, kMonoFrame), kMonoFrame));
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
    return {};
  }
};

MonoOpusStream::MonoOpusStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
MonoOpusStream::MonoOpusStream(MonoOpusStream&&) noexcept = default;
MonoOpusStream& MonoOpusStream::operator=(MonoOpusStream&&) noexcept = default;
MonoOpusStream::~MonoOpusStream() = default;

Result<MonoOpusStream> MonoOpusStream::create(std::uint32_t sample_rate,
                                              const std::filesystem::path& output_path) {
  auto st = std::make_unique<State>();
  TRY(make_encoder(
      st->encoder, kMonoRate, 1, OPUS_APPLICATION_VOIP, kMonoBitrate, std::nullopt,
      {"Failed to create meeting Opus encoder: {}", "Failed to configure meeting Opus encoder: {}"}));
  // The lookahead is in 16 kHz samples and the header wants 48 kHz ones. 21845 is the largest
  // value whose triple, 65535, fits the header's 16-bit field; beyond it, or when the query fails,
  // the pre-skip stays 0.
  if (auto l = lookahead(st->encoder.enc); l && *l <= 21845) st->pre_skip = *l * 48000 / kMonoRate;
  // Opened only once the encoder exists, so a failure to set up the encoder does not truncate a
  // file already at that path.
  st->out.emplace(TRY(create_output(output_path, "Failed to create Opus file: {}")));
  st->ogg.emplace(st->out->get(), kOggSerial);
  TRY(write_headers(*st->ogg, 1, static_cast<std::uint16_t>(st->pre_skip), sample_rate,
                    "Failed to write meeting Opus header: {}", "Failed to write meeting Opus tags: {}"));
  st->resampler.emplace(TRY(StreamingLinearResampler::create(sample_rate, kMonoRate)));
  st->packets.emplace(
      st->encoder.enc, *st->ogg, 4000,
      StepTexts{"Failed to encode meeting Opus frame: {}", "Failed to write meeting Opus packet: {}",
                "Failed to finalize meeting Opus stream: {}"});
  st->pending.reserve(2 * kMonoFrame);
  return MonoOpusStream(std::move(st));
}

// Counts the samples at their original rate, before resampling; this is the number finish()
// returns.
Result<> MonoOpusStream::push(std::span<const std::int16_t> samples) {
  state_->source_count = saturating_add(state_->source_count, samples.size());
  return state_->take(state_->resampler->push(samples));
}

std::uint64_t MonoOpusStream::source_samples() const { return state_->source_count; }

Result<std::uint64_t> MonoOpusStream::finish() {
  State& st = *state_;
  // The resampler's tail has to come before the silence, or real samples would follow the padding.
  TRY(st.take(st.resampler->flush()));
  // The encoder's lookahead at 16 kHz, so the last real samples leave the encoder.
  st.pending.insert(st.pending.end(), static_cast<std::size_t>(st.pre_skip / 3), std::int16_t{0});
  // Passing nothing encodes the frames the silence has completed without raising the sample count.
  TRY(st.take({}));
  if (!st.pending.empty()) {
    st.pending.resize(kMonoFrame, 0);
    TRY(st.packets->encode(st.pending, kMonoFrame));
    st.pending.clear();
  }
  // With 1000 resampled samples and a pre-skip of 312, 40 samples are left after three frames; 104
  // zeros make 144, padded to 320 for a fourth packet. The packets span 3840 but the final granule
  // is 3000 + 312 = 3312, so a decoder drops the last 528.
  TRY(st.packets->finish(saturating_add(st.resampled_count * 3, st.pre_skip)));
  return st.source_count;
}

// A missing PCM file is not an error: the output then has its headers and at most the lookahead's
// silence, and the result is 0.
Result<std::uint64_t> write_ogg_opus_from_pcm_file(const std::filesystem::path& pcm_path,
                                                   std::uint32_t sample_rate,
                                                   const std::filesystem::path& output_path) {
  auto stream = TRY(MonoOpusStream::create(sample_rate, output_path));
  if (auto reader = TRY(PcmFileReader::open(pcm_path))) {
    std::vector<std::int16_t> chunk;
    while (TRY(reader->read_chunk(chunk))) TRY(stream.push(chunk));
    if (reader->carrying())
      log::warn(kLogTarget, "[meeting-actor] Ignoring trailing odd byte in PCM file {}", pcm_path.string());
  }
  return stream.finish();
}

// --- stereo writer ---

std::pair<std::uint64_t, std::uint64_t> resolve_stereo_head_pad(
    std::optional<std::chrono::steady_clock::time_point> mic_epoch,
    std::optional<std::chrono::steady_clock::time_point> system_epoch) {
  // The pair is the silence for mic and system, in 48 kHz samples. The track that started later
  // gets it, so that both line up: a system track starting 250 ms after the mic gives {0, 12000},
  // provided the cap allows that skew. Without both epochs there is nothing to compare and neither
  // is padded.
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
  // Without a file the reader still delivers its head pad and then ends.
  auto file = TRY(PcmFileReader::open(path));
  auto resampler = TRY(StreamingLinearResampler::create(sample_rate, kStereoRate));
  return StereoTrackReader(std::move(resampler), std::move(file), head_pad);
}

Result<std::optional<std::int16_t>> StereoTrackReader::next_sample() {
  std::int16_t s = 0;
  if (TRY(read(std::span(&s, 1))) == 0) return std::optional<std::int16_t>();
  return std::optional<std::int16_t>(s);
}

// Delivers the head pad, then the file's resampled samples, then the resampler's tail. It returns
// fewer than asked for only when all three are used up, so a short count marks the end.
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
        // The new queue can be empty when the resampler is still waiting for a neighbour sample,
        // so the loop goes round again instead of taking that for the end.
        queue_ = resampler_.push(chunk_);
        continue;
      }
      file_.reset();  // a carried byte is dropped with the file
    }
    // Tested before the flush, so the tail is queued once and handed out on the next rounds, and
    // only an empty queue after that ends the read.
    if (flushed_) break;
    queue_ = resampler_.flush();
    flushed_ = true;
  }
  return n;
}

namespace {

// One channel of the stereo stream: its head pad, then its resampled samples in order.
struct StereoChannel {
  StreamingLinearResampler resampler;
  std::uint64_t head_pad;
  std::vector<std::int16_t> queue;  // from `at` on
  std::size_t at = 0;
  bool ended = false;

  // Counts the pad as if it were queued samples, so a padded channel can fill frames before its
  // first real sample arrives.
  std::uint64_t waiting() const { return head_pad + (queue.size() - at); }
  void append(const std::vector<std::int16_t>& samples) {
    if (at > 0 && at == queue.size()) {
      queue.clear();
      at = 0;
    }
    queue.insert(queue.end(), samples.begin(), samples.end());
  }
  // Up to `out.size()` samples; fewer only when the channel has run dry.
  std::size_t take(std::span<std::int16_t> out) {
    const auto pad = static_cast<std::size_t>(std::min<std::uint64_t>(head_pad, out.size()));
    std::fill_n(out.begin(), pad, std::int16_t{0});
    head_pad -= pad;
    const auto n = std::min(out.size() - pad, queue.size() - at);
    std::copy_n(queue.begin() + static_cast<std::ptrdiff_t>(at), n,
                out.begin() + static_cast<std::ptrdiff_t>(pad));
    // Used samples stay in front of `at` until the queue is empty, which spares moving the rest
    // down after every frame.
    at += n;
    if (at == queue.size()) {
      queue.clear();
      at = 0;
    }
    return pad + n;
  }
};

}  // namespace

struct StereoOpusStream::State {
  // Samples per channel; the interleaved `frame` is twice as long.
  static constexpr std::size_t kFrame = 960;
  Encoder encoder;
  std::optional<Fd> out;
  std::optional<audio::OggPageWriter> ogg;
  std::optional<PacketStream> packets;
  std::optional<StereoChannel> mic;
  std::optional<StereoChannel> system;
  std::uint64_t pre_skip = 0;
  std::vector<std::int16_t> frame = std::vector<std::int16_t>(2 * kFrame, 0);
  std::vector<std::int16_t> left = std::vector<std::int16_t>(kFrame);
  std::vector<std::int16_t> right = std::vector<std::int16_t>(kFrame);
  std::uint64_t frames = 0;
  std::uint64_t samples = 0;
  bool finished = false;

  StereoChannel& channel(Track track) { return track == Track::Mic ? *mic : *system; }

  // Encodes every frame both channels can fill; at the end of both, the last frame and the
  // silence that lets the encoder's lookahead out.
  Result<> drain() {
    // An ended channel is always ready, so the other can go on alone. While both are live, one
    // that falls behind holds back encoding and the other's samples pile up in its queue.
    const auto ready = [](const StereoChannel& c) { return c.ended || c.waiting() >= kFrame; };
    while (!finished && ready(*mic) && ready(*system)) {
      // A channel that has ended is silent beside the other.
      const auto from_mic = mic->take(left);
      const auto from_system = system->take(right);
      std::fill(left.begin() + static_cast<std::ptrdiff_t>(from_mic), left.end(), std::int16_t{0});
      std::fill(right.begin() + static_cast<std::ptrdiff_t>(from_system), right.end(), std::int16_t{0});
      for (std::size_t k = 0; k < kFrame; ++k) {
        frame[2 * k] = left[k];
        frame[2 * k + 1] = right[k];
      }
      const std::size_t i = std::max(from_mic, from_system);
      // A live channel had a full frame waiting, so a count below 960 from both means that both
      // have ended and run dry. If only one is short, the frame is still full: 960 from the mic
      // and 100 from the system give 960.
      if (i == kFrame) {
        TRY(packets->encode(frame, kFrame));
        // Counts frames that hold track samples, the head pad included. The silent ones encoded
        // below for the lookahead are left out of the number finish() returns.
        ++frames;
        samples += kFrame;
        continue;
      }
      finished = true;
      std::fill(frame.begin() + static_cast<std::ptrdiff_t>(2 * i), frame.end(), 0);
      if (i > 0) {
        ++frames;
        samples += i;
      }
      // With i = 900 and a pre-skip of 312, the last frame ends in only 60 silent samples, so one
      // silent frame more is encoded, making 1020. With i = 0 and no pre-skip there is nothing to
      // add, and the packet already held becomes the last.
      if (i + pre_skip > 0) {
        TRY(packets->encode(frame, kFrame));
        // Cleared so that the extra frames do not repeat the last real samples.
        std::fill(frame.begin(), frame.end(), 0);
        // Enough silence after the last real sample for the encoder's lookahead to leave it.
        for (std::uint64_t silent = kFrame - i; silent < pre_skip; silent += kFrame)
          TRY(packets->encode(frame, kFrame));
      }
      TRY(packets->finish(saturating_add(samples, pre_skip)));
    }
    return {};
  }
};

StereoOpusStream::StereoOpusStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
StereoOpusStream::StereoOpusStream(StereoOpusStream&&) noexcept = default;
StereoOpusStream& StereoOpusStream::operator=(StereoOpusStream&&) noexcept = default;
StereoOpusStream::~StereoOpusStream() = default;

Result<StereoOpusStream> StereoOpusStream::create(std::uint32_t mic_rate, std::uint32_t system_rate,
                                                  std::uint64_t mic_head_pad, std::uint64_t system_head_pad,
                                                  const std::filesystem::path& output_path) {
  auto st = std::make_unique<State>();
  TRY(make_encoder(
      st->encoder, kStereoRate, 2, OPUS_APPLICATION_AUDIO, kStereoBitrate, kStereoComplexity,
      {"Failed to create stereo Opus encoder: {}", "Failed to configure stereo Opus encoder: {}"}));
  // The encoder already runs at the granule rate, so the lookahead is used unscaled; it only has
  // to fit the header's 16 bits.
  if (auto l = lookahead(st->encoder.enc); l && *l < 65536) st->pre_skip = *l;
  st->out.emplace(TRY(create_output(output_path, "Failed to create stereo Opus file: {}")));
  st->ogg.emplace(st->out->get(), kOggSerial);
  TRY(write_headers(*st->ogg, 2, static_cast<std::uint16_t>(st->pre_skip), kStereoRate,
                    "Failed to write stereo Opus header: {}", "Failed to write stereo Opus tags: {}"));
  // Each track has its own resampler, so the two may arrive at different rates.
  st->mic.emplace(StereoChannel{TRY(StreamingLinearResampler::create(mic_rate, kStereoRate)), mic_head_pad});
  st->system.emplace(
      StereoChannel{TRY(StreamingLinearResampler::create(system_rate, kStereoRate)), system_head_pad});
  st->packets.emplace(
      st->encoder.enc, *st->ogg, 8000,
      StepTexts{"Failed to encode stereo Opus frame: {}", "Failed to write stereo Opus packet: {}",
                "Failed to finalize stereo Opus stream: {}"});
  return StereoOpusStream(std::move(st));
}

Result<> StereoOpusStream::push(Track track, std::span<const std::int16_t> samples) {
  auto& c = state_->channel(track);
  // Samples pushed after the track has ended are dropped without an error, as its resampler has
  // already been flushed.
  if (c.ended) return {};
  c.append(c.resampler.push(samples));
  return state_->drain();
}

Result<> StereoOpusStream::end(Track track) {
  auto& c = state_->channel(track);
  // Ending a track twice does nothing, which lets finish() end both whether or not the caller
  // already has.
  if (c.ended) return {};
  c.append(c.resampler.flush());
  c.ended = true;
  return state_->drain();
}

std::uint64_t StereoOpusStream::waiting(Track track) const { return state_->channel(track).waiting(); }

// The first end can leave samples waiting for the other track; the second makes both ready, and
// its drain writes the last packet.
Result<std::uint64_t> StereoOpusStream::finish() {
  TRY(end(Track::Mic));
  TRY(end(Track::System));
  return state_->frames;
}

Result<std::uint64_t> write_stereo_ogg_opus_from_pcm_files(
    const std::filesystem::path& mic_path, std::uint32_t mic_rate, const std::filesystem::path& system_path,
    std::uint32_t system_rate, std::uint64_t mic_head_pad, std::uint64_t system_head_pad,
    const std::filesystem::path& output_path) {
  using Track = StereoOpusStream::Track;
  auto stream =
      TRY(StereoOpusStream::create(mic_rate, system_rate, mic_head_pad, system_head_pad, output_path));
  std::optional<PcmFileReader> files[2] = {TRY(PcmFileReader::open(mic_path)),
                                           TRY(PcmFileReader::open(system_path))};
  bool ended[2] = {false, false};
  std::vector<std::int16_t> chunk;
  // The channel with less waiting reads next, so neither gets ahead by more than a chunk.
  while (!ended[0] || !ended[1]) {
    // The head pad counts as waiting, so with a system pad of 12000 the mic is read first, and a
    // tie goes to the mic. Once one track has ended, only the other is read.
    const int k = ended[0]   ? 1
                  : ended[1] ? 0
                             : (stream.waiting(Track::Mic) <= stream.waiting(Track::System) ? 0 : 1);
    const Track track = k == 0 ? Track::Mic : Track::System;
    if (files[k] && TRY(files[k]->read_chunk(chunk))) {
      TRY(stream.push(track, chunk));
      continue;
    }
    files[k].reset();  // a carried byte is dropped with the file
    ended[k] = true;
    // A missing file arrives here on its first turn, so its channel is silent beyond its pad.
    TRY(stream.end(track));
  }
  // Both tracks have ended by now, so this only returns the frame count.
  return stream.finish();
}

}  // namespace zarn::meeting_audio
