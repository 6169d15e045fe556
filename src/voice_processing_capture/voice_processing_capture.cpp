/*
 * Opens a voice-processing microphone unit, waits for proof that it delivers audio, and takes it
 * down without freeing memory its callback may still use. start() builds the callback state, hands
 * it with the unit to a VpioUnit, then binds, initializes and starts, and waits until the callback
 * has stamped last_callback_ms. start_with_timeout() runs that on a detached thread and passes the
 * result through a mutex-guarded channel, which settles who owns a capture that arrives late.
 * Afterwards play() and pause() start and stop the same unit.
 */
#include "voice_processing_capture/voice_processing_capture.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/logging/log.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define ZARN_LEAK_CHECKED 1
#endif
#endif

namespace zarn::voice_processing_capture {

namespace log = logging;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kParamError = -50;

std::string os(const audio::AudioError& e) { return fmt::format("OSStatus {}", e.status); }

// The one-shot channel between "vpio-init" and the waiting side.
struct InitChannel {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Result<std::unique_ptr<VoiceProcessingCapture>>> result;
  bool receiver_gone = false;
  bool sender_gone = false;
};

}  // namespace

std::uint64_t unix_ms_now() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Each sample widens to int before abs(), so -32768 gives 32768 instead of overflowing. With 500
// stored, {-700, 300} raises the peak to 700. A failed exchange reloads `current`, and the loop
// ends once another thread has stored an equal or larger value.
void raise_peak(std::atomic<std::uint32_t>& peak, std::span<const std::int16_t> samples) {
  std::uint32_t top = 0;
  for (auto s : samples) top = std::max<std::uint32_t>(top, static_cast<std::uint32_t>(std::abs(s)));
  auto current = peak.load(std::memory_order_relaxed);
  while (top > current && !peak.compare_exchange_weak(current, top, std::memory_order_relaxed)) {
  }
}

int input_callback(CallbackState& state, std::uint32_t frames) {
  if (frames > state.render_cap) {
    // Refused before rendering, as growing the buffer would allocate on the audio thread. The log
    // flag is not cleared again, so a capture reports this once.
    state.mic_error->store(true, std::memory_order_release);
    if (!state.oversize_logged.exchange(true))
      log::error(kLogTarget,
                 "[vpio] Render requested {} frames > capacity {}; failing render (no realloc in callback)",
                 frames, state.render_cap);
    return kParamError;
  }
  auto rendered = state.unit->render(state.render_buffer, frames);
  if (!rendered) {
    state.mic_error->store(true, std::memory_order_release);
    if (!state.render_error_logged.exchange(true))
      log::error(kLogTarget, "[vpio] AudioUnitRender failed (OSStatus {}); marking mic error",
                 rendered.error().status);
    return rendered.error().status;
  }
  // Lets the next failure log again: a run of failing renders gives one line, a later run another.
  state.render_error_logged.store(false);
  const auto n = std::min(*rendered, state.render_cap);
  if (n == 0) return 0;
  const std::span<const std::int16_t> samples(state.render_buffer.data(), n);
  raise_peak(*state.handles.peak, samples);
  std::lock_guard guard(state.handles.samples->mu);
  // When the append reports false, neither time stamp moves, so a waiting start() does not take
  // this callback for delivered audio.
  if (!state.handles.samples->append_locked(samples, *state.mic_error)) return 0;
  state.handles.first_callback_at->set_if_unset(Clock::now());
  state.last_callback_ms->store(unix_ms_now());
  return 0;
}

// All three steps are tried whatever the earlier ones returned, and also when the unit never
// started. The dispose status alone decides what follows: with stop failing but dispose
// succeeding, everything is freed.
VpioUnit::~VpioUnit() {
  if (disposed_) return;
  std::optional<int> stop_status, uninit_status, dispose_status;
  if (auto s = unit_->stop(); !s) {
    stop_status = s.error().status;
    log::warn(kLogTarget, "[vpio] AudioOutputUnitStop during teardown failed (OSStatus {})", *stop_status);
    state_ = StopFailed;
  } else {
    state_ = Stopped;
  }
  if (auto s = unit_->uninitialize(); !s) {
    uninit_status = s.error().status;
    log::warn(kLogTarget, "[vpio] AudioUnitUninitialize during teardown failed (OSStatus {})",
              *uninit_status);
  }
  if (auto s = unit_->dispose(); !s) {
    dispose_status = s.error().status;
    log::warn(kLogTarget, "[vpio] AudioComponentInstanceDispose during teardown failed (OSStatus {})",
              *dispose_status);
  }
  disposed_ = true;
  auto* state = std::exchange(callback_state_, nullptr);
  if (!dispose_status) {
    // The unit goes first, since its installed callback holds the raw `state` pointer.
    unit_.reset();
    delete state;
    return;
  }
  // The callback might still run: neither its state nor the unit it renders from may go.
  log::error(
      kLogTarget,
      "[vpio] VPIO teardown could not confirm quiescence (stop={}, uninit={}, dispose={}); leaking callback "
      "state to avoid use-after-free",
      stop_status.value_or(0), uninit_status.value_or(0), *dispose_status);
  auto* kept = unit_.release();
#if ZARN_LEAK_CHECKED
  // Kept on purpose: the leak check must not report them.
  __lsan_ignore_object(kept);
  __lsan_ignore_object(state);
#endif
  (void)kept;
  (void)state;
}

