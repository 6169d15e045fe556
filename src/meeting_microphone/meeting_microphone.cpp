/*
 * Opens the microphone for a meeting and feeds mono 16-bit samples, a peak level and callback
 * times into handles shared with the capture object. With echo cancellation requested, voice
 * processing is tried first and a plain stream is the fallback; otherwise the plain stream is used
 * directly. The resulting capture holds one of the two backends, and `pause` and `resume` act on
 * whichever is set.
 */
#include "meeting_microphone/meeting_microphone.hpp"

#include <fmt/format.h>

#include "base/logging/log.hpp"
#include "meeting_microphone/mono.hpp"
#include "platform/audio/reopening_stream.hpp"

namespace zarn::meeting_microphone {

namespace log = logging;
namespace vpc = voice_processing_capture;

namespace {

vpc::SharedHandles fresh_handles(std::size_t room) {
  return {meeting_checkpoint::make_shared_pcm(room), std::make_shared<std::atomic<std::uint32_t>>(0),
          std::make_shared<meeting_checkpoint::SetOnceInstant>()};
}

}  // namespace

MeetingMicrophone::MeetingMicrophone(const audio_devices::DeviceLayer& devices, vpc::UnitFactory units,
                                     std::shared_ptr<audio_devices::InputStreamCounter> streams,
                                     std::chrono::milliseconds voice_processing_timeout)
    : devices_(devices),
      units_(std::move(units)),
      streams_(std::move(streams)),
      timeout_(voice_processing_timeout) {}

Result<std::unique_ptr<MeetingMicCapture>> MeetingMicrophone::start_meeting_mic(
    const meeting_types::MeetingRecordingConfig& config) {
  // The gain guard: the device at full input volume.
  if (auto resolved = devices_.resolve_input_device_id(config.device_id)) {
    (void)devices_.ensure_full_input_volume(resolved->key, resolved->matched && config.device_id
                                                               ? std::string_view(*config.device_id)
                                                               : std::string_view("system default input"));
  } else {
    log::debug(kLogTarget, "[gain-guard] skipping meeting mic volume check - {}", resolved.error());
  }

  if (config.meeting_echo_cancellation) {
    // The plain path makes its own handles, so a failed voice attempt never shares a sample buffer
    // with the stream that replaces it.
    auto handles = fresh_handles(vpc::kSampleRate);
    auto voice = vpc::VoiceProcessingCapture::start_with_timeout(devices_, units_, config.device_id, handles,
                                                                 timeout_, vpio_init_pending_);
    if (voice) {
      log::info(kLogTarget, "[meeting-actor] Using VoiceProcessingIO (AEC) mic capture at {}Hz",
                vpc::kSampleRate);
      std::unique_ptr<MeetingMicCapture> capture(new MeetingMicCapture);
      capture->handles_ = handles;
      capture->sample_rate_ = vpc::kSampleRate;
      capture->mic_error_ = (*voice)->mic_error();
      capture->last_callback_ms_ = (*voice)->last_callback_ms();
      // The move has to come last, because the two lines above still read through `*voice`.
      capture->voice_ = std::move(*voice);
      return capture;
    }
    log::warn(kLogTarget,
              "[meeting-actor] VoiceProcessingIO mic capture unavailable, falling back to plain stream: {}",
              voice.error());
  }
  return start_plain(config.device_id);
}

// Looks for the requested device, falls back to the default input, then builds and starts the
// stream in the device's default format. Errors up to the final `play` return before the capture
// is handed out, and its destructor then releases what was built.
Result<std::unique_ptr<MeetingMicCapture>> MeetingMicrophone::start_plain(
    const std::optional<std::string>& device_id) {
  auto& audio = devices_.audio();
  std::optional<audio::DeviceInfo> device;
  if (device_id) {
    const auto parsed = audio_devices::parse_device_id(*device_id);
    log::debug(kLogTarget, "[meeting-actor] Looking for device: name='{}', idx={}", parsed.name, parsed.n);
    if (auto list = audio.devices()) {
      std::uint64_t count = 0;
      for (const auto& d : *list) {
        // Only devices with the same name and a usable input configuration are counted, so the
        // index tells equal names apart. With two microphones called "USB Mic", index 1 skips the
        // first (`count` 0) and takes the second.
        if (d.name != parsed.name || !audio.default_input_config(d.key)) continue;
        if (count++ == parsed.n) {
          device = d;
          break;
        }
      }
    }
    if (!device)
      log::warn(kLogTarget, "[meeting-actor] Device '{}' not found, falling back to default", *device_id);
  }
  if (!device) {
    auto def = audio.default_input();
    if (!def || !*def)
      return std::unexpected(std::string(device_id ? "No suitable input device" : "No default input device"));
    // Starts with the key standing in for the name, so the default device stays usable when the
    // device list fails or lacks it; a matching list entry then replaces it.
    device = audio::DeviceInfo{**def, **def, 1};
    if (auto list = audio.devices())
      for (const auto& d : *list)
        if (d.key == **def) device = d;
  }
  const std::string name = device->name.empty() ? std::string("Unknown") : device->name;
  auto input = audio.default_input_config(device->key);
  if (!input) return std::unexpected(fmt::format("Failed to get mic config: {}", input.error().text));
  log::info(kLogTarget, "[meeting-actor] Mic device: '{}', {}Hz, {}ch, {}", name, input->sample_rate,
            input->channels, audio::sample_format_name(input->format));
  // Other formats are refused before a stream exists, so the callback meets only these two from
  // the opened configuration.
  if (input->format != audio::SampleFormat::F32 && input->format != audio::SampleFormat::I16)
    return std::unexpected(
        fmt::format("Unsupported mic sample format: {}", audio::sample_format_name(input->format)));

  std::unique_ptr<MeetingMicCapture> capture(new MeetingMicCapture);
  capture->handles_ = fresh_handles(input->sample_rate);
  capture->sample_rate_ = input->sample_rate;
  capture->mic_error_ = std::make_shared<std::atomic<bool>>(false);
  capture->last_callback_ms_ = std::make_shared<std::atomic<std::uint64_t>>(0);

  audio::StreamConfig stream_config{input->channels, input->sample_rate, input->format,
                                    audio::BufferSize::Default, 0};
  // The callbacks capture these by value and so share ownership with the capture; the buffers and
  // flags live as long as either side holds them.
  auto handles = capture->handles_;
  auto error = capture->mic_error_;
  auto last = capture->last_callback_ms_;
  // A vanished microphone is reopened on the default input, at the first stream's format.
  auto stream = audio::ReopeningStream::open_input(
      audio, device->key, stream_config,
      {[handles, error, last](const audio::InputBuffer& buffer) {
         // Stamped before the conversion, so a buffer that yields no samples still shows that the
         // stream is alive.
         last->store(vpc::unix_ms_now());
         handles.first_callback_at->set_if_unset(std::chrono::steady_clock::now());
         // Kept per thread so that its allocation can be reused from one callback to the next.
         thread_local std::vector<std::int16_t> mono;
         if (!to_mono_i16(buffer, mono) || mono.empty()) return;
         vpc::raise_peak(*handles.peak, mono);
         // The lock is taken only after conversion and peak update, which keeps it short for
         // whoever else uses the samples.
         std::lock_guard guard(handles.samples->mu);
         (void)handles.samples->append_locked(mono, *error);
       },
       [error](const audio::StreamError& e) {
         log::error(kLogTarget, "[meeting-actor] Mic stream error: {}", audio::describe(e));
         error->store(true, std::memory_order_release);
       },
       [handles, error](std::size_t frames) {
         // Appends one zero per missing frame, since the buffer is mono. The peak and the last
         // callback time stay untouched, so filler does not pass for live input.
         std::vector<std::int16_t> silence(frames, 0);
         std::lock_guard guard(handles.samples->mu);
         (void)handles.samples->append_locked(silence, *error);
       }});
  if (!stream) return std::unexpected(fmt::format("Failed to build mic stream: {}", stream.error().text));
  capture->plain_ = std::make_unique<audio_devices::SafeStream>(
      streams_, std::move(*stream), "meeting-mic", capture->mic_error_, capture->last_callback_ms_);
  if (auto played = capture->plain_->stream().play(); !played)
    return std::unexpected(fmt::format("Failed to start mic stream: {}", played.error().text));
  return capture;
}

// Failure is only logged; the caller cannot learn of it. Without an id the default input is
// cleared instead.
void MeetingMicrophone::clear_input_hog_for_device(const std::optional<std::string>& device_id) const {
  if (device_id) {
    if (auto r = devices_.clear_device_hog_by_label(*device_id); !r)
      log::warn(kLogTarget, "[meeting-actor] Failed to clear hog mode for input '{}': {}", *device_id,
                r.error());
    return;
  }
  if (auto r = devices_.clear_default_input_hog(); !r)
    log::warn(kLogTarget, "[meeting-actor] Failed to clear hog mode for default input device: {}", r.error());
}

// `plain_` may be dereferenced when `voice_` is empty because a capture is handed out only after
// one of them was set.
Result<> MeetingMicCapture::pause() {
  if (voice_) return voice_->pause();
  if (auto r = plain_->stream().pause(); !r)
    return std::unexpected(fmt::format("Failed to pause mic: {}", r.error().text));
  return {};
}

Result<> MeetingMicCapture::resume() {
  if (voice_) {
    TRY(voice_->play());
  } else if (auto r = plain_->stream().play(); !r) {
    return std::unexpected(fmt::format("Failed to resume mic: {}", r.error().text));
  }
  // Restarts the callback age at the moment of resuming. After a pause of 60 s the old stamp would
  // make the stream look 60,000 ms stale before its first new buffer. A failed resume returns
  // earlier and leaves the stamp alone.
  last_callback_ms_->store(vpc::unix_ms_now());
  return {};
}

}  // namespace zarn::meeting_microphone
