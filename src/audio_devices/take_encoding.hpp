#pragma once

// A dictation take as a mono Ogg Opus file: silence trimmed, loudness evened out, odd rates
// resampled to 48 kHz by linear interpolation, 20 ms frames at 24 kbit/s. One blocking call, run
// on the blocking pool, that streams from the take to the file without copying the take.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/result/result.hpp"

namespace zarn::audio_devices {

inline constexpr double kSilenceThreshold = 0.005;
inline constexpr std::size_t kMinSilenceWindows = 15;
inline constexpr std::int32_t kOpusBitrate = 24000;
inline constexpr std::uint32_t kOggSerial = 1;
inline constexpr std::string_view kOpusVendor = "zarn-opus-encoder";
// Below this a take is refused as an invalid rate.
inline constexpr std::uint32_t kMinSampleRate = 100;

// The kept part of the take: leading and trailing silence of 150 ms or more cut in 10 ms windows.
// Empty when the whole take is silent.
struct KeptRange {
  std::size_t begin = 0;
  std::size_t end = 0;
};
KeptRange kept_range(std::span<const std::int16_t> samples, std::uint32_t sample_rate);
std::vector<std::int16_t> trim_silence(std::span<const std::int16_t> samples, std::uint32_t sample_rate);

// The 19-byte identification header and the 33-byte comment header.
std::vector<std::uint8_t> opus_head(std::uint16_t pre_skip, std::uint32_t input_rate);
std::vector<std::uint8_t> opus_tags();

// Writes "audio-recording-<local time>.opus" in `folder` (created with its parents when missing)
// and returns its absolute path. A failure leaves no file behind.
Result<std::string> encode_to_opus(std::span<const std::int16_t> samples, std::uint32_t sample_rate,
                                   const std::filesystem::path& folder);

}  // namespace zarn::audio_devices
