/*
 * Runs the microphone meter on a thread of its own, started by the first user and shared by later
 * ones. Two shared objects link that thread to its caller: Setup carries the outcome of opening
 * the stream back, and StopState carries the order to end. Between the two the thread only waits,
 * while the stream's callback turns each buffer into a level event. The handles kept by the
 * monitor decide whether a start opens a stream or joins the existing one, so whatever ends a
 * thread must also empty them.
 */
#include "level_monitor/level_monitor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <cmath>
#include <cstdlib>

#include "base/logging/log.hpp"
#include "base/runtime/runtime.hpp"
#include "base/runtime/thread_name.hpp"

namespace zarn::level_monitor {

namespace log = logging;

namespace {

// The setup report of one monitor thread: "ok" or an error text, at most once.
struct Setup {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Result<>> report;
  bool ended = false;

  void send(Result<> r) {
    {
      std::lock_guard guard(mu);
      // The first report wins. An exception thrown after the stream was reported as started also
      // arrives here, and by then the caller may have acted on that report.
      if (report) return;
      report = std::move(r);
    }
    cv.notify_all();
  }
  void end() {
    {
      std::lock_guard guard(mu);
      ended = true;
    }
    cv.notify_all();
  }
};

// The level as the front end reads it: the f32 value in its shortest form.
AudioLevelEvent level_event(float level) {
  // Going through text drops the digits that widening would add: 0.1f cast to double is
  // 0.10000000149011612, while "0.1" parsed back is 0.1.
  return AudioLevelEvent{std::strtod(fmt::format("{}", level).c_str(), nullptr)};
}

// Opens, plays, pauses and closes the stream on one thread, so the stream never changes hands. The
// body lambda gathers each setup failure into a single result, which is reported once below.
void run_level_monitor_thread(const audio_devices::DeviceLayer& devices,
                              std::shared_ptr<audio_devices::InputStreamCounter> counter,
                              audio_devices::EventSink& events, std::optional<std::string> id,
                              std::shared_ptr<StopState> stop, std::shared_ptr<Setup> setup) {
  auto& audio = devices.audio();
  auto body = [&]() -> Result<std::unique_ptr<audio_devices::SafeStream>> {
    std::optional<std::string> key;
    // A lookup that fails and one that finds nothing end the same way: key stays empty and the
    // default input is used.
    if (id) {
      // Numbered exactly as identifiers number input devices everywhere else.
      if (auto found = devices.lookup(*id); found && *found) key = (*found)->key;
      if (!key)
        log::warn(kLogTarget, "[level-monitor] Requested device '{}' not found; using default input", *id);
    }
    if (!key) {
      auto def = audio.default_input();
      if (!def || !*def) return std::unexpected(std::string("No default input device"));
      key = **def;
    }
    auto config = audio.default_input_config(*key);
    if (!config) return std::unexpected(config.error().text);
    std::string name = "unknown input device";
    // The name serves only the log lines, so a failed device listing does not stop the meter.
    if (auto all = audio.devices()) {
      auto it = std::ranges::find(*all, *key, &audio::DeviceInfo::key);
      if (it != all->end()) name = it->name;
    }
    log::debug(kLogTarget, "[level-monitor] using device '{}' ({} @ {} Hz)", name,
               audio::sample_format_name(config->format), config->sample_rate);
    // Shared by the error callback, which sets it, and the SafeStream, which receives the same
    // flag.
    auto mic_error = std::make_shared<std::atomic<bool>>(false);
    auto last_ms = std::make_shared<std::atomic<std::uint64_t>>(0);
    audio::StreamConfig sc{config->channels, config->sample_rate, config->format, audio::BufferSize::Fixed,
                           audio_devices::low_latency_buffer_frames(config->sample_rate)};
    auto stream = audio.open_input(
        *key, sc,
        [&events](const audio::InputBuffer& b) {
          (void)events.emit(json::EventMessage::of(level_event(buffer_level(b))));
        },
        [mic_error](const audio::StreamError& e) {
          log::error(kLogTarget, "[level-monitor] stream error: {}", audio::describe(e));
          mic_error->store(true);
        });
    if (!stream)
      return std::unexpected(fmt::format("Failed to build level monitor stream: {}", stream.error().text));
    auto safe = std::make_unique<audio_devices::SafeStream>(counter, std::move(*stream), "level-monitor",
                                                            mic_error, last_ms);
    if (auto played = safe->stream().play(); !played)
      return std::unexpected(fmt::format("Failed to start level monitor: {}", played.error().text));
    log::debug(kLogTarget, "[level-monitor] stream started on '{}'", name);
    return safe;
  };
  auto safe = body();
  if (!safe) {
    setup->send(std::unexpected(safe.error()));
    setup->end();
    return;
  }
  // Must come before the wait: spawn_thread blocks until it has this report, and only afterwards
  // can its caller order a stop.
  setup->send({});
  {
    std::unique_lock guard(stop->mu);
    // The flag is checked before sleeping, so a stop sent while the stream was still opening ends
    // the wait at once.
    stop->cv.wait(guard, [&] { return stop->stopped; });
  }
  if (auto paused = (*safe)->stream().pause(); !paused)
    log::warn(kLogTarget, "[level-monitor] failed to pause stream during shutdown: {}", paused.error().text);
  // Empties the unique_ptr inside the result, not the result itself. The stream is closed before
  // the thread ends, so joining the thread also means the device has been released.
  safe->reset();
  setup->end();
}

}  // namespace

// Scales samples to -1..1 before averaging. Two int16 samples 8192 and -8192 become 0.25 and
// -0.25, their mean square is 0.0625, the RMS 0.25 and the level 0.5.
float buffer_level(const audio::InputBuffer& buffer) {
  return std::visit(
      [](auto samples) {
        using V = typename decltype(samples)::value_type;
        double sum = 0;
        for (V s : samples) {
          double x;
          if constexpr (std::is_same_v<V, float>) {
            x = s;
          } else if constexpr (std::is_same_v<V, std::int16_t>) {
            x = s / 32768.0;
          } else {
            // Unsigned samples are centred on 32768: 32768 gives 0 and 0 gives -1.
            x = (static_cast<double>(s) - 32768.0) / 32768.0;
          }
          sum += x * x;
        }
        // An empty buffer divides 0 by 1 and reads as silence; dividing by its size would give
        // NaN.
        const auto rms = static_cast<float>(
            std::sqrt(sum / static_cast<double>(std::max<std::size_t>(samples.size(), 1))));
        return std::min(2.0f * rms, 1.0f);
      },
      buffer.samples);
}

// The devices, events and selection are held by reference and must outlive the monitor. The block
// may be null, in which case start() skips that check. No thread runs until start().
LevelMonitor::LevelMonitor(const audio_devices::DeviceLayer& devices,
                           std::shared_ptr<audio_devices::InputStreamCounter> counter,
                           audio_devices::EventSink& events,
                           runtime::Locked<std::optional<std::string>>& selected_device,
                           std::shared_ptr<state::RecordingBlock> block,
                           std::chrono::milliseconds setup_timeout)
    : devices_(devices),
      counter_(std::move(counter)),
      events_(events),
      selected_(selected_device),
      block_(std::move(block)),
      setup_timeout_(setup_timeout) {}

LevelMonitor::~LevelMonitor() {
  force_stop_sync();
  // Moves the list out so that the joins run without holding its lock. Each join lasts until that
  // thread's device call returns and it sees the stop it was already sent.
  auto late = std::move(*late_.lock());
  for (auto& t : late)
    if (t.joinable()) t.join();
}

// Waits at most setup_timeout_ for the new thread's report. Success hands over the handles, a
// reported failure joins the thread first, and a timeout parks it in late_, because joining it
// here would wait past the bound.
Result<LevelMonitor::Handles> LevelMonitor::spawn_thread(std::optional<std::string> id) {
  auto setup = std::make_shared<Setup>();
  auto stop = std::make_shared<StopState>();
  std::thread thread;
  try {
    // The thread holds its own references to stop and setup, since after a timeout it outlives
    // this call.
    thread = std::thread([this, id = std::move(id), stop, setup]() mutable {
      runtime::set_current_thread_name("level-monitor");
      // An exception leaving a thread's function would terminate the process, so it becomes a
      // setup error instead.
      try {
        run_level_monitor_thread(devices_, counter_, events_, std::move(id), stop, setup);
      } catch (const std::exception& e) {
        setup->send(std::unexpected(std::string(e.what())));
        setup->end();
      }
    });
  } catch (const std::system_error& e) {
    return std::unexpected(fmt::format("Failed to spawn level monitor thread: {}", e.what()));
  }
  std::unique_lock guard(setup->mu);
  const bool reported =
      setup->cv.wait_for(guard, setup_timeout_, [&] { return setup->report || setup->ended; });
  if (!reported || !setup->report) {
    guard.unlock();
    // Stopped before it gets there: a stream that starts after the bound is closed at once
    // instead of holding the microphone with nobody left to stop it.
    StopSender(stop).send();
    late_.lock()->push_back(std::move(thread));
    return std::unexpected(std::string(reported ? "Level monitor setup timed out: the monitor thread ended"
                                                : "Level monitor setup timed out: deadline has elapsed"));
  }
  auto report = *setup->report;
  // Released before the join: the thread still has to lock this mutex in end(), and joining while
  // holding it would deadlock.
  guard.unlock();
  if (!report) {
    thread.join();
    return std::unexpected(report.error());
  }
  Handles h;
  h.stop.emplace(stop);
  h.thread.emplace(std::move(thread));
  return h;
}

// Moving out of an optional leaves it engaged, so both are reset explicitly. Without that, start()
// would find a value in thread_ and count a user on a stream that is gone.
LevelMonitor::Handles LevelMonitor::take_handles() {
  Handles h;
  {
    auto s = stop_.lock();
    h.stop = std::move(*s);
    s->reset();
  }
  {
    auto t = thread_.lock();
    h.thread = std::move(*t);
    t->reset();
  }
  return h;
}

// The stop goes out before the join, which would otherwise never return. Empty handles make this a
// no-op.
void LevelMonitor::stop_handles(Handles h) {
  if (h.stop) h.stop->send();
  h.stop.reset();
  if (h.thread && h.thread->joinable()) h.thread->join();
}

Result<> LevelMonitor::start() {
  std::lock_guard lifecycle(lifecycle_);
  log::debug(kLogTarget, "[level-monitor] start_audio_level_monitor called");
  if (block_ && block_->is_blocked()) {
    log::warn(kLogTarget, "[level-monitor] recording is blocked");
    return std::unexpected(std::string("Recording is currently blocked"));
  }
  {
    auto users = users_.lock();
    // A stored thread means the stream is already open, so only the count changes; it stays at its
    // maximum rather than wrapping to 0.
    if (thread_.lock()->has_value()) {
      *users = *users == UINT32_MAX ? *users : *users + 1;
      log::debug(kLogTarget, "[level-monitor] reusing existing stream thread, refcount = {}", *users);
      return {};
    }
  }
  // The count and handles are written only after the thread has reported success, so a failed
  // start leaves both as they were.
  auto handles = TRY(spawn_thread(selected_.get()));
  auto users = users_.lock();
  *stop_.lock() = std::move(handles.stop);
  *thread_.lock() = std::move(handles.thread);
  *users = 1;
  return {};
}

void LevelMonitor::stop() {
  std::lock_guard lifecycle(lifecycle_);
  log::debug(kLogTarget, "[level-monitor] stop_audio_level_monitor called");
  bool idle;
  {
    auto users = users_.lock();
    if (*users > 0) {
      --*users;
    } else {
      log::warn(kLogTarget, "[level-monitor] stop called with refcount already at 0");
    }
    // With two users the first stop leaves 1 and the stream stays open; the second leaves 0 and
    // closes it. An extra stop keeps 0 instead of wrapping.
    idle = *users == 0;
  }
  if (idle) stop_handles(take_handles());
}

void LevelMonitor::reset(bool log_line) {
  std::lock_guard lifecycle(lifecycle_);
  if (log_line) log::debug(kLogTarget, "[level-monitor] force_reset_audio_level_monitor called");
  users_.set(0);
  stop_handles(take_handles());
}

void LevelMonitor::force_reset() { reset(true); }
void LevelMonitor::force_stop_sync() { reset(false); }

// Only the bookkeeping happens under the lifecycle lock. A start() that follows at once finds no
// thread and opens a new one, even if the old stream is still closing.
void LevelMonitor::force_reset_background() {
  Handles h;
  {
    std::lock_guard lifecycle(lifecycle_);
    users_.set(0);
    h = take_handles();
  }
  if (!h.stop && !h.thread) return;
  auto job = std::make_shared<Handles>(std::move(h));
  boost::asio::post(runtime::blocking_executor(), [job] { stop_handles(std::move(*job)); });
}

// Swaps the stream for one on the currently selected device without changing the count, so three
// users remain three. The old thread is joined before the new one opens its stream.
Result<> LevelMonitor::restart_if_active() {
  std::lock_guard lifecycle(lifecycle_);
  auto users = users_.lock();
  if (*users == 0) return {};
  auto id = selected_.get();
  auto stop = stop_.lock();
  auto thread = thread_.lock();
  Handles old;
  old.stop = std::move(*stop);
  stop->reset();
  old.thread = std::move(*thread);
  thread->reset();
  stop_handles(std::move(old));
  auto fresh = spawn_thread(std::move(id));
  // The old stream is already closed here, so the count drops to 0 to match the empty handles, and
  // the next start() opens afresh.
  if (!fresh) {
    *users = 0;
    return std::unexpected(fresh.error());
  }
  *stop = std::move(fresh->stop);
  *thread = std::move(fresh->thread);
  return {};
}

}  // namespace zarn::level_monitor
