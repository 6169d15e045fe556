#pragma once

// The recovery manifest "metadata.json" of one recording: what its recovery folder holds and how
// far the recording got. Written whole in the pretty form, always all twelve members; read
// strictly (a missing required member or one given twice is refused) and only up to a size cap,
// so a damaged or planted manifest is skipped, never trusted.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/json/record.hpp"
#include "base/result/result.hpp"
#include "meeting_types/config.hpp"

namespace zarn::meeting_storage {

inline constexpr std::string_view kManifestName = "metadata.json";
inline constexpr std::string_view kRecoveryRootName = "meeting-recovery";
inline constexpr std::string_view kMicPcmName = "mic.pcm";
inline constexpr std::string_view kSystemPcmName = "system.pcm";
// Far above any real manifest (a configuration with a long dictionary stays below 100 KiB).
inline constexpr std::size_t kManifestReadCap = 1024 * 1024;

inline constexpr std::string_view kStatusRecording = "recording";
inline constexpr std::string_view kStatusFinalized = "finalized";
inline constexpr std::string_view kStatusRecovered = "recovered";

struct MeetingRecoveryMetadata {
  std::string session_id;
  std::string status;
  std::string started_at;
  std::uint32_t mic_sample_rate = 0;
  std::uint32_t system_sample_rate = 0;
  std::optional<std::string> mic_wav_path;
  std::optional<std::string> system_wav_path;
  std::optional<std::string> mic_audio_path;
  std::optional<std::string> system_audio_path;
  std::optional<std::string> stereo_audio_path;
  std::optional<std::uint64_t> duration_ms;
  std::optional<meeting_types::MeetingRecordingConfig> config;

  // The encoded microphone file: `micAudioPath`, else the older `micWavPath`.
  const std::optional<std::string>& mic_path() const {
    return mic_audio_path ? mic_audio_path : mic_wav_path;
  }
  const std::optional<std::string>& system_path() const {
    return system_audio_path ? system_audio_path : system_wav_path;
  }
};

constexpr auto describe(json::Tag<MeetingRecoveryMetadata>) {
  using M = MeetingRecoveryMetadata;
  return json::record<M>("MeetingRecoveryMetadata", json::field("sessionId", &M::session_id),
                         json::field("status", &M::status), json::field("startedAt", &M::started_at),
                         json::field("micSampleRate", &M::mic_sample_rate),
                         json::field("systemSampleRate", &M::system_sample_rate),
                         json::field("micWavPath", &M::mic_wav_path).or_default(),
                         json::field("systemWavPath", &M::system_wav_path).or_default(),
                         json::field("micAudioPath", &M::mic_audio_path).or_default(),
                         json::field("systemAudioPath", &M::system_audio_path).or_default(),
                         json::field("stereoAudioPath", &M::stereo_audio_path).or_default(),
                         json::field("durationMs", &M::duration_ms).or_default(),
                         json::field("config", &M::config).or_default())
      .objects_only();
}

// The pretty form: two blanks per level, ": " after a name, no trailing newline.
std::string manifest_text(const MeetingRecoveryMetadata& manifest);
// The reader's error (with its position) as text.
Result<MeetingRecoveryMetadata> parse_manifest(std::string_view text);

enum class ManifestRead { Missing, Failed };
struct ManifestReadError {
  ManifestRead kind = ManifestRead::Failed;
  std::string message;
};
// The manifest file's text: refused past the cap, through a link, or when not a regular file.
std::expected<std::string, ManifestReadError> read_manifest_text(const std::filesystem::path& path);

// The regular file a manifest path names, canonical. Paths are stored as text, which cannot carry
// a folder name that is not UTF-8 (nor follow folders that moved), so a stored path that does not
// resolve is taken as the session's own file at the same place under the canonical `temp_dir`
// ("meeting_{mic,system,stereo}_SESSION[_recovered].opus") or the canonical `audio_root`
// (SESSION/ATTEMPT/{mic,system,stereo}.opus), inside that root. Otherwise the stored path's error.
std::expected<std::filesystem::path, std::error_code> resolve_manifest_file(
    const std::optional<std::string>& stored, std::string_view session_id,
    const std::filesystem::path& temp_dir, const std::optional<std::filesystem::path>& audio_root);

// UTC in RFC 3339 with the offset "+00:00": fractions of 3, 6 or 9 digits, the fewest that keep
// every non-zero digit, none when zero ("2026-03-01T09:30:05.120+00:00").
std::string rfc3339_utc(std::chrono::system_clock::time_point at);

}  // namespace zarn::meeting_storage
