/*
 * Turns WAV or Ogg Opus audio into mono 16-bit samples, resamples them to a stream profile's rate
 * and packs them into equal frames, each behind a 4-byte length. One path works on a buffer in
 * memory and returns the finished body as one string. The other replays a file piece by piece: the
 * source is opened, read until it returns an empty chunk, and its frames go through a bounded
 * channel to a receiver that may run on another thread. Both share the header parsers, the packet
 * reader and the frame encoder, and both fill up the last frame with silence.
 */
#include "transcription/audio.hpp"

#include <fmt/format.h>
#include <ogg/ogg.h>
#include <opus/opus.h>

#include <cerrno>
#include <cstring>
#include <spanstream>

#include "base/fs/fs.hpp"
#include "base/result/result.hpp"

namespace zarn::transcription {
namespace {

constexpr std::size_t kReadBuffer = 8192;
constexpr int kMaxPacketFrames = 5760;  // 120 ms at 48 kHz
constexpr std::size_t kMaxOpusPacket = 4000;
constexpr std::int32_t kStreamBitrate = 24000;

std::string opus_error(std::string_view function, int code) {
  return fmt::format("{} failed: {} ({})", function, code, opus_strerror(code));
}

// Assembled byte by byte, so the result depends neither on the host's byte order nor on the
// alignment of `p`.
std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}

Result<void> read_exact(std::istream& in, std::uint8_t* out, std::size_t n, std::string_view what) {
  in.read(reinterpret_cast<char*>(out), std::streamsize(n));
  // A short read is an error even when some bytes arrived, so on success the whole of `out` is
  // filled.
  if (std::size_t(in.gcount()) != n)
    return std::unexpected(fmt::format("unexpected end of file in {}", what));
  return {};
}

std::int16_t clamp_i16(std::int64_t v) { return std::int16_t(std::clamp<std::int64_t>(v, -32768, 32767)); }

// Decoded samples of a packet into `out`, interleaved.
Result<int> decode_packet(OpusDecoder* dec, std::span<const std::uint8_t> packet, int channels,
                          std::vector<opus_int16>& out) {
  // Sized for the longest packet before decoding, 11520 values in stereo. The buffer keeps that
  // size afterwards, so just the first n * channels values belong to this packet.
  out.resize(std::size_t(channels) * kMaxPacketFrames);
  // The return value counts samples per channel, or is a negative error code. The final 0 turns
  // off decoding of in-band error correction data.
  int n = opus_decode(dec, packet.data(), opus_int32(packet.size()), out.data(), kMaxPacketFrames, 0);
  if (n < 0) return std::unexpected(opus_error("opus_decode", n));
  return n;
}

struct DecoderDeleter {
  void operator()(OpusDecoder* d) const { opus_decoder_destroy(d); }
};
using DecoderPtr = std::unique_ptr<OpusDecoder, DecoderDeleter>;

Result<DecoderPtr> make_decoder(int channels) {
  int err = OPUS_OK;
  // Opus can decode to 48000 Hz whatever rate the recording was made at, which is why the callers
  // use that figure as the source rate.
  DecoderPtr dec(opus_decoder_create(48000, channels, &err));
  if (err != OPUS_OK) return std::unexpected(opus_error("opus_decoder_create", err));
  return dec;
}

}  // namespace

// Ogg pages to packets of the first logical stream, through a fixed read buffer.
class OggPacketReader {
 public:
  explicit OggPacketReader(std::istream& in) : in_(in) {
    ogg_sync_init(&sync_);
    // Serial number 0 is provisional; the first page read replaces it.
    ogg_stream_init(&stream_, 0);
  }
  ~OggPacketReader() {
    ogg_stream_clear(&stream_);
    ogg_sync_clear(&sync_);
  }
  // A copy would share libogg's heap buffers, and both destructors would free them.
  OggPacketReader(const OggPacketReader&) = delete;
  OggPacketReader& operator=(const OggPacketReader&) = delete;

