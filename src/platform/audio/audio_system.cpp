/*
 * Gives sample formats and stream errors their text form; for stream errors, the backend's own
 * text is kept only when the device is still available.
 */
#include "platform/audio/audio_system.hpp"

namespace zarn::audio {

std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I16:
      return "I16";
    case SampleFormat::U16:
      return "U16";
    case SampleFormat::F32:
      return "F32";
  }
  return "F32";
}

std::string describe(const StreamError& error) {
  if (error.kind == StreamErrorKind::DeviceNotAvailable) return "DeviceNotAvailable";
  return "BackendSpecific { err: " + error.text + " }";
}

}  // namespace zarn::audio
