/*
 * Assembles audio files in memory for the decoder and replay tests. The WAV side writes its header
 * field by field and does not check the values, so a test can also make files that a reader must
 * refuse. The Ogg side encodes tones and sends header and audio packets through one libogg stream,
 * whose pages go to the caller's output when flushed. Position and packet number run on through a
 * writer's life, so frames must be given in order, with the final one marked as last.
 */
#pragma once

// Small audio files made on the spot: WAV of any sample layout, and Ogg Opus with a chosen
// channel count and pre-skip (written with libogg and libopus, as a recorder would).

#include <ogg/ogg.h>
#include <opus/opus.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace zarn::transcription::fixtures {

// Low byte first whatever the host's own order: 0x1234 is stored as 34 12.
inline void put16(std::string& s, std::uint16_t v) {
  s.push_back(char(v & 0xff));
  s.push_back(char(v >> 8));
}
inline void put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xff));
}

// A WAV file of raw sample bytes; `format` 1 is integer PCM, 3 float.
inline std::string wav_bytes(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                             const std::string& data, std::uint16_t format = 1) {
  std::string s = "RIFF";
  // The RIFF size leaves out the first 8 bytes of the file: with the 44-byte header, 4 bytes of
  // samples make a 48-byte file and a size of 40.
  put32(s, std::uint32_t(36 + data.size()));
  s += "WAVEfmt ";
  // The length of the fmt fields that follow: 2 + 2 + 4 + 4 + 2 + 2 bytes.
  put32(s, 16);
  put16(s, format);
  put16(s, channels);
  put32(s, rate);
  // Bytes per second, then bytes per sample frame: 16-bit stereo at 16000 Hz gives 64000 and 4.
  put32(s, rate * channels * bits / 8);
  put16(s, std::uint16_t(channels * bits / 8));
  put16(s, bits);
  s += "data";
  put32(s, std::uint32_t(data.size()));
  return s + data;
}

// Samples are interleaved by channel. Their number need not be a multiple of `channels`, which
// lets a test end a file in the middle of a frame.
inline std::string wav_i16(std::uint16_t channels, std::uint32_t rate,
                           const std::vector<std::int16_t>& samples) {
  std::string data;
  for (auto v : samples) put16(data, std::uint16_t(v));
  return wav_bytes(channels, rate, 16, data);
}

// `step` is in radians per sample, and the first sample is 0. Keep `amplitude` within 32767:
// converting a larger double to 16 bits is undefined.
inline std::vector<std::int16_t> tone(std::size_t n, double step = 0.031, double amplitude = 9000) {
  std::vector<std::int16_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = std::int16_t(amplitude * std::sin(double(i) * step));
  return out;
}

inline std::vector<std::uint8_t> opus_head(std::uint8_t channels, std::uint16_t pre_skip) {
  // The bytes left at zero include the output gain and the channel mapping family.
  std::vector<std::uint8_t> h(19, 0);
  std::memcpy(h.data(), "OpusHead", 8);
  h[8] = 1;
  h[9] = channels;
  // Little endian again: a pre-skip of 312, 0x0138, is stored as 38 01.
  h[10] = std::uint8_t(pre_skip & 0xff);
  h[11] = std::uint8_t(pre_skip >> 8);
  h[12] = 0x80;  // 48000 Hz input, little endian
  h[13] = 0xBB;
  return h;
}

