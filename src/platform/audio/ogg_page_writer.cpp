/*
 * Packs packets into Ogg pages through libogg, writes each finished page to a file descriptor, and
 * builds the two Opus header packets. A normal packet may stay inside the stream state until a
 * later call closes its page, so the last packet needs a PacketEnd other than Normal to reach the
 * descriptor. The destructor frees the stream state but neither flushes pages nor closes the
 * descriptor.
 */
#include "platform/audio/ogg_page_writer.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

namespace zarn::audio {

OggPageWriter::OggPageWriter(int fd, std::uint32_t serial, PageFill fill) : fd_(fd), fill_(fill) {
  ogg_stream_init(&stream_, static_cast<int>(serial));
}

OggPageWriter::~OggPageWriter() { ogg_stream_clear(&stream_); }

Result<> OggPageWriter::write_packet(std::span<const std::uint8_t> packet, std::uint64_t granule,
                                     PacketEnd end) {
  ogg_packet p{};
  // The cast only satisfies libogg's non-const field: ogg_stream_packetin copies the bytes, so the
  // caller may reuse its buffer afterwards.
  p.packet = const_cast<unsigned char*>(packet.data());
  p.bytes = static_cast<long>(packet.size());
  p.b_o_s = packet_no_ == 0;
  p.e_o_s = end == PacketEnd::EndOfStream;
  p.granulepos = static_cast<ogg_int64_t>(granule);
  p.packetno = packet_no_++;
  if (ogg_stream_packetin(&stream_, &p) != 0)
    return std::unexpected(std::string("ogg stream refused the packet"));
  ogg_page page;
  // Flushing closes even a part-filled page, so the next packet starts on a new one.
  if (end != PacketEnd::Normal) {
    while (ogg_stream_flush_fill(&stream_, &page, std::numeric_limits<int>::max()) != 0)
      TRY(write_page(page));
    return {};
  }
  // Segments255 sets no byte limit: only a full segment table closes a page of normal packets.
  const int limit = fill_ == PageFill::Bytes4096 ? 4096 : std::numeric_limits<int>::max();
  while (ogg_stream_pageout_fill(&stream_, &page, limit) != 0) TRY(write_page(page));
  return {};
}

Result<> OggPageWriter::write_page(const ogg_page& page) {
  for (auto [data, size] : {std::pair{page.header, page.header_len}, std::pair{page.body, page.body_len}}) {
    auto n = static_cast<std::size_t>(size);
    while (n > 0) {
      // A write may take only part of the data, so pointer and count advance until nothing is
      // left; after an error a page may be partly written.
      const auto w = ::write(fd_, data, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(std::string(std::strerror(errno)));
      }
      data += w;
      n -= static_cast<std::size_t>(w);
    }
  }
  return {};
}

namespace {
// Lowest byte first, whatever the host's order: 312 in 2 bytes gives 0x38, 0x01.
void put_le(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xff));
}
}  // namespace

std::vector<std::uint8_t> opus_id_header(std::uint8_t channels, std::uint16_t pre_skip,
                                         std::uint32_t input_rate) {
  std::vector<std::uint8_t> out{'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, channels};
  put_le(out, pre_skip, 2);
  put_le(out, input_rate, 4);
  put_le(out, 0, 2);
  // Channel mapping family 0 carries no mapping table, so the header ends here at 19 bytes.
  out.push_back(0);
  return out;
}

std::vector<std::uint8_t> opus_comment_header(std::string_view vendor) {
  std::vector<std::uint8_t> out{'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
  put_le(out, static_cast<std::uint32_t>(vendor.size()), 4);
  out.insert(out.end(), vendor.begin(), vendor.end());
  put_le(out, 0, 4);
  return out;
}

}  // namespace zarn::audio