Result<> VpioUnit::start() {
  if (auto s = unit_->start(); !s)
    return std::unexpected(fmt::format("AudioOutputUnitStart failed (OSStatus {})", s.error().status));
  state_ = Started;
  return {};
}

// An empty result means success. After StopFailed a further call tries the unit again; only a
// Stopped one is left alone.
std::optional<int> VpioUnit::stop() {
  if (state_ == Stopped) return std::nullopt;
  if (auto s = unit_->stop(); !s) {
    state_ = StopFailed;
    return s.error().status;
  }
  state_ = Stopped;
  return std::nullopt;
}

Result<std::unique_ptr<VoiceProcessingCapture>> VoiceProcessingCapture::start(
    const audio_devices::DeviceLayer& devices, const UnitFactory& factory,
    const std::optional<std::string>& device_id, SharedHandles handles,
    std::shared_ptr<std::atomic<bool>> cancel) {
  auto resolved = TRY(devices.resolve_input_device_id(device_id));
  if (device_id && !resolved.matched)
    log::warn(kLogTarget, "[vpio] Input device '{}' not found; using default input for VoiceProcessingIO",
              *device_id);

  auto instance = factory ? factory() : nullptr;
  if (!instance) return std::unexpected(std::string("VoiceProcessingIO audio component not found"));

  std::uint32_t render_cap = kMinRenderCap;
  // The unit's own maximum can only raise the capacity: 4096 leaves 16384, 32768 gives 32768. An
  // unreadable or zero maximum keeps the minimum.
  if (auto max = instance->max_buffer_frames(); max && *max > 0) render_cap = std::max(render_cap, *max);
  // Held by raw pointer, which VpioUnit takes over below, because its destructor must be able to
  // leave the state allocated.
  auto* state = new CallbackState;
  state->handles = handles;
  state->last_callback_ms = std::make_shared<std::atomic<std::uint64_t>>(0);
  state->mic_error = std::make_shared<std::atomic<bool>>(false);
  state->unit = instance.get();
  state->render_buffer.assign(render_cap, 0);
  state->render_cap = render_cap;

  std::unique_ptr<VoiceProcessingCapture> capture(new VoiceProcessingCapture);
  capture->mic_error_ = state->mic_error;
  capture->last_callback_ms_ = state->last_callback_ms;
  // From here on every failure tears the unit down with the capture.
  capture->unit_ = std::make_unique<VpioUnit>(std::move(instance), state);
  auto& unit = capture->unit_->unit();

  if (auto s = unit.bind_device(resolved.key); !s)
    return std::unexpected(fmt::format("Failed to bind VoiceProcessingIO device: {}", os(s.error())));
  if (auto s =
          unit.set_input_callback([state](std::uint32_t frames) { return input_callback(*state, frames); });
      !s)
    return std::unexpected(fmt::format("Failed to set VoiceProcessingIO input callback: {}", os(s.error())));
  // The flag is read between the blocking steps; a step under way runs to its end before the
  // cancel is seen.
  if (cancel->load()) return std::unexpected(std::string("VoiceProcessingIO start cancelled"));
  if (auto s = unit.initialize(); !s)
    return std::unexpected(
        fmt::format("AudioUnitInitialize(VoiceProcessingIO) failed (OSStatus {})", s.error().status));
  if (cancel->load()) return std::unexpected(std::string("VoiceProcessingIO start cancelled"));
  if (auto s = capture->unit_->start(); !s)
    return std::unexpected(fmt::format("Failed to start VoiceProcessingIO unit: {}", s.error()));

  // A unit that starts without error may still stay silent, so success needs a first stored
  // buffer. The flags are polled every 20 ms for up to 1500 ms, about 75 rounds. Delivered audio
  // is tested before mic_error, so a later render failure does not undo a start that worked.
  const auto deadline = Clock::now() + kFirstAudioWait;
  for (;;) {
    if (cancel->load()) return std::unexpected(std::string("VoiceProcessingIO start cancelled"));
    if (capture->last_callback_ms_->load() != 0) break;
    if (capture->mic_error_->load())
      return std::unexpected(
          std::string("VoiceProcessingIO render failed before delivering any audio; falling back"));
    if (Clock::now() >= deadline)
      return std::unexpected(fmt::format("VoiceProcessingIO produced no callback within {}ms; falling back",
                                         kFirstAudioWait.count()));
    std::this_thread::sleep_for(kFirstAudioPoll);
  }
  log::info(
      kLogTarget,
      "[vpio] VoiceProcessingIO mic capture started: device_id={}, {}Hz, mono i16, render_cap={} frames",
      resolved.key, kSampleRate, render_cap);
  capture->running_ = true;
  return capture;
}

