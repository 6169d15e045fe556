#pragma once

// Ogg Opus files as a test reads them back: raw s16 track files to feed the writers, the pages and
// packets as libogg parses them, the audio as libopusfile decodes it, and a tone's level.

#include <ogg/ogg.h>
#include <opus/opusfile.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <span>
#include <vector>

namespace zarn::test {

inline std::vector<std::int16_t> tone(double hz, std::uint32_t rate, std::size_t n, double amplitude = 0.5) {
  std::vector<std::int16_t> out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<std::int16_t>(
        std::lround(amplitude * 32767.0 * std::sin(2 * std::numbers::pi * hz * i / rate)));
  return out;
}

inline void write_pcm(const std::filesystem::path& path, std::span<const std::int16_t> samples) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (auto s : samples) {
    const char bytes[2] = {static_cast<char>(s & 0xff), static_cast<char>((s >> 8) & 0xff)};
    out.write(bytes, 2);
  }
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct OggPacketSeen {
  std::vector<std::uint8_t> bytes;
  std::int64_t granule = -1;  // the packet's own granule when it ends a page, else -1
  bool eos = false;
};
struct OggPageSeen {
  std::int64_t granule = 0;
  int packets = 0;  // packets completed on the page
  bool eos = false;
  std::uint32_t serial = 0;
};
struct OggSeen {
  std::vector<OggPageSeen> pages;
  std::vector<OggPacketSeen> packets;
  bool ok = true;  // every page's checksum held and nothing was left over
};

inline OggSeen parse_ogg(std::span<const std::uint8_t> bytes) {
  OggSeen seen;
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  ogg_stream_state stream;
  bool stream_ready = false;
  char* buf = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
  std::copy(bytes.begin(), bytes.end(), buf);
  ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));
  ogg_page page;
  for (;;) {
    const int r = ogg_sync_pageout(&sync, &page);
    if (r == 0) break;
    if (r < 0) {
      seen.ok = false;
      continue;
    }
    if (!stream_ready) {
      ogg_stream_init(&stream, ogg_page_serialno(&page));
      stream_ready = true;
    }
    OggPageSeen p{ogg_page_granulepos(&page), ogg_page_packets(&page), ogg_page_eos(&page) != 0,
                  static_cast<std::uint32_t>(ogg_page_serialno(&page))};
    seen.pages.push_back(p);
    ogg_stream_pagein(&stream, &page);
    ogg_packet packet;
    while (ogg_stream_packetout(&stream, &packet) == 1)
      seen.packets.push_back({std::vector<std::uint8_t>(packet.packet, packet.packet + packet.bytes),
                              packet.granulepos, packet.e_o_s != 0});
  }
  if (sync.fill != sync.returned) seen.ok = false;
  if (stream_ready) ogg_stream_clear(&stream);
  ogg_sync_clear(&sync);
  return seen;
}

// The file decoded by libopusfile at 48 kHz, interleaved; pre-skip and end trimming applied.
struct OpusFileDecode {
  bool ok = false;
  int channels = 0;
  std::vector<std::int16_t> pcm;
  std::int64_t total = -1;  // op_pcm_total: samples per channel the file declares
};

inline OpusFileDecode decode_with_opusfile(const std::filesystem::path& path) {
  OpusFileDecode out;
  int err = 0;
  OggOpusFile* file = op_open_file(path.c_str(), &err);
  if (!file) return out;
  out.channels = op_channel_count(file, -1);
  out.total = op_pcm_total(file, -1);
  std::vector<std::int16_t> buf(5760 * 2);
  for (;;) {
    const int n = op_read(file, buf.data(), static_cast<int>(buf.size()), nullptr);
    if (n < 0) {
      op_free(file);
      return out;
    }
    if (n == 0) break;
    out.pcm.insert(out.pcm.end(), buf.begin(), buf.begin() + n * out.channels);
  }
  op_free(file);
  out.ok = true;
  return out;
}

// One channel of interleaved audio.
inline std::vector<double> channel(std::span<const std::int16_t> pcm, int channels, int which) {
  std::vector<double> out;
  for (std::size_t i = static_cast<std::size_t>(which); i < pcm.size();
       i += static_cast<std::size_t>(channels))
    out.push_back(pcm[i] / 32768.0);
  return out;
}

// The amplitude of the `hz` component over `samples` (Goertzel), full scale 1.0.
inline double tone_level(std::span<const double> samples, double hz, double rate) {
  if (samples.empty()) return 0;
  const double w = 2 * std::numbers::pi * hz / rate;
  double re = 0, im = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    re += samples[i] * std::cos(w * i);
    im -= samples[i] * std::sin(w * i);
  }
  return 2 * std::hypot(re, im) / static_cast<double>(samples.size());
}

inline double rms(std::span<const double> samples) {
  if (samples.empty()) return 0;
  double sum = 0;
  for (double s : samples) sum += s * s;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

}  // namespace zarn::test