  // The next packet; none at the end of the stream.
  Result<std::optional<std::vector<std::uint8_t>>> next() {
    while (true) {
      // Each round tries the cheapest source first: a packet from pages already taken in, then a
      // page from bytes already read, and more bytes from the stream last.
      if (started_) {
        ogg_packet packet;
        int r = ogg_stream_packetout(&stream_, &packet);
        // The bytes are copied because the packet points into libogg's own storage, which later
        // calls may overwrite.
        if (r == 1)
          return std::optional(std::vector<std::uint8_t>(packet.packet, packet.packet + packet.bytes));
        if (r < 0) return std::unexpected(std::string("Ogg stream has a gap (missing or corrupt page)"));
      }
      ogg_page page;
      int p = ogg_sync_pageout(&sync_, &page);
      if (p == 1) {
        if (!started_) {
          // Whichever stream owns the first page is the one followed until a rewind.
          ogg_stream_reset_serialno(&stream_, ogg_page_serialno(&page));
          started_ = true;
        }
        if (ogg_page_serialno(&page) != stream_.serialno) continue;  // other logical streams
        if (ogg_stream_pagein(&stream_, &page) != 0) return std::unexpected(std::string("invalid Ogg page"));
        continue;
      }
      if (p < 0) return std::unexpected(std::string("invalid Ogg data (lost page sync)"));
      if (eof_) {
        // Bytes left over after the last whole page mean that the file was cut off inside a page,
        // which is reported instead of passing for a normal end.
        if (sync_.fill > sync_.returned)
          return std::unexpected(std::string("truncated Ogg page at end of file"));
        return std::optional<std::vector<std::uint8_t>>{};
      }
      char* buf = ogg_sync_buffer(&sync_, long(kReadBuffer));
      in_.read(buf, std::streamsize(kReadBuffer));
      auto got = in_.gcount();
      // Reaching the end also sets the stream's fail bit, so bad() is tested here: it singles out
      // real read errors.
      if (in_.bad()) return std::unexpected(fs::os_error_text(errno));
      ogg_sync_wrote(&sync_, long(got));
      // The flag is set while fresh bytes may still be waiting. The loop goes round again and
      // drains their pages and packets before the flag ends the reading.
      if (got == 0 || in_.eof()) eof_ = true;
    }
  }

  Result<void> rewind() {
    // The flags left by reading to the end must be cleared first, or the seek would fail.
    in_.clear();
    in_.seekg(0);
    if (!in_) return std::unexpected(fs::os_error_text(errno));
    // Drops buffered bytes and half-built packets from the earlier position. The next call then
    // starts again at the header packets.
    ogg_sync_reset(&sync_);
    ogg_stream_reset(&stream_);
    started_ = false;
    eof_ = false;
    return {};
  }

 private:
  std::istream& in_;
  ogg_sync_state sync_;
  ogg_stream_state stream_;
  bool started_ = false;
  bool eof_ = false;
};

std::string_view codec_name(StreamCodec codec) { return codec == StreamCodec::Opus ? "opus" : "pcm_s16le"; }

std::size_t StreamProfile::frame_size() const {
  // At 16000 Hz and 20 ms this is 320 samples. The minimum of 1 matters to the loops that advance
  // by this size, which would otherwise stand still.
  return std::max<std::size_t>(1, std::size_t(sample_rate) * frame_ms / 1000);
}

bool looks_like_wav(std::span<const std::uint8_t> b) {
  // Bytes 4 to 7 hold the RIFF size and are not compared.
  return b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WAVE", 4) == 0;
}
bool looks_like_ogg(std::span<const std::uint8_t> b) {
  return b.size() >= 4 && std::memcmp(b.data(), "OggS", 4) == 0;
}

