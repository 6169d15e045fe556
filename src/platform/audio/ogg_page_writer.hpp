#pragma once

// The Ogg page writer behind every Ogg Opus file Zarn writes: packets of one logical stream go
// into pages written straight to a file descriptor. A packet marked end of page or end of stream
// closes its page; normal packets share a page until its segment table holds 255 entries (or,
// with `PageFill::Bytes4096`, libogg's own limit of about 4 KiB of body is passed), and a packet
// that does not fit continues on the next page. A page's granule position is that of the last
// packet completed on it.

#include <ogg/ogg.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/result/result.hpp"

namespace zarn::audio {

enum class PacketEnd { Normal, EndOfPage, EndOfStream };
enum class PageFill { Segments255, Bytes4096 };

class OggPageWriter {
 public:
  // Writes to `fd`, which stays the caller's to close.
  OggPageWriter(int fd, std::uint32_t serial, PageFill fill = PageFill::Segments255);
  ~OggPageWriter();
  OggPageWriter(const OggPageWriter&) = delete;
  OggPageWriter& operator=(const OggPageWriter&) = delete;

  // The error is the system's description of the failed write.
  [[nodiscard]] Result<> write_packet(std::span<const std::uint8_t> packet, std::uint64_t granule,
                                      PacketEnd end);

 private:
  Result<> write_page(const ogg_page& page);

  int fd_;
  PageFill fill_;
  ogg_stream_state stream_{};
  std::int64_t packet_no_ = 0;
};

// The Opus identification header (19 bytes: version 1, output gain 0, mapping family 0) and the
// comment header with `vendor` and no user comments (RFC 7845).
std::vector<std::uint8_t> opus_id_header(std::uint8_t channels, std::uint16_t pre_skip,
                                         std::uint32_t input_rate);
std::vector<std::uint8_t> opus_comment_header(std::string_view vendor);

}  // namespace zarn::audio
