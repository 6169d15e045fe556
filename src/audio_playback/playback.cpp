/*
 * Prepares a recording for playback: Ogg Opus files are decoded into a 16-bit WAV copy in a
 * temporary folder, and other regular files are handed back under their own path. The requested
 * path is resolved and held to the permitted folders first, then opened once, and the type check
 * and reads go through that descriptor. The bytes run through a packet reader and the Opus decoder
 * into a WAV writer, which fills a uniquely named partial file that is renamed when complete.
 * Copies are named from the source's path, size and modification time, and a separate sweep
 * deletes old ones.
 */
#include "audio_playback/playback.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <ogg/ogg.h>
#include <opus/opus.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "base/logging/log.hpp"
#include "base/paths/paths.hpp"
#include "base/text/utf8.hpp"

namespace zarn::audio_playback {

namespace log = logging;

namespace {

std::string sys_error(int err) { return std::strerror(err); }

// Packets of the first logical stream, in order.
class OggPacketReader {
 public:
  // Copies all the bytes into libogg's buffer at once, so later calls need no further input. If no
  // buffer can be had, nothing is handed over and next reports the end of the stream.
  explicit OggPacketReader(std::span<const std::uint8_t> bytes) {
    ogg_sync_init(&sync_);
    char* buf = ogg_sync_buffer(&sync_, static_cast<long>(bytes.size()));
    if (buf) {
      std::memcpy(buf, bytes.data(), bytes.size());
      ogg_sync_wrote(&sync_, static_cast<long>(bytes.size()));
    }
  }
  // The stream state is set up only when a first page arrives, so it is cleared only in that case.
  ~OggPacketReader() {
    if (stream_ready_) ogg_stream_clear(&stream_);
    ogg_sync_clear(&sync_);
  }
  // The libogg states own heap memory, which a copied reader would free a second time.
  OggPacketReader(const OggPacketReader&) = delete;
  OggPacketReader& operator=(const OggPacketReader&) = delete;

  // The next packet, none at the end; an error for a gap or a corrupt page.
  Result<std::optional<ogg_packet>> next() {
    // Takes the packets already completed before asking for another page. A packet that spans
    // pages yields nothing until its last part has gone in, so one call may consume several pages.
    for (;;) {
      if (stream_ready_) {
        ogg_packet packet;
        const int r = ogg_stream_packetout(&stream_, &packet);
        if (r == 1) return std::optional<ogg_packet>(packet);
        if (r < 0) return std::unexpected(std::string("corrupt or missing data in the Ogg stream"));
      }
      ogg_page page;
      const int p = ogg_sync_pageout(&sync_, &page);
      // All the input was supplied at the start, so a request for more data means the end. A final
      // page that was cut short also ends the stream here, without an error.
      if (p == 0) return std::optional<ogg_packet>();
      if (p < 0) return std::unexpected(std::string("corrupt Ogg page"));
      // The serial number of the first page picks the logical stream to follow.
      if (!stream_ready_) {
        ogg_stream_init(&stream_, ogg_page_serialno(&page));
        stream_ready_ = true;
      }
      // Pages of other logical streams are passed over.
      if (ogg_page_serialno(&page) != stream_.serialno) continue;
      if (ogg_stream_pagein(&stream_, &page) != 0) return std::unexpected(std::string("corrupt Ogg page"));
    }
  }

 private:
  ogg_sync_state sync_{};
  ogg_stream_state stream_{};
  bool stream_ready_ = false;
};

bool starts_with(const ogg_packet& p, std::string_view magic) {
  return static_cast<std::size_t>(p.bytes) >= magic.size() &&
         std::memcmp(p.packet, magic.data(), magic.size()) == 0;
}

// A 16-bit PCM WAV file written through a buffer, its sizes filled in at the end.
class WavWriter {
 public:
  // Writes a header with zero sizes first, so that the samples start at byte 44 and finalize can
  // overwrite it in place. If that write fails the file is closed but stays on disk; removing it
  // is up to the caller.
  static Result<std::unique_ptr<WavWriter>> create(const std::filesystem::path& path,
                                                   std::uint16_t channels) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(sys_error(errno));
    FILE* f = ::fdopen(fd, "wb");
    if (!f) {
      ::close(fd);
      return std::unexpected(sys_error(errno));
    }
    std::unique_ptr<WavWriter> w(new WavWriter(f, channels));
    if (std::fwrite(w->header(0).data(), 1, 44, f) != 44) return std::unexpected(sys_error(errno));
    return w;
  }
  // Closes the file only if finalize did not get as far as doing so.
  ~WavWriter() {
    if (file_) std::fclose(file_);
  }