// Walks the chunks until "data" and leaves the stream at the first sample, so the callers can read
// samples straight away. Chunks after the sample data are not looked at.
Result<WavHeader> read_wav_header(std::istream& in) {
  std::uint8_t riff[12];
  TRY(read_exact(in, riff, 12, "RIFF header"));
  if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
    return std::unexpected(std::string("no RIFF/WAVE tag found"));
  std::optional<WavHeader> header;
  while (true) {
    std::uint8_t chunk[8];
    TRY(read_exact(in, chunk, 8, "chunk header"));
    const std::uint32_t size = le32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      // The upper limit is tested before the allocation, so a false size cannot ask for a huge
      // buffer. 16 bytes is the least that holds the fields read below.
      if (size < 16 || size > 1024) return std::unexpected(fmt::format("invalid fmt chunk size {}", size));
      // RIFF pads chunks of odd length to an even one, so a 17-byte chunk takes up 18 bytes in the
      // file.
      std::vector<std::uint8_t> f(size + (size & 1));
      TRY(read_exact(in, f.data(), f.size(), "fmt chunk"));
      WavHeader h;
      std::uint16_t tag = le16(f.data());
      h.channels = le16(f.data() + 2);
      h.sample_rate = le32(f.data() + 4);
      h.bits_per_sample = le16(f.data() + 14);
      // The sub-format identifier starts at byte 24, and its first two bytes are an ordinary
      // format tag. The size test makes sure that the whole extension is present.
      if (tag == 0xFFFE && size >= 40) tag = le16(f.data() + 24);  // extensible: the sub-format
      if (tag == 1)
        h.format = WavSampleFormat::Int;
      else if (tag == 3)
        h.format = WavSampleFormat::Float;
      else
        return std::unexpected(fmt::format("unsupported WAV format tag {}", tag));
      if (h.channels == 0) return std::unexpected(std::string("WAV header has no channels"));
      // Whole, non-zero bytes are required here because the sample count below divides by the
      // bytes per sample.
      if (h.bits_per_sample == 0 || h.bits_per_sample > 64 || h.bits_per_sample % 8)
        return std::unexpected(fmt::format("unsupported bits per sample {}", h.bits_per_sample));
      header = h;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!header) return std::unexpected(std::string("data chunk before fmt chunk"));
      // Counts samples over all channels, not frames: 9600 bytes at 16 bits are 4800 samples, or
      // 2400 stereo frames.
      header->total_samples = size / (header->bits_per_sample / 8u);
      return *header;
    } else {
      in.seekg(std::streamoff(size + (size & 1)), std::ios::cur);
      if (!in) return std::unexpected(std::string("unexpected end of file in chunk"));
    }
  }
}

std::vector<std::int16_t> interleaved_i16_to_mono(std::span<const std::int16_t> samples,
                                                  std::size_t channels) {
  if (channels <= 1 || samples.empty()) return {samples.begin(), samples.end()};
  std::vector<std::int16_t> out;
  out.reserve(samples.size() / channels + 1);
  for (std::size_t i = 0; i < samples.size(); i += channels) {
    // The last group may be short and is averaged over what it has. In stereo, 100, 200, 301
    // become 150 and 301.
    const std::size_t n = std::min(channels, samples.size() - i);
    // 32 bits are enough for the 16-bit channel counts used here: 65535 times 32768 is still below
    // 2^31.
    std::int32_t sum = 0;
    for (std::size_t k = 0; k < n; ++k) sum += samples[i + k];
    out.push_back(clamp_i16(sum / std::int32_t(n)));
  }
  return out;
}

Result<OpusIdent> parse_opus_ident(std::span<const std::uint8_t> p) {
  // 19 bytes is the shortest identification header. The channel count is at byte 9 and the
  // pre-skip at bytes 10 and 11, so this test covers the reads below.
  if (p.size() < 19 || std::memcmp(p.data(), "OpusHead", 8) != 0)
    return std::unexpected(std::string("Missing Opus identification header"));
  const std::uint8_t channels = p[9];
  // The decoder made from this count takes one or two channels, so other layouts are refused
  // before it is created.
  if (channels != 1 && channels != 2)
    return std::unexpected(fmt::format("Unsupported Opus channel count for realtime upload: {}", channels));
  return OpusIdent{le16(p.data() + 10), channels};
}

