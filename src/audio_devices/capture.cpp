/*
 * Opens a microphone for a take and falls back through the others until one really delivers audio.
 * The candidates are put in order first; each is then opened, started and given a limited time to
 * produce its first buffer. From then on the stream's callback mixes every buffer to mono 16-bit,
 * appends it to the take and offers it to the realtime queue, which may drop it. The callback and
 * the waiting start share one state object, and parts of it live on in the returned capture.
 */
#include "audio_devices/capture.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <set>

#include "base/logging/log.hpp"

namespace zarn::audio_devices {

namespace log = logging;
using Steady = std::chrono::steady_clock;

namespace {

// A system clock set before 1970 gives 0; the cast would otherwise turn the negative count into a
// huge one.
std::uint64_t unix_ms_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// A sample that is not a number (a broken driver) is silence, not undefined behaviour.
std::int16_t clamp_truncate(float v) {
  // The clamp has to come before the cast, because converting a float outside the target's range
  // is undefined. A sample of 1.5 scales to 49150.5 and becomes 32767; fractions are cut toward
  // zero. NaN passes through a clamp unchanged, hence its own test.
  if (std::isnan(v)) return 0;
  return static_cast<std::int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}

std::string quoted_list(const std::vector<std::string>& items) {
  std::vector<std::string> q;
  for (const auto& s : items) q.push_back(fmt::format("\"{}\"", s));
  return fmt::format("[{}]", fmt::join(q, ", "));
}

// What one stream's data callback shares with the start that waits for its first buffer.
struct CallbackState {
  // Guards `ready` alone; the take's samples have their own mutex.
  std::mutex ready_mu;
  std::condition_variable ready_cv;
  bool ready = false;
  PcmSender queue;
  // Set again before each open, so the logged delay of the first callback belongs to the stream
  // that was built last.
  Steady::time_point built;
  std::shared_ptr<std::atomic<std::uint64_t>> last_callback_ms;
  // Lets every callback after the first skip the readiness mutex.
  std::atomic<bool> first_callback_seen{false};
  std::shared_ptr<TakeBuffer> take;
  std::atomic<bool> queue_full_reported{false};
  // Held by shared pointer because the returned capture reads the same count.
  std::shared_ptr<std::atomic<std::uint64_t>> queue_dropped = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::uint16_t channels = 1;
  std::string_view format_word;

  // The stream is gone: a take that lost audio on the realtime road says how much. The one
  // warning was given when the queue first filled; this is detail for a debug session.
  ~CallbackState() {
    if (const auto dropped = queue_dropped->load(); dropped > 0)
      log::debug(kRecordingTarget, "[recording-actor] Realtime PCM queue dropped {} chunks during this take",
                 dropped);
  }
};

// The words are literals, so the view kept in CallbackState never dangles. The final return covers
// a value outside the enumeration.
std::string_view format_word(audio::SampleFormat f) {
  switch (f) {
    case audio::SampleFormat::F32:
      return "f32";
    case audio::SampleFormat::I16:
      return "i16";
    case audio::SampleFormat::U16:
      return "u16";
  }
  return "f32";
}

// Runs for each buffer the stream delivers. The order matters at the end: the chunk is copied into
// the take before it is moved into the queue.
void on_data(CallbackState& s, const audio::InputBuffer& buffer) {
  s.last_callback_ms->store(unix_ms_now());
  if (!s.first_callback_seen.exchange(true)) {
    {
      // The flag is set under the mutex, so the start cannot test it, miss the notification and
      // then sleep.
      std::lock_guard guard(s.ready_mu);
      s.ready = true;
    }
    s.ready_cv.notify_all();
    log::debug(kRecordingTarget, "[recording-actor] First mic callback after {}ms ({}, ch={})",
               std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - s.built).count(),
               s.format_word, s.channels);
  }
  auto chunk = to_mono_i16(buffer);
  {
    std::lock_guard guard(s.take->mu);
    // A take marked broken gets no more samples, but the realtime queue is still fed.
    if (!s.take->broken) s.take->samples.insert(s.take->samples.end(), chunk.begin(), chunk.end());
  }
  try_queue_realtime_pcm(s.queue, std::move(chunk), s.queue_full_reported, *s.queue_dropped);
}

}  // namespace