  Result<> write(std::span<const std::int16_t> samples) {
    for (auto s : samples) {
      // WAV stores the low byte first. Splitting by shifts gives that on any host: -2 is written
      // as fe ff.
      const unsigned char b[2] = {static_cast<unsigned char>(s & 0xff),
                                  static_cast<unsigned char>((s >> 8) & 0xff)};
      if (std::fwrite(b, 1, 2, file_) != 2) return std::unexpected(sys_error(errno));
      data_bytes_ += 2;
    }
    return {};
  }

  // Call once, after the last write: it gives up the file, and write has nothing to write to
  // afterwards. The header is rewritten, flushed from the stdio buffer and synced before the
  // close.
  Result<> finalize() {
    const auto h = header(data_bytes_);
    if (std::fseek(file_, 0, SEEK_SET) != 0 || std::fwrite(h.data(), 1, h.size(), file_) != h.size() ||
        std::fflush(file_) != 0 || ::fsync(::fileno(file_)) != 0)
      return std::unexpected(sys_error(errno));
    // file_ is cleared before the result is known, because the stream is gone even when fclose
    // fails and the destructor must not close it again.
    const int r = std::fclose(std::exchange(file_, nullptr));
    if (r != 0) return std::unexpected(sys_error(errno));
    return {};
  }

 private:
  WavWriter(FILE* f, std::uint16_t channels) : file_(f), channels_(channels) {}

  std::array<std::uint8_t, 44> header(std::uint64_t data) const {
    std::array<std::uint8_t, 44> h{};
    // Stores the low `n` bytes of `v`, lowest first.
    auto put = [&](std::size_t at, std::uint32_t v, int n) {
      for (int i = 0; i < n; ++i) h[at + i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xff);
    };
    // The size fields have 32 bits. Longer data is reported as the largest size for which 36 +
    // size still fits.
    const auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(data, 0xffffffffu - 36));
    std::memcpy(h.data(), "RIFF", 4);
    // Counts what follows the first 8 bytes: the remaining 36 bytes of the header plus the data.
    // 1000 bytes of samples give 1036.
    put(4, 36 + size, 4);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    put(16, 16, 4);
    put(20, 1, 2);  // PCM
    put(22, channels_, 2);
    put(24, kDecodeRate, 4);
    // Bytes per second, at two bytes per sample and channel. The next field is the size of one
    // sample across all channels, which is 4 for stereo.
    put(28, kDecodeRate * channels_ * 2, 4);
    put(32, channels_ * 2, 2);
    put(34, 16, 2);
    std::memcpy(h.data() + 36, "data", 4);
    put(40, size, 4);
    return h;
  }

  FILE* file_;
  std::uint16_t channels_;
  std::uint64_t data_bytes_ = 0;
};

// Releases the decoder on whichever path the conversion returns.
struct Decoder {
  OpusDecoder* dec = nullptr;
  ~Decoder() {
    if (dec) opus_decoder_destroy(dec);
  }
};

// `b` must lie between 1 and 63, since shifting a 64-bit value by 64 is undefined.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// Appends the low `n` bytes, lowest first, so the hashed bytes are the same on any host: 0x1234
// with n = 2 adds 34 12.
void put_le(std::vector<std::uint8_t>& out, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xff));
}

// A file whose size cannot be read counts as 0, so neither naming a copy nor logging it can fail.
std::uint64_t file_size_or_zero(const std::filesystem::path& p) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(p, ec);
  return ec ? 0 : n;
}

// Closes the descriptor at the end of its scope. Copying is ruled out because two owners would
// close the same number twice.
struct OpenFile {
  explicit OpenFile(int f) : fd(f) {}
  int fd;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() { ::close(fd); }
};