namespace {

Result<DecodedAudio> decode_wav(std::span<const std::uint8_t> audio) {
  std::ispanstream in(std::span<const char>(reinterpret_cast<const char*>(audio.data()), audio.size()));
  auto header = read_wav_header(in);
  if (!header) return std::unexpected("Failed to read WAV audio: " + header.error());
  if (header->format != WavSampleFormat::Int || header->bits_per_sample != 16)
    return std::unexpected(
        fmt::format("Unsupported WAV format for realtime upload (sample_format={}, bits_per_sample={})",
                    header->format == WavSampleFormat::Int ? "Int" : "Float", header->bits_per_sample));
  if (header->sample_rate == 0) return std::unexpected(std::string("Invalid WAV sample rate: 0"));
  // The header's size is a claim: only bytes that are present are ever allocated for.
  const auto at = std::uint64_t(in.tellg());
  // Compared as a number of whole 16-bit samples, so an odd trailing byte does not count. This
  // must come before the vector is sized from the header.
  const std::uint64_t present = at <= audio.size() ? audio.size() - at : 0;
  if (header->total_samples > present / 2)
    return std::unexpected(
        std::string("Failed to decode WAV samples: unexpected end of file in sample data"));
  std::vector<std::int16_t> samples(header->total_samples);
  in.read(reinterpret_cast<char*>(samples.data()), std::streamsize(samples.size() * 2));
  if (std::size_t(in.gcount()) != samples.size() * 2)
    return std::unexpected(
        std::string("Failed to decode WAV samples: unexpected end of file in sample data"));
  // Reads each value back as little-endian bytes, which changes nothing on a little-endian host
  // and swaps the bytes on a big-endian one.
  for (auto& s : samples) s = std::int16_t(le16(reinterpret_cast<const std::uint8_t*>(&s)));
  return DecodedAudio{interleaved_i16_to_mono(samples, std::max<std::size_t>(header->channels, 1)),
                      header->sample_rate};
}

Result<DecodedAudio> decode_ogg_opus_to_mono_i16(std::span<const std::uint8_t> audio) {
  std::ispanstream in(std::span<const char>(reinterpret_cast<const char*>(audio.data()), audio.size()));
  OggPacketReader reader(in);
  auto head = reader.next();
  if (!head) return std::unexpected("Failed to read Opus header: " + head.error());
  if (!*head) return std::unexpected(std::string("No Opus header found"));
  const auto ident = TRY(parse_opus_ident(**head));
  // The tags packet has to be there and is consumed, but its contents are not examined. Without
  // this step it would be passed to the decoder as audio.
  auto tags = reader.next();
  if (!tags) return std::unexpected("Failed to read Opus tags: " + tags.error());
  if (!*tags) return std::unexpected(std::string("No Opus tags found"));
  auto dec = make_decoder(ident.channels);
  if (!dec) return std::unexpected("Failed to create Opus decoder: " + dec.error());
  std::vector<std::int16_t> all;
  std::vector<opus_int16> buf;
  while (true) {
    auto packet = reader.next();
    if (!packet) return std::unexpected("Failed to read Opus packet: " + packet.error());
    if (!*packet) break;
    auto n = decode_packet(dec->get(), **packet, ident.channels, buf);
    if (!n) return std::unexpected("Failed to decode Opus packet: " + n.error());
    // Copies just the decoded part, since the buffer is larger than the packet's output.
    all.insert(all.end(), buf.begin(), buf.begin() + std::ptrdiff_t(*n) * ident.channels);
  }
  // The pre-skip is counted per channel, so a stereo file with 312 loses 624 interleaved values. A
  // recording shorter than its pre-skip ends up empty instead of reading past the end.
  const std::size_t skip = std::min<std::size_t>(all.size(), std::size_t(ident.pre_skip) * ident.channels);
  return DecodedAudio{interleaved_i16_to_mono(std::span(all).subspan(skip), ident.channels), 48000};
}

}  // namespace

Result<DecodedAudio> decode_audio_to_mono_i16(std::span<const std::uint8_t> audio) {
  if (looks_like_wav(audio)) return decode_wav(audio);
  if (looks_like_ogg(audio)) {
    std::ispanstream in(std::span<const char>(reinterpret_cast<const char*>(audio.data()), audio.size()));
    // The probe reads one packet from a stream of its own, and decoding starts afresh from the
    // first byte. Ogg files with another codec inside fall through to the error below.
    OggPacketReader probe(in);
    auto first = probe.next();
    if (first && *first && (*first)->size() >= 8 && std::memcmp((*first)->data(), "OpusHead", 8) == 0)
      return decode_ogg_opus_to_mono_i16(audio);
  }
  return std::unexpected(std::string("Realtime streaming upload requires WAV or Ogg Opus audio"));
}

std::vector<std::int16_t> resample_linear(std::span<const std::int16_t> x, std::uint32_t from,
                                          std::uint32_t to) {
  if (x.empty()) return {};
  if (x.size() == 1 || from == to) return {x.begin(), x.end()};
  // The distance in source samples between two outputs: 3 from 48000 to 16000 Hz, 0.5 from 8000 to
  // 16000. Both rates must be above zero, which the caller checks.
  const double step = double(from) / double(to);
  const double limit = double(x.size()) - 1.0;
  std::vector<std::int16_t> out;
  out.reserve(std::size_t(std::ceil(limit / step)) + 1);
  double p = 0;
  do {
    const double fl = std::floor(p);
    const auto j = std::size_t(fl);
    // Interpolates between neighbours: 0, 100, 200 with a step of 0.5 gives 0, 50, 100, 150.
    // Position 2 is not produced, because p must stay below the last index for x[j + 1] to exist.
    const double v = std::round((p - fl) * (double(x[j + 1]) - double(x[j])) + double(x[j]));
    out.push_back(std::int16_t(std::clamp(v, -32768.0, 32767.0)));
    p += step;
  } while (p < limit);
  return out;
}