SafeStream::SafeStream(std::shared_ptr<InputStreamCounter> counter,
                       std::unique_ptr<audio::InputStream> stream, std::string_view tag,
                       std::shared_ptr<std::atomic<bool>> mic_error,
                       std::shared_ptr<std::atomic<std::uint64_t>> last_callback_ms)
    : counter_(std::move(counter)),
      stream_(std::move(stream)),
      tag_(tag),
      mic_error_(std::move(mic_error)),
      last_callback_ms_(std::move(last_callback_ms)) {
  // The counter is shared between streams, and each SafeStream adds one for exactly its own
  // lifetime.
  const auto before = counter_->count.fetch_add(1);
  log::debug(kRecordingTarget, "[mic] SafeStream::new tag={} active_input_streams {} -> {}", tag_, before,
             before + 1);
}

SafeStream::~SafeStream() {
  const auto before = counter_->count.fetch_sub(1);
  log::debug(kRecordingTarget, "[mic] SafeStream::drop tag={} active_input_streams {} -> {}", tag_, before,
             before == 0 ? 0 : before - 1);
  // Closes the stream while the other members still exist, whatever order they are declared in.
  stream_.reset();
}

// The first entry keeps its place and a later duplicate is discarded. Two devices of the same name
// both stay if their ordinals differ.
void push_unique_capture_candidate(std::vector<CaptureDeviceCandidate>& list,
                                   CaptureDeviceCandidate candidate) {
  for (const auto& c : list)
    if (c.id == candidate.id || (c.name == candidate.name && c.ordinal == candidate.ordinal)) return;
  list.push_back(std::move(candidate));
}

// Averages the channels of each interleaved frame into one sample, for whichever of the three
// sample formats the buffer holds.
std::vector<std::int16_t> to_mono_i16(const audio::InputBuffer& buffer) {
  // At least 1, since a channel count of 0 would divide by zero and leave the frame loop without a
  // step.
  const std::size_t ch = std::max<std::uint16_t>(1, buffer.channels);
  return std::visit(
      [&](auto samples) {
        using V = typename decltype(samples)::value_type;
        std::vector<std::int16_t> out;
        // Rounded up for an incomplete last frame: 7 samples in 2 channels make 4.
        out.reserve((samples.size() + ch - 1) / ch);
        if (ch == 1) {
          for (V v : samples) {
            if constexpr (std::is_same_v<V, float>) {
              out.push_back(clamp_truncate(v * 32767.0f));
            } else if constexpr (std::is_same_v<V, std::int16_t>) {
              out.push_back(v);
            } else {
              // Unsigned samples are centred on 32768: 0 becomes -32768 and 65535 becomes 32767.
              out.push_back(static_cast<std::int16_t>(static_cast<std::int32_t>(v) - 32768));
            }
          }
          return out;
        }
        for (std::size_t i = 0; i < samples.size(); i += ch) {
          // An incomplete last frame is summed as far as it goes but still divided by the full
          // channel count, so the missing channels count as silence.
          const std::size_t end = std::min(samples.size(), i + ch);
          if constexpr (std::is_same_v<V, float>) {
            float sum = 0;
            for (std::size_t k = i; k < end; ++k) sum += samples[k];
            // Averaged before scaling: 0.5 and -0.25 give 0.125, which becomes 4095.
            out.push_back(clamp_truncate(sum / static_cast<float>(ch) * 32767.0f));
          } else if constexpr (std::is_same_v<V, std::int16_t>) {
            // The sum needs 32 bits: two samples of 30000 add up to 60000, beyond a 16-bit
            // integer, before the division brings it back to 30000.
            std::int32_t sum = 0;
            for (std::size_t k = i; k < end; ++k) sum += samples[k];
            // The channel count is cast to signed because dividing by an unsigned size would turn
            // a negative sum into a large positive one.
            out.push_back(static_cast<std::int16_t>(sum / static_cast<std::int32_t>(ch)));
          } else {
            float sum = 0;
            for (std::size_t k = i; k < end; ++k)
              sum += static_cast<float>(static_cast<std::int32_t>(samples[k]) - 32768);
            out.push_back(clamp_truncate(sum / static_cast<float>(ch)));
          }
        }
        return out;
      },
      buffer.samples);
}

// Called from the audio callback, so a full queue costs the chunk rather than a wait.
void try_queue_realtime_pcm(PcmSender& queue, PcmChunk chunk, std::atomic<bool>& reported,
                            std::atomic<std::uint64_t>& dropped) {
  switch (queue.try_send(std::move(chunk))) {
    case TrySend::Sent:
      return;
    case TrySend::Full:
      // Every lost chunk is counted, but only the first is warned about. Relaxed order is enough,
      // as no other data depends on the count.
      dropped.fetch_add(1, std::memory_order_relaxed);
      if (!reported.exchange(true))
        log::warn(
            kRecordingTarget,
            "[recording-actor] Realtime PCM queue is full; dropping audio frames to avoid unbounded memory "
            "growth");
      return;
    // The receiver has gone; the chunk is discarded without being counted as dropped.
    case TrySend::Disconnected:
      log::debug(kRecordingTarget, "[recording-actor] Realtime PCM queue disconnected");
      return;
  }
}