// One read of up to `into`'s size; the count read.
Result<std::size_t> read_some(int fd, std::span<char> into) {
  for (;;) {
    const auto n = ::read(fd, into.data(), into.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    // A read interrupted by a signal is tried again. The count may be smaller than asked for, and
    // 0 means the end of the file.
    if (errno != EINTR) return std::unexpected(sys_error(errno));
  }
}

// The file from its start to its end, whatever its size said before.
Result<std::vector<std::uint8_t>> read_whole(int fd) {
  std::vector<std::uint8_t> bytes;
  std::array<char, 65536> chunk;
  // The check of the first four bytes has already moved the file position, so reading starts over
  // from the beginning.
  if (::lseek(fd, 0, SEEK_SET) != 0) return std::unexpected(sys_error(errno));
  for (;;) {
    const auto n = TRY(read_some(fd, std::span(chunk)));
    if (n == 0) return bytes;
    // Only the first n bytes belong to this read; the rest of the chunk is left from earlier ones
    // or was never set.
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
  }
}

// Unique within this process and across processes, for the unfinished copy.
std::string unique_suffix() {
  // The counter separates conversions within this process and the process id separates processes,
  // giving for example ".4242-0.part".
  static std::atomic<std::uint64_t> counter{0};
  return fmt::format(".{}-{}.part", ::getpid(), counter.fetch_add(1));
}

}  // namespace

// Keeps ASCII letters, digits, "_" and "-" and drops everything else, so "my take (2)" becomes
// "mytake2". The limit counts kept characters, and the result may be empty.
std::string sanitize_filename_part(std::string_view text, std::size_t limit) {
  std::string out;
  for (char c : text) {
    if (out.size() >= limit) break;
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (ok) out.push_back(c);
  }
  return out;
}

// SipHash with one round per 8-byte word and three rounds at the end. The result becomes part of
// file names, so changing it would give existing sources new copies beside their old ones.
std::uint64_t siphash13(std::span<const std::uint8_t> bytes) {
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
                v3 = 0x7465646279746573ULL;
  auto round = [&] {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  };
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t m = 0;
    for (int k = 0; k < 8; ++k) m |= static_cast<std::uint64_t>(bytes[i + k]) << (8 * k);
    v3 ^= m;
    round();
    v0 ^= m;
  }
  // The last word carries the length modulo 256 in its top byte and the 0 to 7 left-over bytes
  // below. For 11 bytes that is 0x0b on top and three data bytes, so inputs that differ only in
  // trailing zeros give different words.
  std::uint64_t last = static_cast<std::uint64_t>(n & 0xff) << 56;
  for (std::size_t k = 0; i + k < n; ++k) last |= static_cast<std::uint64_t>(bytes[i + k]) << (8 * k);
  v3 ^= last;
  round();
  v0 ^= last;
  v2 ^= 0xff;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

// An unchanged source keeps its name, so converting it again replaces the earlier copy. A new size
// or modification time gives a different name.
std::string playback_copy_name(const std::string& source) {
  const std::filesystem::path path(source);
  std::string part;
  const auto stem = path.stem().string();
  // A stem that is not valid UTF-8, or that has no permitted character, leads to the fallback
  // name.
  if (!stem.empty() && text::to_valid_utf8(stem) == stem) part = sanitize_filename_part(stem, kMaxNamePart);
  if (part.empty()) part = kFallbackNamePart;

  std::vector<std::uint8_t> fed(source.begin(), source.end());
  // This byte does not occur in UTF-8 text, so it marks where such a path ends and the size
  // begins.
  fed.push_back(0xff);
  put_le(fed, file_size_or_zero(path), 8);
  struct stat st{};
  // Without a readable status the time is left out of the hash and a name is still produced.
  if (::stat(path.c_str(), &st) == 0) {
    put_le(fed, static_cast<std::uint64_t>(static_cast<std::int64_t>(st.st_mtim.tv_sec)), 8);
    put_le(fed, static_cast<std::uint32_t>(st.st_mtim.tv_nsec), 4);
  }
  return fmt::format("{}-{:x}.wav", part, siphash13(fed));
}