StreamingResampler::StreamingResampler(std::uint32_t from, std::uint32_t to)
    : passthrough_(from == to), step_(double(from) / double(to)) {}

void StreamingResampler::push(std::span<const std::int16_t> chunk, std::vector<std::int16_t>& out) {
  source_total_ += chunk.size();
  if (passthrough_) {
    out.insert(out.end(), chunk.begin(), chunk.end());
    return;
  }
  pending_.insert(pending_.end(), chunk.begin(), chunk.end());
  // Positions are counted from the start of the whole stream, not of the chunk, so interpolation
  // runs on smoothly across chunk borders. The newest sample waits until its right-hand neighbour
  // arrives.
  const double limit = double(pending_start_ + pending_.size()) - 1.0;
  const double base = double(pending_start_);
  while (position_ < limit) {
    const double local = position_ - base;
    const double fl = std::floor(local);
    const auto j = std::size_t(fl);
    const double x0 = pending_[j], x1 = pending_[j + 1];
    const double v = std::round((local - fl) * (x1 - x0) + x0);
    out.push_back(std::int16_t(std::clamp(v, -32768.0, 32767.0)));
    position_ += step_;
  }
  // Keeps the samples from the next position onward. With a step of 3 and a first chunk of 4,
  // position 0 is written, samples 0 to 2 are dropped and sample 3 stays. A large step may move
  // the position past everything held, so the drop is capped at what is there.
  const auto keep_from =
      std::min<std::uint64_t>(std::uint64_t(std::floor(position_)), pending_start_ + pending_.size());
  const auto drop = std::size_t(keep_from - std::min(keep_from, pending_start_));
  pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(drop));
  pending_start_ += drop;
}

void StreamingResampler::finish(std::vector<std::int16_t>& out) {
  // A stream of one sample has no pair to interpolate, so push writes nothing for it. Sending it
  // here matches resample_linear, which returns a single sample as it is.
  if (!passthrough_ && source_total_ == 1 && !pending_.empty()) out.push_back(pending_.back());
}

Result<std::unique_ptr<OpusStreamEncoder>> OpusStreamEncoder::create(std::uint32_t sample_rate) {
  int err = OPUS_OK;
  OpusEncoder* enc = opus_encoder_create(opus_int32(sample_rate), 1, OPUS_APPLICATION_VOIP, &err);
  if (err != OPUS_OK)
    return std::unexpected("Failed to create Opus encoder: " + opus_error("opus_encoder_create", err));
  // Ownership is taken before the bitrate is set, so the encoder is destroyed if that step fails.
  std::unique_ptr<OpusStreamEncoder> out(new OpusStreamEncoder(enc));
  int r = opus_encoder_ctl(enc, OPUS_SET_BITRATE(kStreamBitrate));
  if (r != OPUS_OK)
    return std::unexpected("Failed to set Opus bitrate: " + opus_error("opus_encoder_ctl", r));
  return out;
}

OpusStreamEncoder::~OpusStreamEncoder() { opus_encoder_destroy(static_cast<OpusEncoder*>(enc_)); }

Result<std::string> OpusStreamEncoder::encode(std::span<const std::int16_t> frame) {
  unsigned char packet[kMaxOpusPacket];
  // The frame must have a length that Opus accepts at the encoder's rate, or the call returns an
  // error. The encoder carries state from frame to frame, so one stream has to use one encoder, in
  // order.
  int n = opus_encode(static_cast<OpusEncoder*>(enc_), frame.data(), int(frame.size()), packet,
                      int(kMaxOpusPacket));
  if (n < 0) return std::unexpected("Failed to encode Opus frame: " + opus_error("opus_encode", n));
  return std::string(reinterpret_cast<char*>(packet), std::size_t(n));
}

