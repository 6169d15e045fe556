#pragma once

// A scripted voice-processing unit for the faults a real one cannot be asked for: an
// initialisation that hangs, a unit that never calls back, an oversize request, a render error, a
// stop or a dispose that fails. Once started it calls back every 10 ms from a thread of its own
// with a constant signal.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/audio/voice_processing_unit.hpp"

namespace zarn::audio {

struct VoiceProcessingScript {
  std::chrono::milliseconds initialize_delay{0};  // initialize() answers only after this long
  bool no_callbacks = false;
  std::uint32_t callback_frames = kVoiceProcessingFrames;
  std::int16_t level = 1000;  // the value of every rendered sample
  std::optional<int> bind_status, initialize_status, start_status, render_status, stop_status, dispose_status;
  std::optional<std::uint32_t> max_buffer_frames;
};

// What the units of one script did; shared with them.
struct VoiceProcessingRecord {
  std::atomic<int> created{0};
  std::atomic<int> disposed{0};  // dispose calls that succeeded
  std::atomic<int> alive{0};     // units not yet destroyed
  std::atomic<int> started{0};
};

std::unique_ptr<VoiceProcessingUnit> make_simulated_voice_processing_unit(
    VoiceProcessingScript script, std::shared_ptr<VoiceProcessingRecord> record);

}  // namespace zarn::audio
