/*
 * Records the default output's monitor into a shared sample buffer. Starting finds the monitor,
 * opens a stream whose callbacks append to the buffer, and plays it; stopping pauses the stream,
 * destroys it and takes the samples out. The callbacks reach their state only through a shared
 * Sink, not through the capture object. The pause flag is written under the buffer's lock, the
 * same lock the appends hold.
 */
#include "meeting_microphone/system_audio_capture.hpp"

#include <fmt/format.h>

#include "base/logging/log.hpp"
#include "meeting_microphone/mono.hpp"
#include "platform/audio/reopening_stream.hpp"

namespace zarn::meeting_microphone {

namespace log = logging;

namespace {

void on_buffer(const std::shared_ptr<SystemAudioCapture::Sink>& sink, const audio::InputBuffer& buffer) {
  if (sink->paused->load(std::memory_order_acquire)) return;
  // Kept per thread so that its capacity is reused from one buffer to the next.
  thread_local std::vector<std::int16_t> mono;
  if (!to_mono_i16(buffer, mono)) {
    log::warn(kSystemAudioTarget,
              "[screen-capture] Unsupported audio format: bps=2, float=false, signed=false");
    return;
  }
  bool appended = false;
  {
    std::lock_guard guard(sink->samples->mu);
    // Read again under the lock: a pause takes effect as soon as set_paused returns.
    if (sink->paused->load(std::memory_order_acquire)) return;
    appended = sink->samples->append_locked(mono, *sink->capture_error);
  }
  // Only a successful append marks the start, so audio that was paused or refused never sets the
  // first-sample time.
  if (appended) sink->first_sample_at->set_if_unset(std::chrono::steady_clock::now());
}

}  // namespace

SystemAudioCapture::SystemAudioCapture(audio::AudioSystem& system)
    : system_(system),
      sink_(std::make_shared<Sink>(Sink{meeting_checkpoint::make_shared_pcm(kSystemAudioRate),
                                        std::make_shared<meeting_checkpoint::SetOnceInstant>(),
                                        std::make_shared<std::atomic<bool>>(false),
                                        std::make_shared<std::atomic<bool>>(false)})) {}

// Stopping here also takes undrained samples out of the shared buffer and discards them if the
// pause succeeds.
SystemAudioCapture::~SystemAudioCapture() {
  if (stream_) (void)stop();
}

std::optional<std::chrono::steady_clock::time_point> SystemAudioCapture::first_sample_at() const {
  return sink_->first_sample_at->get();
}

Result<> SystemAudioCapture::start() {
  if (stream_) return std::unexpected(std::string("System audio capture already running"));
  // The instant can be set only once, so a new run needs a new one, while the buffer and flags are
  // carried over so that handles given out earlier stay connected.
  sink_ = std::make_shared<Sink>(Sink{sink_->samples, std::make_shared<meeting_checkpoint::SetOnceInstant>(),
                                      sink_->paused, sink_->capture_error});
  // Both flags are cleared before the stream opens, so no callback of the new run sees old values;
  // a start that then fails leaves them cleared.
  sink_->paused->store(false, std::memory_order_release);
  sink_->capture_error->store(false, std::memory_order_release);

  auto monitor = system_.default_output_monitor();
  if (!monitor)
    return std::unexpected(fmt::format("Failed to find the audio output: {}", monitor.error().text));
  if (!*monitor) return std::unexpected(std::string("No audio output available"));

  audio::StreamConfig config;
  config.channels = 1;
  config.sample_rate = kSystemAudioRate;
  config.format = audio::SampleFormat::I16;
  // The callbacks copy this pointer, which keeps their sink alive even after a later start
  // replaces the member.
  auto sink = sink_;
  auto stream = audio::ReopeningStream::open_default_monitor(
      system_, **monitor, config,
      {[sink](const audio::InputBuffer& buffer) { on_buffer(sink, buffer); },
       [sink](const audio::StreamError& error) {
         sink->capture_error->store(true, std::memory_order_release);
         log::error(kSystemAudioTarget, "[screen-capture] Capture stopped unexpectedly: {}",
                    error.text.empty() ? std::string("Unknown error") : error.text);
       },
       [sink](std::size_t frames) {
         // A gap is filled with as many zero samples as frames were missed, which keeps later
         // audio at its place in the track. A gap during a pause adds nothing, like paused audio.
         std::vector<std::int16_t> silence(frames, 0);
         std::lock_guard guard(sink->samples->mu);
         if (!sink->paused->load(std::memory_order_acquire))
           (void)sink->samples->append_locked(silence, *sink->capture_error);
       }});
  if (!stream) return std::unexpected(fmt::format("Failed to add stream output: {}", stream.error().text));
  if (auto played = (*stream)->play(); !played)
    return std::unexpected(fmt::format("Failed to start capture: {}", played.error().text));
  // Stored only after play succeeds; on an earlier failure the member stays null and start can be
  // called again.
  stream_ = std::move(*stream);
  log::info(kSystemAudioTarget, "[screen-capture] System audio capture started ({}Hz, mono)",
            kSystemAudioRate);
  return {};
}

// Waits for an append in progress, so a caller that drains after pausing gets no late samples.
void SystemAudioCapture::set_paused(bool paused) {
  std::lock_guard guard(sink_->samples->mu);
  sink_->paused->store(paused, std::memory_order_release);
}

Result<std::vector<std::int16_t>> SystemAudioCapture::stop() {
  if (!stream_) return std::unexpected(std::string("System audio capture not running"));
  // The outcome is kept until the stream is destroyed, so a failed pause still ends the run; its
  // samples then stay in the shared buffer.
  auto stopped = stream_->pause();
  // From here on no callback touches this capture.
  stream_.reset();
  if (!stopped) return std::unexpected(fmt::format("Failed to stop capture: {}", stopped.error().text));
  auto samples = sink_->samples->take();
  log::info(kSystemAudioTarget,
            "[screen-capture] System audio capture stopped, collected {} samples ({:.1f}s)", samples.size(),
            static_cast<double>(samples.size()) / 48000.0);
  return samples;
}

}  // namespace zarn::meeting_microphone