// May leave an unfinished file at `output` when it fails; the caller removes it.
Result<> write_ogg_opus_as_wav(std::span<const std::uint8_t> bytes, const std::filesystem::path& output) {
  OggPacketReader reader(bytes);
  auto head = reader.next();
  if (!head) return std::unexpected(fmt::format("Failed to read Opus header: {}", head.error()));
  if (!*head) return std::unexpected(std::string("No Opus header found"));
  const auto& h = **head;
  // The fixed part of the header is 19 bytes long, so this check also covers the reads at offsets
  // 9 to 11 below.
  if (h.bytes < 19 || !starts_with(h, "OpusHead"))
    return std::unexpected(std::string("Missing Opus identification header"));
  const int channels = h.packet[9];
  if (channels != 1 && channels != 2)
    return std::unexpected(fmt::format("Unsupported Opus channel count for playback: {}", channels));
  // Low byte first: 38 01 in hex is 312. It is read before the reader is called again, because the
  // packet points into libogg's memory, which the next page may overwrite or move.
  const std::uint64_t pre_skip = static_cast<std::uint64_t>(h.packet[10] | (h.packet[11] << 8));

  // The content is not used, but the packet has to be taken out so that the loop below starts at
  // the first audio packet.
  auto tags = reader.next();
  if (!tags) return std::unexpected(fmt::format("Failed to read Opus tags: {}", tags.error()));
  if (!*tags) return std::unexpected(std::string("No Opus tags found"));

  Decoder decoder;
  int err = OPUS_OK;
  decoder.dec = opus_decoder_create(static_cast<opus_int32>(kDecodeRate), channels, &err);
  if (err != OPUS_OK || !decoder.dec) {
    decoder.dec = nullptr;
    return std::unexpected(fmt::format("Failed to create Opus decoder: {}", opus_strerror(err)));
  }
  auto wav = WavWriter::create(output, static_cast<std::uint16_t>(channels));
  if (!wav) return std::unexpected(fmt::format("Failed to create playback WAV: {}", wav.error()));

  // Counts interleaved values, not frames: a pre-skip of 312 is 624 values in stereo.
  std::uint64_t to_skip = pre_skip * static_cast<std::uint64_t>(channels);
  std::vector<std::int16_t> pcm(static_cast<std::size_t>(kDecodeBufferFrames * channels));
  for (;;) {
    auto packet = reader.next();
    if (!packet) return std::unexpected(fmt::format("Failed to read Opus packet: {}", packet.error()));
    if (!*packet) break;
    // Both the limit passed in and the count returned are per channel, hence the multiplication by
    // the channel count for the buffer and the span.
    const int frames = opus_decode(decoder.dec, (*packet)->packet, static_cast<opus_int32>((*packet)->bytes),
                                   pcm.data(), kDecodeBufferFrames, 0);
    if (frames < 0)
      return std::unexpected(fmt::format("Failed to decode Opus packet: {}", opus_strerror(frames)));
    if (frames == 0) continue;
    std::span<const std::int16_t> out(pcm.data(), static_cast<std::size_t>(frames * channels));
    // The pre-skip may cover more than one packet. With 312 to skip in mono, a packet of 960
    // frames writes 648, while one of 120 is dropped whole and leaves 192 for the next.
    const auto drop = static_cast<std::size_t>(std::min<std::uint64_t>(to_skip, out.size()));
    to_skip -= drop;
    if (auto w = (*wav)->write(out.subspan(drop)); !w)
      return std::unexpected(fmt::format("Failed to write playback WAV sample: {}", w.error()));
  }
  if (auto f = (*wav)->finalize(); !f)
    return std::unexpected(fmt::format("Failed to finalize playback WAV: {}", f.error()));
  return {};
}