Result<std::string> encode_frame(std::span<const std::int16_t> frame, OpusStreamEncoder* encoder) {
  std::string payload;
  if (encoder) {
    payload = TRY(encoder->encode(frame));
  } else {
    // Without an encoder the samples go out as raw little-endian pairs: 0x1234 becomes the bytes
    // 34 12.
    payload.resize(frame.size() * 2);
    for (std::size_t i = 0; i < frame.size(); ++i) {
      const auto u = std::uint16_t(frame[i]);
      payload[2 * i] = char(u & 0xff);
      payload[2 * i + 1] = char(u >> 8);
    }
  }
  std::string out(4, '\0');
  const auto n = std::uint32_t(payload.size());
  // The length covers the payload alone, lowest byte first. 640 bytes of payload give the prefix
  // 80 02 00 00.
  for (int i = 0; i < 4; ++i) out[std::size_t(i)] = char((n >> (8 * i)) & 0xff);
  return out + payload;
}

Result<std::string> build_realtime_stream_body(std::span<const std::int16_t> samples,
                                               std::uint32_t sample_rate, const StreamProfile& profile) {
  if (sample_rate == 0 || profile.sample_rate == 0)
    return std::unexpected(
        fmt::format("Invalid sample rates for resampler: from={} to={}", sample_rate, profile.sample_rate));
  auto resampled = resample_linear(samples, sample_rate, profile.sample_rate);
  // No samples make an empty body, not a frame of silence, and no encoder is created.
  if (resampled.empty()) return std::string();
  std::unique_ptr<OpusStreamEncoder> encoder;
  if (profile.codec == StreamCodec::Opus) encoder = TRY(OpusStreamEncoder::create(profile.sample_rate));
  const std::size_t size = profile.frame_size();
  std::string body;
  std::vector<std::int16_t> frame(size);
  for (std::size_t at = 0; at < resampled.size(); at += size) {
    const std::size_t n = std::min(size, resampled.size() - at);
    // The frame buffer is reused, so the tail must be zeroed or the last frame would repeat older
    // samples. 700 samples at a frame size of 320 make two full frames and one with 60 samples and
    // 260 zeros.
    std::fill(std::copy_n(resampled.begin() + std::ptrdiff_t(at), n, frame.begin()), frame.end(),
              std::int16_t(0));
    body += TRY(encode_frame(frame, encoder.get()));
  }
  return body;
}

// ---- channel ----

bool ChunkChannel::send(std::string chunk) {
  std::unique_lock lock(mutex_);
  // Blocks while the queue is full, which holds the producer to the receiver's pace. A departed
  // receiver also ends the wait; the chunk is then discarded and false returned.
  cv_.wait(lock, [&] { return receiver_gone_ || queue_.size() < capacity_; });
  if (receiver_gone_) return false;
  queue_.push_back(std::move(chunk));
  high_water_ = std::max(high_water_, queue_.size());
  // Senders and receivers wait on the same condition variable, so all are woken and each checks
  // its own condition again.
  cv_.notify_all();
  return true;
}

void ChunkChannel::close(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  // Chunks already queued stay available; closing just tells the receiver that it need not wait
  // once they are gone.
  closed_ = true;
  error_ = std::move(error);
  cv_.notify_all();
}

bool ChunkChannel::receiver_gone() const {
  std::lock_guard lock(mutex_);
  return receiver_gone_;
}

Result<std::optional<std::string>> ChunkChannel::receive() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return closed_ || !queue_.empty(); });
  // The queue is looked at before the closing state, so chunks sent before a failure are handed
  // over first and the error follows. After a normal close the receiver gets none instead.
  if (!queue_.empty()) {
    auto chunk = std::move(queue_.front());
    queue_.pop_front();
    cv_.notify_all();
    return std::optional(std::move(chunk));
  }
  if (error_) return std::unexpected(*error_);
  return std::optional<std::string>{};
}

void ChunkChannel::drop_receiver() {
  std::lock_guard lock(mutex_);
  receiver_gone_ = true;
  // Frees the waiting chunks at once. The wake-up below lets a sender blocked on a full queue
  // return false.
  queue_.clear();
  cv_.notify_all();
}

std::size_t ChunkChannel::high_water() const {
  std::lock_guard lock(mutex_);
  return high_water_;
}

// ---- replay source ----