// A fiftieth of a second, 20 ms, of frames: 960 at 48,000 Hz and 882 at 44,100 Hz. The floor of
// 128 takes over below 6,400 Hz.
std::uint32_t low_latency_buffer_frames(std::uint32_t sample_rate) {
  return std::max<std::uint32_t>(sample_rate / 50, 128);
}

MicrophoneCapture::MicrophoneCapture(const DeviceLayer& devices, std::shared_ptr<InputStreamCounter> counter)
    : devices_(devices), counter_(std::move(counter)) {}

// Devices move from `pool` to `ordered` in three steps: the requested one, the default, then the
// rest in enumeration order. A failed query is logged and the remaining steps go on with what is
// known, so the result may be empty but the call itself cannot fail.
std::vector<CaptureDeviceCandidate> MicrophoneCapture::ordered_candidates(
    const std::optional<std::string>& requested) const {
  // The enumeration: input devices numbered exactly as identifiers number them, so a saved
  // identifier names the same device here as everywhere else.
  std::vector<CaptureDeviceCandidate> pool;
  if (auto entries = devices_.list_input_devices()) {
    for (auto& e : *entries) pool.push_back(CaptureDeviceCandidate{e.id(), e.name, e.key, e.n});
  } else {
    log::warn(kRecordingTarget, "[recording-actor] Failed to enumerate input devices for mic fallback: {}",
              entries.error());
  }
  // Copied now for the warning below, because the steps that follow empty the pool.
  std::vector<std::string> available;
  for (const auto& c : pool) available.push_back(c.id);
  // Stays empty if the names cannot be read, and then no device is held back as a Continuity
  // microphone.
  std::set<std::string> continuity;
  if (auto names = devices_.continuity_input_names()) {
    continuity.insert(names->begin(), names->end());
  } else {
    log::warn(kRecordingTarget,
              "[recording-actor] Failed to detect Continuity microphones for mic fallback: {}",
              names.error());
  }

  std::vector<CaptureDeviceCandidate> ordered;
  // Moves the first match out of the pool, so the last step does not meet it again. True means a
  // match was found, even if the list already held an equal candidate.
  auto take = [&](auto pred) {
    auto it = std::ranges::find_if(pool, pred);
    if (it == pool.end()) return false;
    auto c = std::move(*it);
    pool.erase(it);
    push_unique_capture_candidate(ordered, std::move(c));
    return true;
  };

  // First the requested device, Continuity or not.
  if (requested) {
    // As the device lookup: the listed identifier first, then the parsed one.
    const auto p = parse_device_id(*requested);
    // The parsed name and ordinal are tried only when no listed identifier matched. A miss on both
    // is no error: the default comes next.
    if (!take([&](const auto& c) { return c.id == *requested; }) &&
        !take([&](const auto& c) { return c.name == p.name && c.ordinal == p.n; }))
      log::warn(
          kRecordingTarget,
          "[recording-actor] Requested microphone '{}' (index {}) not found among {}; falling back through "
          "the available microphones",
          p.name, p.n, quoted_list(available));
  }

  // Then the system default, and the audio layer's default when that gave nothing.
  bool skip_layer_default = false;
  // Three outcomes: a failed lookup, no default at all, or a label. Only a label can settle the
  // default here; a label that matches nothing in the pool leaves the audio layer to be asked.
  if (auto label = devices_.current_default_input_label(); !label) {
    log::warn(kRecordingTarget,
              "[recording-actor] Failed to resolve default input label for mic fallback: {}", label.error());
  } else if (*label) {
    const auto p = parse_device_id(**label);
    // Holds back automatic use only. A Continuity microphone that was requested is already at the
    // head of the list and stays there.
    if (continuity.contains(p.name)) {
      log::info(kRecordingTarget,
                "[recording-actor] Skipping Continuity device '{}' as automatic default input", p.name);
      skip_layer_default = true;
    } else if (std::ranges::any_of(ordered, [&](const auto& c) { return c.id == **label; })) {
      skip_layer_default = true;
    } else if (take([&](const auto& c) { return c.id == **label; }) ||
               take([&](const auto& c) { return c.name == p.name && c.ordinal == p.n; })) {
      skip_layer_default = true;
    }
  }
  if (!skip_layer_default) {
    // The call may fail or succeed without a device; both leave the choice to the rest of the
    // pool.
    if (auto key = devices_.audio().default_input(); key && *key) {
      std::string name = "Unknown";
      if (auto all = devices_.audio().devices()) {
        auto it = std::ranges::find(*all, **key, &audio::DeviceInfo::key);
        if (it != all->end()) name = it->name;
      }
      if (continuity.contains(name)) {
        log::info(kRecordingTarget,
                  "[recording-actor] Skipping Continuity device '{}' as automatic default input", name);
      } else if (!take([&](const auto& c) { return c.name == name; })) {
        // The default is not in the pool, for instance because the enumeration failed, so a
        // candidate is made from its key with ordinal 0. This lets a capture start even with an
        // empty pool. If the name was already placed with ordinal 0, the entry is discarded as a
        // duplicate.
        push_unique_capture_candidate(ordered, CaptureDeviceCandidate{device_label(name, 0), name, **key, 0});
      }
    }
  }

  // Last the rest, without Continuity microphones.
  std::vector<std::string> excluded;
  // A requested Continuity microphone has left the pool by now, so it is not reported as excluded.
  for (auto& c : pool) {
    if (continuity.contains(c.name)) {
      excluded.push_back(c.name);
      continue;
    }
    push_unique_capture_candidate(ordered, std::move(c));
  }
  if (!excluded.empty())
    log::info(kRecordingTarget,
              "[recording-actor] Excluding Continuity microphones from automatic fallback: {}",
              quoted_list(excluded));
  return ordered;
}