// Blocks while it reads, decodes and syncs. Returns either the cleaned-up request path or the path
// of the WAV copy.
Result<std::string> prepare_audio_for_playback_sync(transfers::Folders& folders,
                                                    std::string_view audio_path) {
  auto trimmed = audio_path;
  while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front())))
    trimmed.remove_prefix(1);
  while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back())))
    trimmed.remove_suffix(1);
  if (trimmed.starts_with("file://")) trimmed.remove_prefix(7);
  const std::string source(trimmed);

  // Held to our two folders before anything touches the file, and refused in one text whether
  // or not it exists, so a page learns nothing of the files around them; nor are they logged.
  std::error_code resolve_error;
  // Resolves links and ".." and also accepts a path whose last parts do not exist. The folder
  // check and the open both use this result, so they judge the same path.
  const auto resolved = std::filesystem::weakly_canonical(source, resolve_error);
  if (resolve_error || !TRY(transfers::inside_zarn_audio_roots(folders, resolved)))
    return std::unexpected(std::string(kOutsideText));

  // Without O_NONBLOCK a FIFO would hold this blocking-pool thread until a writer came.
  const int fd = ::open(resolved.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("Failed to open playback audio file: {}", sys_error(errno)));
  // Closes the descriptor on each return from here on.
  const OpenFile held{fd};
  struct stat st{};
  // Asks about the open descriptor rather than the path, so the answer holds for the file that is
  // read even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0)
    return std::unexpected(fmt::format("Failed to open playback audio file: {}", sys_error(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(kNotRegularText));

  char magic[4];
  const auto got = read_some(fd, std::span(magic));
  if (!got) return std::unexpected(fmt::format("Failed to read playback audio header: {}", got.error()));
  auto keep = [&](std::uint64_t bytes) {
    log::info(kLogTarget, "[audio-playback] using original audio for playback: path={}, bytes={}", source,
              bytes);
    return text::to_valid_utf8(source);
  };
  // A file of fewer than four bytes cannot be Ogg and is kept as it is.
  if (*got != 4 || std::memcmp(magic, "OggS", 4) != 0) return keep(static_cast<std::uint64_t>(st.st_size));

  auto whole = read_whole(fd);
  if (!whole) return std::unexpected(fmt::format("Failed to read playback audio file: {}", whole.error()));
  const std::vector<std::uint8_t> bytes = std::move(*whole);
  {
    // Ogg may hold other codecs, so the first packet decides; anything but an Opus header, or an
    // unreadable first page, keeps the original. This reader is freed before the conversion sets
    // up its own.
    OggPacketReader reader(bytes);
    auto first = reader.next();
    if (!first || !*first || (*first)->bytes < 8 || !starts_with(**first, "OpusHead"))
      return keep(bytes.size());
  }

  auto temp = folders.temp_root();
  if (!temp)
    return std::unexpected(fmt::format("Failed to create playback audio directory: {}", temp.error()));
  const auto folder = *temp / kPlaybackFolder;
  if (auto made = paths::ensure_private_dir(folder); !made)
    return std::unexpected(fmt::format("Failed to create playback audio directory: {}", made.error()));
  const auto output = folder / playback_copy_name(source);
  // Lies in the same folder as the final name, so the rename stays within one file system. Two
  // conversions of one source write separate partial files.
  const auto part = std::filesystem::path(output.string() + unique_suffix());
  if (auto r = write_ogg_opus_as_wav(bytes, part); !r) {
    std::error_code ec;
    std::filesystem::remove(part, ec);
    return std::unexpected(r.error());
  }
  std::error_code ec;
  // Replaces an existing copy in one step, so a player opening the final name gets a complete
  // file.
  std::filesystem::rename(part, output, ec);
  if (ec) {
    std::filesystem::remove(part, ec);
    return std::unexpected(fmt::format("Failed to finalize playback WAV: {}", ec.message()));
  }
  log::info(kLogTarget,
            "[audio-playback] converted Ogg Opus for playback: source={}, source_bytes={}, output={}, "
            "output_bytes={}",
            source, bytes.size(), output.string(), file_size_or_zero(output));
  return text::to_valid_utf8(output.string());
}

// Deletes copies older than kCopyLifetime, measured against the `now` passed in. If the folder
// cannot be opened, the iterator is empty and nothing happens.
void sweep_playback_copies(std::filesystem::file_time_type now) {
  auto temp = paths::zarn_temp_dir();
  if (!temp) return;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(*temp / kPlaybackFolder, ec)) {
    std::error_code e;
    // is_regular_file follows links, so a link to a regular file needs the second test to be
    // skipped.
    if (!entry.is_regular_file(e) || entry.is_symlink(e)) continue;
    const auto name = entry.path().filename().string();
    // Partial files are included, since an interrupted conversion leaves one behind that nothing
    // else here would remove.
    if (!name.ends_with(".wav") && !name.ends_with(".part")) continue;
    const auto written = entry.last_write_time(e);
    // The error is tested first: on failure the time is the smallest possible value, and the age
    // computed from it would mean nothing.
    if (!e && now - written > kCopyLifetime) std::filesystem::remove(entry.path(), e);
  }
}

}  // namespace zarn::audio_playback