struct MeetingReplaySource::Impl {
  std::ifstream file;
  std::vector<char> buffer = std::vector<char>(kReadBuffer);
  // WAV
  bool wav = false;
  std::uint16_t channels = 1;
  // Counted over all channels, like the header's total.
  std::uint64_t samples_left = 0;
  // Ogg Opus
  std::unique_ptr<OggPacketReader> ogg;
  DecoderPtr decoder;
  // Counted in frames, so it is multiplied by the channel count wherever it indexes interleaved
  // samples.
  std::uint64_t pre_skip_left = 0;
  std::vector<opus_int16> decoded;
};

MeetingReplaySource::MeetingReplaySource() : impl_(std::make_unique<Impl>()) {}
MeetingReplaySource::~MeetingReplaySource() = default;
// Moves just the pointer. The file stays at its address on the heap, so the packet reader's
// reference to it remains valid. A moved-from source has no state left and must not be read.
MeetingReplaySource::MeetingReplaySource(MeetingReplaySource&&) noexcept = default;

Result<MeetingReplaySource::Opened> MeetingReplaySource::open(const std::filesystem::path& path) {
  MeetingReplaySource src;
  auto& s = *src.impl_;
  // Set before the file is opened, because a file buffer may ignore the request once it is in use.
  s.file.rdbuf()->pubsetbuf(s.buffer.data(), std::streamsize(s.buffer.size()));
  s.file.open(path, std::ios::binary);
  if (!s.file) return std::unexpected(fs::os_error_text(errno));
  std::uint8_t magic[12];
  s.file.read(reinterpret_cast<char*>(magic), 12);
  if (s.file.gcount() != 12) return std::unexpected(std::string("failed to fill whole buffer"));
  // Both parsers expect to start at the first byte, so the 12 bytes read for the type test are
  // given back.
  s.file.seekg(0);
  if (!s.file) return std::unexpected(fs::os_error_text(errno));

  if (looks_like_wav(magic)) {
    auto header = TRY(read_wav_header(s.file));
    if (header.format != WavSampleFormat::Int || header.bits_per_sample != 16 || header.sample_rate == 0)
      return std::unexpected(std::string("Unsupported WAV format for meeting replay"));
    s.wav = true;
    s.channels = std::max<std::uint16_t>(header.channels, 1);
    s.samples_left = header.total_samples;
    // 96000 samples in two channels are 48000 frames, or one second at 48000 Hz. The figure rests
    // on the header's claim; a file that is too short shows up as an error in next_chunk.
    const double frames = std::ceil(double(header.total_samples) / s.channels);
    const auto rate = header.sample_rate;
    return Opened{std::move(src), rate, frames / rate};
  }
  if (looks_like_ogg(magic)) {
    s.ogg = std::make_unique<OggPacketReader>(s.file);
    auto head = TRY(s.ogg->next());
    if (!head) return std::unexpected(std::string("No Opus header found"));
    const auto ident = TRY(parse_opus_ident(*head));
    if (!TRY(s.ogg->next())) return std::unexpected(std::string("No Opus tags found"));
    std::uint64_t total = 0;
    while (auto packet = TRY(s.ogg->next())) {
      // A first pass adds up packet durations without decoding them, so finding the length costs
      // one read of the file and little memory.
      int n = opus_packet_get_nb_samples(packet->data(), opus_int32(packet->size()), 48000);
      if (n < 0) return std::unexpected(opus_error("opus_packet_get_nb_samples", n));
      total += std::uint64_t(n);
    }
    TRY(s.ogg->rewind());
    // After the rewind the identification and tags packets come round again and must be consumed,
    // so that next_chunk begins with audio.
    for (int i = 0; i < 2; ++i)
      if (!TRY(s.ogg->next())) return std::unexpected(std::string("Missing Opus header during replay"));
    s.decoder = TRY(make_decoder(ident.channels));
    s.channels = ident.channels;
    s.pre_skip_left = ident.pre_skip;
    // A total of 48312 with a pre-skip of 312 is exactly one second. The comparison keeps the
    // unsigned subtraction from wrapping on very short files.
    const double duration = double(total > ident.pre_skip ? total - ident.pre_skip : 0) / 48000.0;
    return Opened{std::move(src), 48000, duration};
  }
  return std::unexpected(std::string("Realtime streaming upload requires WAV or Ogg Opus audio"));
}