// Blocks until a microphone has delivered its first buffer or all candidates have failed. Each
// silent candidate can cost the full readiness timeout, so the wait grows with the number of
// devices.
Result<StartedCapture> MicrophoneCapture::start_capture_with_streaming(
    const std::optional<std::string>& requested, PcmSender queue) {
  auto ordered = ordered_candidates(requested);
  if (ordered.empty())
    return std::unexpected(std::string(requested ? "No suitable input device" : "No default input device"));

  auto& audio = devices_.audio();
  const std::size_t total = ordered.size();
  std::vector<std::string> failures;
  // Counted from 1 for the log, hence the `attempt - 1` in the lookup.
  for (std::size_t attempt = 1; attempt <= total; ++attempt) {
    const auto& c = ordered[attempt - 1];
    if (attempt > 1)
      log::warn(kRecordingTarget, "[recording-actor] Trying fallback microphone '{}' ({}/{})", c.name,
                attempt, total);

    // One attempt in a lambda, so that each early return destroys that attempt's stream and
    // buffers before the next microphone is opened.
    auto result = [&]() -> Result<StartedCapture> {
      const auto p = parse_device_id(c.id);
      log::debug(kRecordingTarget,
                 "[recording-actor] Validating microphone candidate: name='{}', idx={}, resolved_name='{}', "
                 "ordinal={}",
                 p.name, p.n, c.name, c.ordinal);
      auto config = audio.default_input_config(c.device);
      if (!config) {
        log::error(kRecordingTarget, "[recording-actor] Failed to get config for device '{}': {}", c.name,
                   config.error().text);
        return std::unexpected(fmt::format("Failed to get config for '{}': {}", c.name, config.error().text));
      }
      log::info(
          kRecordingTarget,
          "[recording-actor] Audio device validated - name='{}', sample_rate={} Hz, channels={}, format={}, "
          "device_id={}",
          c.name, config->sample_rate, config->channels, audio::sample_format_name(config->format), c.id);

      // New for each candidate: a take never begins with samples from a microphone that was given
      // up.
      auto take = std::make_shared<TakeBuffer>();
      // Room set aside before the stream runs, so that appends in the callback need no
      // reallocation until this capacity is exceeded.
      take->samples.reserve(kTakeBufferCapacity);
      auto mic_error = std::make_shared<std::atomic<bool>>(false);
      auto last_ms = std::make_shared<std::atomic<std::uint64_t>>(0);
      auto state = std::make_shared<CallbackState>();
      // Copied, not moved, because a later candidate needs the sender too.
      state->queue = queue;
      state->last_callback_ms = last_ms;
      state->take = take;
      state->channels = config->channels;
      state->format_word = format_word(config->format);

      // The data callback owns a share of the state, so the state lives as long as the stream can
      // call it, beyond the return of this function. The error callback only logs and raises a
      // flag that the SafeStream shares.
      auto open = [&](audio::BufferSize size) {
        audio::StreamConfig sc{
            config->channels, config->sample_rate, config->format, size,
            size == audio::BufferSize::Fixed ? low_latency_buffer_frames(config->sample_rate) : 0};
        state->built = Steady::now();
        return audio.open_input(
            c.device, sc, [state](const audio::InputBuffer& b) { on_data(*state, b); },
            [mic_error](const audio::StreamError& e) {
              log::error(kRecordingTarget, "[recording-actor] Microphone stream error: {}",
                         audio::describe(e));
              mic_error->store(true);
            });
      };
      auto stream = open(audio::BufferSize::Fixed);
      if (stream) {
        log::debug(kRecordingTarget, "[recording-actor] Using low-latency buffer_size=Fixed({}) for '{}'",
                   low_latency_buffer_frames(config->sample_rate), c.name);
      } else {
        log::warn(kRecordingTarget,
                  "[recording-actor] Low-latency stream config failed for '{}': {}. Falling back to default "
                  "config.",
                  c.name,
                  fmt::format("Failed to build input stream for '{}': {}", c.name, stream.error().text));
        // Only a failed build leads to this second try on the same device. A stream that is built
        // but fails to play or stays silent sends the search on to the next microphone.
        stream = open(audio::BufferSize::Default);
        if (!stream)
          return std::unexpected(
              fmt::format("Failed to build input stream for '{}': {}", c.name, stream.error().text));
      }
      const auto started = Steady::now();
      if (auto played = (*stream)->play(); !played)
        return std::unexpected(
            fmt::format("Failed to start input stream for '{}': {}", c.name, played.error().text));
      {
        std::unique_lock guard(state->ready_mu);
        // Play must come first, as no buffer is expected before it. A first buffer that arrives
        // before the wait is not lost, since the flag is tested before sleeping. The 1500ms in the
        // message is written out and has to follow any change to kReadinessTimeout.
        if (!state->ready_cv.wait_for(guard, kReadinessTimeout, [&] { return state->ready; }))
          return std::unexpected(
              fmt::format("Microphone did not start capturing audio within 1500ms for '{}'", c.name));
      }
      log::debug(kRecordingTarget, "[recording-actor] capture-ready confirmed in {}ms for '{}'",
                 std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - started).count(),
                 c.name);

      // The volume is touched only when the identifier matches a specific device. A failed lookup
      // is logged and does not cost the capture, which is already running.
      if (auto resolved = devices_.resolve_input_device_id(c.id); !resolved) {
        log::debug(kRecordingTarget, "[gain-guard] skipping volume check for '{}' - {}", c.id,
                   resolved.error());
      } else if (!resolved->matched) {
        log::debug(kRecordingTarget,
                   "[gain-guard] skipping volume check - '{}' did not resolve to a specific device", c.id);
      } else {
        devices_.ensure_full_input_volume(resolved->key, c.name);
      }

      // Made only once audio flows, so failed attempts never appear in the count of active
      // streams.
      auto safe =
          std::make_unique<SafeStream>(counter_, std::move(*stream), "recording-actor", mic_error, last_ms);
      // Also logged when no microphone was requested, or when the requested one was found under a
      // different identifier.
      if (!requested || *requested != c.id)
        log::info(kRecordingTarget, "[recording-actor] Falling back to responsive microphone '{}' ({})",
                  c.name, c.id);
      // The take and the drop count are the very objects the callback keeps writing to, so the
      // samples must be read under the take's mutex.
      return StartedCapture{std::move(safe), take, config->sample_rate, c.id, state->queue_dropped};
    }();

    if (result) return result;
    log::warn(kRecordingTarget, "[recording-actor] Microphone '{}' ({}) was not usable: {}", c.name, c.id,
              result.error());
    // The lambda has returned, so the failed stream is already closed here. Failing to clear hog
    // mode is only logged and does not stop the search.
    if (auto cleared = devices_.clear_device_hog_by_label(c.id); !cleared)
      log::debug(kRecordingTarget,
                 "[recording-actor] Failed to clear hog mode after fallback attempt on '{}': {}", c.id,
                 cleared.error());
    failures.push_back(fmt::format("'{}': {}", c.name, result.error()));
  }
  // Joins the reason of each candidate with its name, in the order tried, so one message explains
  // the whole search.
  return std::unexpected(
      fmt::format("Microphone did not start capturing audio within 1500ms after trying available devices: {}",
                  failures.empty() ? std::string("no input devices were available")
                                   : fmt::format("{}", fmt::join(failures, "; "))));
}

}  // namespace zarn::audio_devices
