#pragma once

// The short sounds around a recording: a start, an end and an error cue, MP3 clips built into the
// program, decoded from memory and played on the default output at a fixed volume. A call
// returns as soon as the sound has started; cues close together overlap.

#include <cstdint>
#include <span>

#include "base/json/record.hpp"
#include "base/result/result.hpp"
#include "platform/audio/audio_system.hpp"

namespace zarn::sound_cues {

inline constexpr float kPlaybackVolume = 0.72f;

enum class RecordingCue { Start, End, Error };

// "start", "end", "error"; reading also takes the one-member object form {"error": null}.
constexpr auto describe(json::Tag<RecordingCue>) {
  return json::enumeration<RecordingCue>(
      "RecordingCue",
      {{"start", RecordingCue::Start}, {"end", RecordingCue::End}, {"error", RecordingCue::Error}});
}

// The clip of a cue, as built into the program.
std::span<const std::uint8_t> cue_clip(RecordingCue cue);

// MP3 data held in memory to interleaved f32; "failed to decode cue audio: {}" when it is none.
Result<audio::PcmClip> decode_mp3(std::span<const std::uint8_t> bytes);

class SoundCues {
 public:
  explicit SoundCues(audio::AudioSystem& audio) : audio_(audio) {}

  // "play_recording_cue"
  Result<> play_recording_cue(RecordingCue cue);
  Result<> play_bytes(std::span<const std::uint8_t> bytes);

 private:
  audio::AudioSystem& audio_;
};

}  // namespace zarn::sound_cues