Result<std::vector<std::int16_t>> MeetingReplaySource::next_chunk() {
  auto& s = *impl_;
  if (s.wav) {
    constexpr std::uint64_t kChunk = 4096;
    // Whole frames are requested, so no group of channels is split between two chunks. Once
    // nothing is left, `want` is 0 and the empty result signals the end.
    const std::uint64_t want = std::min<std::uint64_t>(s.samples_left, kChunk * s.channels);
    std::vector<std::int16_t> raw(want);
    s.file.read(reinterpret_cast<char*>(raw.data()), std::streamsize(want * 2));
    if (std::uint64_t(s.file.gcount()) != want * 2)
      return std::unexpected(std::string("unexpected end of file in sample data"));
    s.samples_left -= want;
    for (auto& v : raw) v = std::int16_t(le16(reinterpret_cast<const std::uint8_t*>(&v)));
    return interleaved_i16_to_mono(raw, s.channels);
  }
  while (true) {
    auto packet = TRY(s.ogg->next());
    if (!packet) return std::vector<std::int16_t>{};
    const int frames = TRY(decode_packet(s.decoder.get(), *packet, s.channels, s.decoded));
    // With a pre-skip of 312 and packets of 960 frames, the first packet loses 312 and keeps 648.
    // A longer pre-skip carries over into the following packets.
    const auto skip = std::min<std::uint64_t>(s.pre_skip_left, std::uint64_t(frames));
    s.pre_skip_left -= skip;
    // Returning an empty chunk here would look like the end of the recording, so the loop takes
    // the next packet instead.
    if (skip == std::uint64_t(frames)) continue;  // wholly inside the pre-skip
    std::span<const std::int16_t> rest(s.decoded.data() + skip * s.channels,
                                       (std::size_t(frames) - skip) * s.channels);
    return interleaved_i16_to_mono(rest, s.channels);
  }
}

Result<void> produce_meeting_replay(MeetingReplaySource& source, std::uint32_t source_rate,
                                    const StreamProfile& profile, ChunkChannel& channel) {
  // The work sits in a lambda so that its early returns all pass through the close below.
  // Otherwise a failure could leave the receiver waiting for a chunk that does not come.
  auto run = [&]() -> Result<void> {
    if (source_rate == 0 || profile.sample_rate == 0)
      return std::unexpected(std::string("Invalid meeting replay sample rate"));
    std::unique_ptr<OpusStreamEncoder> encoder;
    if (profile.codec == StreamCodec::Opus) encoder = TRY(OpusStreamEncoder::create(profile.sample_rate));
    const std::size_t frame_size = profile.frame_size();
    std::vector<std::int16_t> frame;
    frame.reserve(frame_size);
    auto send_frame = [&]() -> Result<void> {
      // `frame` must hold exactly frame_size samples at this point. It is emptied after a
      // successful send and keeps its memory for the next frame.
      auto bytes = TRY(encode_frame(frame, encoder.get()));
      if (!channel.send(std::move(bytes)))
        return std::unexpected(std::string("Meeting replay upload closed"));
      frame.clear();
      return {};
    };
    StreamingResampler resampler(source_rate, profile.sample_rate);
    std::vector<std::int16_t> resampled;
    auto pack = [&]() -> Result<void> {
      // A frame can span several chunks: what does not fill one stays in `frame` until the next
      // call.
      for (auto s : resampled) {
        frame.push_back(s);
        if (frame.size() == frame_size) TRY(send_frame());
      }
      resampled.clear();
      return {};
    };
    while (true) {
      // Checked before each read, because a small chunk may not fill a frame and so would not
      // reach the check in send.
      if (channel.receiver_gone()) return std::unexpected(std::string("Meeting replay upload cancelled"));
      auto chunk = TRY(source.next_chunk());
      if (chunk.empty()) break;
      resampler.push(chunk, resampled);
      TRY(pack());
    }
    resampler.finish(resampled);
    TRY(pack());
    // A recording that ends exactly on a frame border gets no extra silent frame.
    if (!frame.empty()) {
      frame.resize(frame_size, 0);
      TRY(send_frame());
    }
    return {};
  };
  auto result = run();
  // The receiver gets the same error text as the caller, after any frames still queued; success
  // closes the channel without one.
  channel.close(result ? std::nullopt : std::optional(result.error()));
  return result;
}

}  // namespace zarn::transcription