Result<std::unique_ptr<VoiceProcessingCapture>> VoiceProcessingCapture::start_with_timeout(
    const audio_devices::DeviceLayer& devices, UnitFactory factory, std::optional<std::string> device_id,
    SharedHandles handles, std::chrono::milliseconds timeout,
    std::shared_ptr<std::atomic<bool>> init_pending) {
  bool expected = false;
  // Swaps false for true in one step, so of two simultaneous callers only one goes on. The flag
  // stays set after a time-out until the thread is done.
  if (!init_pending->compare_exchange_strong(expected, true))
    return std::unexpected(std::string("A previous VoiceProcessingIO initialization is still pending"));
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto channel = std::make_shared<InitChannel>();
  const auto started = Clock::now();
  try {
    // `devices` is held by reference and the thread may outlive this call, so the layer must live
    // until init_pending is false again. The other captures are owned by the thread or shared.
    std::thread([&devices, factory = std::move(factory), device_id = std::move(device_id), handles, cancel,
                 channel, init_pending, started] {
      pthread_setname_np(pthread_self(), "vpio-init");
      auto result = VoiceProcessingCapture::start(devices, factory, device_id, handles, cancel);
      bool delivered;
      {
        // receiver_gone is read and the result stored under one lock, so a time-out cannot slip in
        // between and leave a started capture with no one to stop it.
        std::lock_guard guard(channel->mu);
        delivered = !channel->receiver_gone;
        if (delivered) channel->result = std::move(result);
        channel->sender_gone = true;
      }
      channel->cv.notify_all();
      if (!delivered) {
        const auto verdict = result ? std::string("ok") : fmt::format("err ({})", result.error());
        result = std::unexpected(std::string());  // a started capture is torn down here
        log::warn(kLogTarget,
                  "[vpio] VoiceProcessingIO init returned {} after {}ms, past the start timeout; discarding",
                  verdict,
                  std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
      }
      // Cleared last, after a late capture has been torn down, so a new start does not meet the
      // old unit still running.
      init_pending->store(false, std::memory_order_release);
    }).detach();
  } catch (const std::system_error& e) {
    init_pending->store(false, std::memory_order_release);
    return std::unexpected(fmt::format("Failed to spawn VoiceProcessingIO init thread: {}", e.what()));
  }

  std::unique_lock guard(channel->mu);
  channel->cv.wait_for(guard, timeout, [&] { return channel->result.has_value() || channel->sender_gone; });
  if (channel->result) return std::move(*channel->result);
  if (channel->sender_gone)
    return std::unexpected(std::string("VoiceProcessingIO init thread ended without a result; falling back"));
  // Set with the lock still held, so the thread sees it before it can deliver. `cancel` then lets
  // start() leave at its next check instead of waiting out its own deadline.
  channel->receiver_gone = true;
  cancel->store(true);
  return std::unexpected(
      fmt::format("VoiceProcessingIO start did not complete within {}ms; falling back", timeout.count()));
}

Result<> VoiceProcessingCapture::play() {
  if (running_) return {};
  if (auto s = unit_->start(); !s)
    return std::unexpected(fmt::format("Failed to start VoiceProcessingIO unit: {}", s.error()));
  running_ = true;
  return {};
}

Result<> VoiceProcessingCapture::pause() {
  if (!running_) return {};
  // A value here is the failing status. running_ then stays true, so a second pause() tries the
  // stop again and play() does nothing.
  if (auto status = unit_->stop())
    return std::unexpected(fmt::format(
        "Failed to stop VoiceProcessingIO unit (OSStatus {}); unit may still be capturing — dispose it",
        *status));
  running_ = false;
  return {};
}

}  // namespace zarn::voice_processing_capture
