#pragma once

// What the computer plays, as the second track of a meeting: a record stream on the default
// output's monitor at 48 kHz mono s16, appended under the track cap to a shared buffer that the
// meeting session drains. Paused, the stream keeps running and its audio is discarded. When the
// default output changes or vanishes, or the sound server restarts, the stream moves to the
// output that is the default then, and the gap comes back as silence; the error flag stays set.
//
// The monitor carries everything the output plays, Zarn's own sound cues included.

#include <atomic>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result/result.hpp"
#include "meeting_checkpoint/bounded_pcm.hpp"
#include "platform/audio/audio_system.hpp"

namespace zarn::meeting_microphone {

inline constexpr std::string_view kSystemAudioTarget = "zarn_lib::system_audio";
inline constexpr std::uint32_t kSystemAudioRate = 48000;

class SystemAudioCapture {
 public:
  // An idle capture on `system`, which outlives it.
  explicit SystemAudioCapture(audio::AudioSystem& system);
  ~SystemAudioCapture();
  SystemAudioCapture(const SystemAudioCapture&) = delete;
  SystemAudioCapture& operator=(const SystemAudioCapture&) = delete;

  [[nodiscard]] Result<> start();
  void set_paused(bool paused);
  // The samples since the last drain, taken out of the buffer.
  [[nodiscard]] Result<std::vector<std::int16_t>> stop();

  const meeting_checkpoint::SharedPcm& samples() const { return sink_->samples; }
  const std::shared_ptr<std::atomic<bool>>& capture_error() const { return sink_->capture_error; }
  // The first-sample instant of the current run.
  std::optional<std::chrono::steady_clock::time_point> first_sample_at() const;
  // The same instant as a value other threads may read; a later start makes a new one.
  meeting_checkpoint::SharedInstant first_sample_instant() const { return sink_->first_sample_at; }

  // What one run's callbacks reach; each start makes a new one around the same buffer and flags,
  // with a fresh first-sample instant.
  struct Sink {
    meeting_checkpoint::SharedPcm samples;
    meeting_checkpoint::SharedInstant first_sample_at;
    std::shared_ptr<std::atomic<bool>> paused;
    std::shared_ptr<std::atomic<bool>> capture_error;
  };

 private:
  audio::AudioSystem& system_;
  std::shared_ptr<Sink> sink_;
  std::unique_ptr<audio::InputStream> stream_;
};

}  // namespace zarn::meeting_microphone
