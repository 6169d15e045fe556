/*
 * Turns a cue, or MP3 bytes from a caller, into sound. A cue selects its embedded clip, mpg123
 * decodes the bytes from memory into one float clip, and the audio system gets that clip to play.
 * Each call decodes afresh, and the first failure ends it and comes back as text.
 */
#include "sound_cues/sound_cues.hpp"

#include <fmt/format.h>
#include <mpg123.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>

extern "C" {
extern const unsigned char zarn_cue_start[];
extern const std::size_t zarn_cue_start_size;
extern const unsigned char zarn_cue_end[];
extern const std::size_t zarn_cue_end_size;
extern const unsigned char zarn_cue_error[];
extern const std::size_t zarn_cue_error_size;
}

namespace zarn::sound_cues {

namespace {

struct Handle {
  // Owned here, so every early return of the decoder frees it; null when mpg123_new failed.
  mpg123_handle* h = nullptr;
  ~Handle() {
    if (h) mpg123_delete(h);
  }
};

std::string decode_error(std::string_view what) {
  return fmt::format("failed to decode cue audio: {}", what);
}

}  // namespace

std::span<const std::uint8_t> cue_clip(RecordingCue cue) {
  switch (cue) {
    case RecordingCue::Start:
      return {zarn_cue_start, zarn_cue_start_size};
    case RecordingCue::End:
      return {zarn_cue_end, zarn_cue_end_size};
    case RecordingCue::Error:
      return {zarn_cue_error, zarn_cue_error_size};
  }
  // Reached only by a value outside the enumerators; the empty span then fails to decode instead
  // of playing.
  return {};
}

Result<audio::PcmClip> decode_mp3(std::span<const std::uint8_t> bytes) {
  int err = MPG123_OK;
  Handle dec;
  dec.h = mpg123_new(nullptr, &err);
  if (!dec.h) return std::unexpected(decode_error(mpg123_plain_strerror(err)));
  mpg123_param(dec.h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  // Every rate the decoder knows, always as f32.
  mpg123_format_none(dec.h);
  const long* rates = nullptr;
  std::size_t count = 0;
  mpg123_rates(&rates, &count);
  for (std::size_t i = 0; i < count; ++i)
    mpg123_format(dec.h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
  if (mpg123_open_feed(dec.h) != MPG123_OK) return std::unexpected(decode_error(mpg123_strerror(dec.h)));

  audio::PcmClip clip;
  bool have_format = false;
  std::array<unsigned char, 16384> out{};
  const unsigned char* in = bytes.data();
  std::size_t in_size = bytes.size();
  for (;;) {
    std::size_t done = 0;
    // The first pass hands over the whole input, which mpg123 buffers; later passes give none and
    // only drain decoded output.
    const int r = mpg123_decode(dec.h, in, in_size, out.data(), out.size(), &done);
    in = nullptr;
    in_size = 0;
    if (r == MPG123_NEW_FORMAT) {
      long rate = 0;
      int channels = 0, encoding = 0;
      mpg123_getformat(dec.h, &rate, &channels, &encoding);
      clip.sample_rate = static_cast<std::uint32_t>(rate);
      clip.channels = static_cast<std::uint16_t>(channels);
      have_format = true;
    }
    const auto* f = reinterpret_cast<const float*>(out.data());
    // `done` counts bytes: a full buffer of 16384 adds 4096 floats. Appending comes before the end
    // test, so samples delivered with the last status are kept.
    clip.samples.insert(clip.samples.end(), f, f + done / sizeof(float));
    // No further input will come, so a request for more means the end of the clip.
    if (r == MPG123_NEED_MORE || r == MPG123_DONE) break;
    if (r != MPG123_OK && r != MPG123_NEW_FORMAT)
      return std::unexpected(decode_error(mpg123_strerror(dec.h)));
  }
  // Empty or non-MP3 input can end the loop without a decoder error, so it is caught here.
  if (!have_format || clip.samples.empty()) return std::unexpected(decode_error("no MPEG audio frames"));
  return clip;
}

Result<> SoundCues::play_bytes(std::span<const std::uint8_t> bytes) {
  auto clip = TRY(decode_mp3(bytes));
  if (auto played =
          audio_.play_clip(std::make_shared<const audio::PcmClip>(std::move(clip)), kPlaybackVolume);
      !played)
    return std::unexpected(played.error().text);
  return {};
}

Result<> SoundCues::play_recording_cue(RecordingCue cue) { return play_bytes(cue_clip(cue)); }

}  // namespace zarn::sound_cues
