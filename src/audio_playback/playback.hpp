#pragma once

// Stored recordings made playable in the web view: an Ogg Opus file is decoded into a 16-bit WAV
// copy in the "playback" folder of the temporary "zarn" folder, and its path returned; any other
// file's own path comes back. Only a regular file inside our temporary folder or meeting-audio is
// read; any other path is refused before it is opened. A copy is written under a unique name and renamed into
// place, so two calls for one source never leave a torn file; copies a day old are swept at start.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/result/result.hpp"
#include "transfers/transfers.hpp"

namespace zarn::audio_playback {

inline constexpr std::string_view kLogTarget = "zarn_lib::audio_playback";
inline constexpr std::uint32_t kDecodeRate = 48000;
inline constexpr int kDecodeBufferFrames = 5760;  // 120 ms, the longest Opus packet
inline constexpr std::size_t kMaxNamePart = 80;
inline constexpr std::string_view kFallbackNamePart = "audio";
inline constexpr std::string_view kPlaybackFolder = "playback";
inline constexpr std::chrono::hours kCopyLifetime{24};
inline constexpr std::string_view kOutsideText =
    "Refusing to read audio file outside the Zarn temp or meeting-audio directories";
inline constexpr std::string_view kNotRegularText = "Failed to open playback audio file: not a regular file";

// Only ASCII letters, digits, "_" and "-", at most `limit` of them.
std::string sanitize_filename_part(std::string_view text, std::size_t limit);

// SipHash-1-3 with both keys 0.
std::uint64_t siphash13(std::span<const std::uint8_t> bytes);

// "{name part}-{hash in hex}.wav" for the source at `source` (its text as given).
std::string playback_copy_name(const std::string& source);

// Decodes an in-memory Ogg Opus file into a WAV file at `output`.
[[nodiscard]] Result<> write_ogg_opus_as_wav(std::span<const std::uint8_t> bytes,
                                             const std::filesystem::path& output);

// The whole conversion; `audio_path` may carry white space and a leading "file://". The copy goes
// to the "playback" folder of `folders`' temporary root.
[[nodiscard]] Result<std::string> prepare_audio_for_playback_sync(transfers::Folders& folders,
                                                                  std::string_view audio_path);

// Removes playback copies (and unfinished ones) last written more than a day before `now`.
void sweep_playback_copies(
    std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

}  // namespace zarn::audio_playback
