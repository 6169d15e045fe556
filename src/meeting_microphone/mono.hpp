#pragma once

// A delivered buffer as mono i16, by the rule both meeting tracks share: a frame's samples summed
// and divided by the channel count (also for a short last frame), floats scaled by 32767, clamped
// and truncated toward zero, NaN as 0.

#include <cstdint>
#include <vector>

#include "platform/audio/audio_system.hpp"

namespace zarn::meeting_microphone {

// False for a format the rule does not take (unsigned 16-bit); `out` is then empty.
bool to_mono_i16(const audio::InputBuffer& buffer, std::vector<std::int16_t>& out);

// The largest absolute value among `samples`; −32768 counts as 32768.
std::uint32_t peak_of(const std::vector<std::int16_t>& samples);

}  // namespace zarn::meeting_microphone