// Writes pages as a recorder would; `on_page` gets each page's bytes.
class OggOpusWriter {
 public:
  // Both headers are written at once, each flushed to a page of its own as Ogg Opus requires, so
  // audio starts on a fresh page. `out` must outlive the writer.
  OggOpusWriter(std::uint8_t channels, std::uint16_t pre_skip, std::ostream& out)
      : out_(out) {
    ogg_stream_init(&os_, 4242);
    auto head = opus_head(channels, pre_skip);
    packet(head, 0, true);
    flush();
    // The 8-byte signature, then a vendor string length of zero and a comment count of zero, 4
    // bytes each.
    std::vector<std::uint8_t> tags(16, 0);
    std::memcpy(tags.data(), "OpusTags", 8);
    packet(tags, 0);
    flush();
    int err = 0;
    // Any count but 2 is encoded as mono while the header keeps the count it was given. That is
    // how a file claiming 3 channels can be made.
    enc_ = opus_encoder_create(48000, channels == 2 ? 2 : 1, OPUS_APPLICATION_AUDIO, &err);
    if (err != OPUS_OK) throw std::runtime_error("encoder");
  }
  // Frees the library state without flushing, so frames still waiting need finish() or a frame
  // marked last.
  ~OggOpusWriter() {
    opus_encoder_destroy(enc_);
    ogg_stream_clear(&os_);
  }

  // One 20 ms frame of interleaved samples (960 per channel).
  void frame(const std::vector<std::int16_t>& interleaved, bool last = false) {
    unsigned char buf[4000];
    int n = opus_encode(enc_, interleaved.data(), 960, buf, sizeof buf);
    if (n < 0) throw std::runtime_error("encode");
    // The position is the sample count at the end of this packet, pre-skip included: 120 frames
    // end at 115200.
    granule_ += 960;
    packet(std::vector<std::uint8_t>(buf, buf + n), granule_, false, last);
    // Fifty frames of 20 ms put about one second between flushes; the last frame goes out at once,
    // carrying the end mark.
    if (++since_flush_ == 50 || last) {
      flush();
      since_flush_ = 0;
    }
  }
  void finish() { flush(); }

 private:
  void packet(const std::vector<std::uint8_t>& data, std::int64_t granule, bool bos = false,
              bool eos = false) {
    ogg_packet p{};
    // The cast only satisfies libogg's non-const field. ogg_stream_packetin copies the bytes, so
    // the caller's vector may go away afterwards.
    p.packet = const_cast<unsigned char*>(data.data());
    p.bytes = long(data.size());
    p.b_o_s = bos;
    p.e_o_s = eos;
    p.granulepos = granule;
    p.packetno = packetno_++;
    ogg_stream_packetin(&os_, &p);
  }
  void flush() {
    ogg_page page;
    // One call gives at most one page, and the page points into the stream's own buffers, so it is
    // written out before the next call.
    while (ogg_stream_flush(&os_, &page)) {
      out_.write(reinterpret_cast<char*>(page.header), page.header_len);
      out_.write(reinterpret_cast<char*>(page.body), page.body_len);
    }
  }

  std::ostream& out_;
  ogg_stream_state os_;
  OpusEncoder* enc_ = nullptr;
  std::int64_t granule_ = 0;
  std::int64_t packetno_ = 0;
  int since_flush_ = 0;
};

inline std::string ogg_opus_bytes(std::uint8_t channels, std::uint16_t pre_skip, std::size_t frames) {
  std::ostringstream out;
  {
    OggOpusWriter w(channels, pre_skip, out);
    // Must follow the writer's own rule for the encoder; a smaller buffer would be read past its
    // end.
    const int ch = channels == 2 ? 2 : 1;
    // The phase runs on from frame to frame, and the two channels use different steps, 0.02 and
    // 0.03, so a lost channel changes the mix.
    for (std::size_t f = 0; f < frames; ++f) {
      std::vector<std::int16_t> pcm(960 * std::size_t(ch));
      for (std::size_t i = 0; i < 960; ++i)
        for (int c = 0; c < ch; ++c)
          pcm[i * std::size_t(ch) + std::size_t(c)] =
              std::int16_t(8000 * std::sin(double(f * 960 + i) * (0.02 + 0.01 * c)));
      w.frame(pcm, f + 1 == frames);
    }
    w.finish();
  }
  return out.str();
}

inline std::filesystem::path write_file(const std::filesystem::path& path, const std::string& bytes) {
  // The unnamed stream closes at the end of this statement, so the file is complete when the path
  // is returned.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// A view, not a copy: the string must live as long as the span is used. A temporary lasts to the
// end of the full expression that made it.
inline std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace zarn::transcription::fixtures
