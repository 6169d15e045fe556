/*
 * Answers audio system calls from scripted device data and generates the input audio itself. The
 * system object, its streams and its subscriptions share one Shared block, so a stream or
 * subscription can outlive the system. Opening an input copies the device's settings into a
 * Stream, whose own thread makes samples and hands them to the data callback once play is called.
 * Adding or removing a device, or changing a default, queues an event that one notifier thread
 * passes to the listeners. Callbacks and listeners run without the state lock, so they can query
 * the system from inside.
 */
#include "platform/audio/simulated_audio_system.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace zarn::audio {

namespace {

AudioError no_such_device() { return AudioError{-2, "No such entity"}; }

}  // namespace

// Three locks split the state: mu covers the devices, scripted errors, call log and streams,
// listeners_mu the listener table, and events_mu the queue and the stop flag. A thread holding mu
// may take a stream's own mutex, so code holding a stream's mutex must not take mu.
struct SimulatedAudioSystem::Shared {
  mutable std::mutex mu;
  std::vector<SimulatedDevice> devices;
  std::optional<std::string> default_key;
  std::optional<std::string> default_monitor;
  std::optional<AudioError> devices_error;
  std::optional<AudioError> default_error;
  std::optional<AudioError> set_default_error;
  std::optional<AudioError> subscribe_error;
  std::optional<AudioError> output_error;
  std::vector<std::string> calls;
  // Open streams, not owned. A stream is added under mu when opened and removes itself under mu in
  // its destructor, so a pointer found here while mu is held is still alive.
  std::set<Stream*> streams;
  std::optional<StreamConfig> last_config;

  // Listeners run on the notifier thread, one event at a time.
  std::mutex listeners_mu;
  std::uint64_t next_listener = 1;
  std::map<std::uint64_t, std::function<void(DeviceEvent)>> listeners;
  std::mutex events_mu;
  std::condition_variable events_cv;
  std::deque<DeviceEvent> events;
  bool stopping = false;
  std::thread notifier;

  // Call with mu held and drop the pointer before releasing it: adding or removing a device can
  // move the vector's elements. With duplicate keys the first one added is found.
  SimulatedDevice* find(const std::string& key) {
    auto it = std::ranges::find(devices, key, &SimulatedDevice::key);
    return it == devices.end() ? nullptr : &*it;
  }

  // Only queues the event, so the caller never waits for a listener. Callers change the state
  // first, so a listener that queries the system sees at least that change.
  void notify(DeviceEvent e) {
    {
      std::lock_guard guard(events_mu);
      events.push_back(e);
    }
    events_cv.notify_all();
  }

  void run_notifier() {
    std::unique_lock guard(events_mu);
    for (;;) {
      events_cv.wait(guard, [&] { return stopping || !events.empty(); });
      // Stopping wins over queued events: those not yet delivered are dropped.
      if (stopping) return;
      auto e = events.front();
      events.pop_front();
      // The queue is unlocked during delivery so that a listener can itself cause an event, for
      // example by setting the default input; that event is delivered in a later round.
      guard.unlock();
      {
        // Held for the whole round, which lets a subscription's destructor wait for running
        // listeners. A listener must therefore not subscribe or drop a subscription itself, since
        // this mutex is not recursive.
        std::lock_guard l(listeners_mu);
        for (auto& [id, fn] : listeners) fn(e);
      }
      guard.lock();
    }
  }
};

// One open input with its delivery thread. The thread starts idle at construction and runs until
// destruction; play, pause and device_lost only set flags under mu_ that its loop reads.
class SimulatedAudioSystem::Stream final : public InputStream {
 public:
  Stream(std::shared_ptr<Shared> shared, std::string key, const SimulatedDevice& device,
         const StreamConfig& config, DataCallback on_data, ErrorCallback on_error)
      : shared_(std::move(shared)),
        key_(std::move(key)),
        device_(device),
        config_(config),
        on_data_(std::move(on_data)),
        on_error_(std::move(on_error)) {
    // Started in the body, once the members that run() reads have been initialised.
    thread_ = std::thread([this] { run(); });
  }

  // Leaves the stream set first, so that remove_device can no longer reach this object, and only
  // then stops the thread. The join waits for a callback in progress, so the stream must not be
  // destroyed from its own callbacks.
  ~Stream() override {
    {
      std::lock_guard guard(shared_->mu);
      shared_->streams.erase(this);
    }
    {
      std::lock_guard guard(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  // A scripted play error is reported ahead of a lost device. Once lost, a stream cannot play
  // again, even if a device with the same key is added later.
  AudioResult<> play() override {
    std::lock_guard guard(mu_);
    if (device_.play_error) return std::unexpected(*device_.play_error);
    if (lost_) return std::unexpected(no_such_device());
    playing_ = true;
    cv_.notify_all();
    return {};
  }

  // Does not wake the thread, which sees the flag when the current period ends and then skips that
  // buffer. A callback already under way may still be running when this returns.
  AudioResult<> pause() override {
    std::lock_guard guard(mu_);
    if (device_.pause_error) return std::unexpected(*device_.pause_error);
    playing_ = false;
    return {};
  }

  const std::string& key() const { return key_; }

  // Called by remove_device with the system's mu held, so it only sets flags and leaves the error
  // callback to the stream's thread.
  void device_lost() {
    {
      std::lock_guard guard(mu_);
      playing_ = false;
      lost_ = true;
    }
    cv_.notify_all();
  }

 private:
  void run() {
    using clock = std::chrono::steady_clock;
    // A fixed size is used as given; otherwise a buffer holds 10 ms, so 48000 Hz gives 480 frames.
    // The minimum of 1 keeps the period above zero for rates below 100 Hz.
    const std::uint32_t frames = config_.buffer == BufferSize::Fixed && config_.buffer_frames > 0
                                     ? config_.buffer_frames
                                     : std::max<std::uint32_t>(1, config_.sample_rate / 100);
    // The speed shortens the wait, not the buffer: 480 frames at 48000 Hz and speed 2.0 are
    // delivered every 5 ms.
    const auto period = std::chrono::duration_cast<clock::duration>(
        std::chrono::duration<double>(static_cast<double>(frames) / config_.sample_rate / device_.speed));
    std::vector<float> f32;
    std::vector<std::int16_t> i16;
    std::vector<std::uint16_t> u16;
    // Counts delivered frames only, so the signal resumes after a pause where it left off.
    std::uint64_t frame = 0;
    auto next = clock::now();
    std::unique_lock guard(mu_);
    for (;;) {
      if (stop_) return;
      if (lost_ && !lost_reported_) {
        // Set before unlocking so that the loss is reported once. The callback runs unlocked and
        // may call play or pause on this stream.
        lost_reported_ = true;
        guard.unlock();
        if (on_error_)
          on_error_(StreamError{StreamErrorKind::DeviceNotAvailable, "device no longer available"});
        guard.lock();
        continue;
      }
      if (!playing_ || device_.delivery == Delivery::Never) {
        cv_.wait(guard);
        // Restarts the schedule on waking; otherwise the time spent paused would be made up with a
        // burst of buffers.
        next = clock::now();
        continue;
      }
      // Advances from the previous deadline rather than from now, so callback time does not add up
      // to drift; a late buffer is followed by a shorter wait.
      next += period;
      // True means that a stop, a loss or a pause came before the buffer was due, so the loop
      // looks at the flags again instead of delivering.
      if (cv_.wait_until(guard, next, [&] { return stop_ || lost_ || !playing_; })) continue;
      guard.unlock();
      const std::size_t n = static_cast<std::size_t>(frames) * config_.channels;
      f32.resize(n);
      for (std::size_t i = 0; i < n; ++i) {
        // Samples are interleaved: with 2 channels, index 5 is channel 1 of frame 2. Without a
        // signal function the stream delivers silence.
        const auto ch = static_cast<unsigned>(i % config_.channels);
        f32[i] = device_.signal ? device_.signal(frame + i / config_.channels, ch) : 0.0f;
      }
      frame += frames;
      InputBuffer buffer;
      buffer.channels = config_.channels;
      switch (config_.format) {
        case SampleFormat::F32:
          buffer.samples = std::span<const float>(f32);
          break;
        case SampleFormat::I16:
          i16.resize(n);
          // Full scale 1.0 becomes 32767 and -1.0 becomes -32767; louder input is clamped, so 1.5
          // also gives 32767 instead of wrapping round.
          for (std::size_t i = 0; i < n; ++i)
            i16[i] = static_cast<std::int16_t>(std::clamp(std::lround(f32[i] * 32767.0f), -32768L, 32767L));
          buffer.samples = std::span<const std::int16_t>(i16);
          break;
        case SampleFormat::U16:
          u16.resize(n);
          // The same scaling moved up by 32768, so silence is 32768 and full scale is 65535.
          for (std::size_t i = 0; i < n; ++i)
            u16[i] = static_cast<std::uint16_t>(std::clamp(std::lround(f32[i] * 32767.0f), -32768L, 32767L) +
                                                32768);
          buffer.samples = std::span<const std::uint16_t>(u16);
          break;
      }
      // The buffer is a view of vectors local to this thread that the next round overwrites, so a
      // callback must copy what it wants to keep.
      if (on_data_) on_data_(buffer);
      guard.lock();
    }
  }

  std::shared_ptr<Shared> shared_;
  std::string key_;
  SimulatedDevice device_;
  StreamConfig config_;
  DataCallback on_data_;
  ErrorCallback on_error_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool playing_ = false;
  bool stop_ = false;
  bool lost_ = false;
  bool lost_reported_ = false;
  std::thread thread_;
};

namespace {

class SimulatedSubscription final : public Subscription {
 public:
  SimulatedSubscription(std::shared_ptr<SimulatedAudioSystem::Shared> shared, std::uint64_t id)
      : shared_(std::move(shared)), id_(id) {}
  ~SimulatedSubscription() override;

 private:
  std::shared_ptr<SimulatedAudioSystem::Shared> shared_;
  std::uint64_t id_;
};

}  // namespace

// Waits for a delivery round in progress, so after this returns the listener is not called again
// and what it captured can be freed.
SimulatedSubscription::~SimulatedSubscription() {
  std::lock_guard guard(shared_->listeners_mu);
  shared_->listeners.erase(id_);
}

SimulatedAudioSystem::SimulatedAudioSystem() : shared_(std::make_shared<Shared>()) {
  // The thread gets a raw pointer because a shared_ptr would keep Shared alive from within its own
  // thread; the destructor joins it before giving up its reference.
  shared_->notifier = std::thread([s = shared_.get()] { s->run_notifier(); });
}

SimulatedAudioSystem::~SimulatedAudioSystem() {
  {
    std::lock_guard guard(shared_->events_mu);
    shared_->stopping = true;
  }
  shared_->events_cv.notify_all();
  shared_->notifier.join();
}

void SimulatedAudioSystem::add_device(SimulatedDevice device) {
  {
    std::lock_guard guard(shared_->mu);
    shared_->devices.push_back(std::move(device));
  }
  shared_->notify(DeviceEvent::DevicesChanged);
}

// The edit runs with mu held, so it must not call back into the system. An unknown key is ignored,
// and no event is sent.
void SimulatedAudioSystem::edit_device(const std::string& key,
                                       const std::function<void(SimulatedDevice&)>& edit) {
  std::lock_guard guard(shared_->mu);
  if (auto* d = shared_->find(key)) edit(*d);
}

void SimulatedAudioSystem::remove_device(const std::string& key) {
  bool was_default = false;
  {
    std::lock_guard guard(shared_->mu);
    std::erase_if(shared_->devices, [&](const SimulatedDevice& d) { return d.key == key; });
    // Done under the same lock as the erase, so no stream can open on the device or be destroyed
    // in between.
    for (auto* s : shared_->streams)
      if (s->key() == key) s->device_lost();
    if (shared_->default_key == key) {
      was_default = true;
      shared_->default_key.reset();
      // The default passes to the first remaining device with input channels, in the order added,
      // or to none.
      for (const auto& d : shared_->devices)
        if (d.input_channels > 0) {
          shared_->default_key = d.key;
          break;
        }
    }
  }
  // Sent even when no device had the key; the change of default, if there was one, follows as a
  // second event.
  shared_->notify(DeviceEvent::DevicesChanged);
  if (was_default) shared_->notify(DeviceEvent::DefaultInputChanged);
}

void SimulatedAudioSystem::set_default_from_outside(std::optional<std::string> key) {
  {
    std::lock_guard guard(shared_->mu);
    shared_->default_key = std::move(key);
  }
  shared_->notify(DeviceEvent::DefaultInputChanged);
}

void SimulatedAudioSystem::fail_devices(std::optional<AudioError> e) {
  std::lock_guard guard(shared_->mu);
  shared_->devices_error = std::move(e);
}
void SimulatedAudioSystem::fail_default(std::optional<AudioError> e) {
  std::lock_guard guard(shared_->mu);
  shared_->default_error = std::move(e);
}
void SimulatedAudioSystem::fail_set_default(std::optional<AudioError> e) {
  std::lock_guard guard(shared_->mu);
  shared_->set_default_error = std::move(e);
}
void SimulatedAudioSystem::fail_subscribe(std::optional<AudioError> e) {
  std::lock_guard guard(shared_->mu);
  shared_->subscribe_error = std::move(e);
}

void SimulatedAudioSystem::fail_output(std::optional<AudioError> e) {
  std::lock_guard guard(shared_->mu);
  shared_->output_error = std::move(e);
}

// Nothing is played, only logged: 960 samples in 2 channels at 48000 Hz and volume 0.5 give
// "play_clip 480 48000 2 0.50". The clip must not be null and needs at least one channel. A
// scripted failure leaves no entry.
AudioResult<> SimulatedAudioSystem::play_clip(std::shared_ptr<const PcmClip> clip, float volume) {
  std::lock_guard guard(shared_->mu);
  if (shared_->output_error) return std::unexpected(*shared_->output_error);
  shared_->calls.push_back(fmt::format("play_clip {} {} {} {:.2f}", clip->samples.size() / clip->channels,
                                       clip->sample_rate, clip->channels, volume));
  return {};
}

std::vector<std::string> SimulatedAudioSystem::calls() const {
  std::lock_guard guard(shared_->mu);
  return shared_->calls;
}

std::size_t SimulatedAudioSystem::open_stream_count() const {
  std::lock_guard guard(shared_->mu);
  return shared_->streams.size();
}

std::optional<StreamConfig> SimulatedAudioSystem::last_stream_config() const {
  std::lock_guard guard(shared_->mu);
  return shared_->last_config;
}

// Devices without input channels are listed too, with a count of 0.
AudioResult<std::vector<DeviceInfo>> SimulatedAudioSystem::devices() {
  std::lock_guard guard(shared_->mu);
  if (shared_->devices_error) return std::unexpected(*shared_->devices_error);
  std::vector<DeviceInfo> out;
  for (const auto& d : shared_->devices)
    if (!d.monitor) out.push_back(DeviceInfo{d.key, d.name, d.input_channels});
  return out;
}

AudioResult<std::optional<std::string>> SimulatedAudioSystem::default_input() {
  std::lock_guard guard(shared_->mu);
  if (shared_->default_error) return std::unexpected(*shared_->default_error);
  return shared_->default_key;
}

// A refused call is neither logged nor announced. Setting the key that is already the default
// still logs and sends an event.
AudioResult<> SimulatedAudioSystem::set_default_input(const std::string& key) {
  {
    std::lock_guard guard(shared_->mu);
    if (shared_->set_default_error) return std::unexpected(*shared_->set_default_error);
    auto* d = shared_->find(key);
    if (!d || d->input_channels == 0) return std::unexpected(no_such_device());
    shared_->calls.push_back("set_default_input " + key);
    shared_->default_key = key;
  }
  shared_->notify(DeviceEvent::DefaultInputChanged);
  return {};
}

AudioResult<InputConfig> SimulatedAudioSystem::default_input_config(const std::string& key) {
  std::lock_guard guard(shared_->mu);
  auto* d = shared_->find(key);
  if (!d) return std::unexpected(no_such_device());
  if (d->config_error) return std::unexpected(*d->config_error);
  if (d->input_channels == 0)
    return std::unexpected(AudioError{-3, "The requested stream type is not supported"});
  return d->config;
}

AudioResult<RunningState> SimulatedAudioSystem::running_state(const std::string& key) {
  std::lock_guard guard(shared_->mu);
  auto* d = shared_->find(key);
  if (!d) return std::unexpected(no_such_device());
  if (d->running_error) return std::unexpected(*d->running_error);
  return d->running;
}

AudioResult<std::int32_t> SimulatedAudioSystem::hog_owner(const std::string& key) {
  std::lock_guard guard(shared_->mu);
  auto* d = shared_->find(key);
  if (!d) return std::unexpected(no_such_device());
  if (d->hog_error) return std::unexpected(*d->hog_error);
  return d->hog_owner;
}

// The owner is -1 while the device is free. The first call on a free device stores this process's
// id and the next puts -1 back; a device scripted as held by another process is released as well.
AudioResult<> SimulatedAudioSystem::toggle_hog(const std::string& key) {
  std::lock_guard guard(shared_->mu);
  auto* d = shared_->find(key);
  if (!d) return std::unexpected(no_such_device());
  shared_->calls.push_back("toggle_hog " + key);
  // As the system does: a held device is released, a free one is taken by the caller.
  d->hog_owner = d->hog_owner == -1 ? static_cast<std::int32_t>(::getpid()) : -1;
  return {};
}

AudioResult<Transport> SimulatedAudioSystem::transport(const std::string& key) {
  std::lock_guard guard(shared_->mu);
  auto* d = shared_->find(key);
  if (!d) return std::unexpected(no_such_device());
  if (d->transport_error) return std::unexpected(*d->transport_error);
  return d->transport;
}

// A missing control is an empty value, not an error, and is checked before the scripted read
// failure. With volumes {none, 0.5}, element 0 and element 2 give empty and element 1 gives 0.5.
AudioResult<std::optional<float>> SimulatedAudioSystem::input_volume(const std::string& key,
                                                                     unsigned element) {
  std::lock_guard guard(shared_->mu);
  auto* d = shared_->find(key);
  if (!d) return std::unexpected(no_such_device());
  if (element >= d->volumes.size() || !d->volumes[element]) return std::optional<float>();
  if (d->volume_read_errors.contains(element)) return std::unexpected(AudioError{-4, "volume read failed"});
  return d->volumes[element];
}

AudioResult<> SimulatedAudioSystem::set_input_volume(const std::string& key, unsigned element, float volume) {
  std::lock_guard guard(shared_->mu);
  auto* d = shared_->find(key);
  if (!d) return std::unexpected(no_such_device());
  if (element >= d->volumes.size() || !d->volumes[element])
    return std::unexpected(AudioError{-5, "no such control"});
  if (d->volume_write_errors.contains(element)) return std::unexpected(AudioError{-6, "volume write failed"});
  // The log rounds to two decimals while the device keeps the exact value: 0.756 is logged as
  // 0.76. The range is not checked.
  shared_->calls.push_back(fmt::format("set_input_volume {} {} {:.2f}", key, element, volume));
  d->volumes[element] = volume;
  return {};
}

AudioResult<std::unique_ptr<InputStream>> SimulatedAudioSystem::open_input(const std::string& key,
                                                                           const StreamConfig& config,
                                                                           DataCallback on_data,
                                                                           ErrorCallback on_error) {
  // The delay is copied out so that the sleep happens without mu, leaving the rest of the system
  // usable during a slow open.
  std::chrono::milliseconds delay{0};
  {
    std::lock_guard guard(shared_->mu);
    if (auto* d = shared_->find(key)) delay = d->open_delay;
  }
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
  std::lock_guard guard(shared_->mu);
  // Looked up afresh, since the device may have been removed or edited during the sleep; a removed
  // one fails here.
  auto* d = shared_->find(key);
  if (!d) return std::unexpected(no_such_device());
  if (d->open_error) return std::unexpected(*d->open_error);
  if (config.buffer == BufferSize::Fixed && d->fixed_buffer_error)
    return std::unexpected(*d->fixed_buffer_error);
  // The stream's thread divides by both values, so zero must be refused before it is built.
  if (config.channels == 0 || config.sample_rate == 0)
    return std::unexpected(AudioError{-7, "Invalid argument"});
  shared_->last_config = config;
  // Built and registered under one hold of mu, so a removal comes either before the lookup or
  // after the insert, and the stream cannot miss its loss.
  auto stream = std::make_unique<Stream>(shared_, key, *d, config, std::move(on_data), std::move(on_error));
  shared_->streams.insert(stream.get());
  return std::unique_ptr<InputStream>(std::move(stream));
}

void SimulatedAudioSystem::set_default_monitor(std::optional<std::string> key) {
  {
    std::lock_guard guard(shared_->mu);
    shared_->default_monitor = std::move(key);
  }
  shared_->notify(DeviceEvent::DefaultInputChanged);
}

AudioResult<std::optional<std::string>> SimulatedAudioSystem::default_output_monitor() {
  std::lock_guard guard(shared_->mu);
  if (shared_->default_error) return std::unexpected(*shared_->default_error);
  return shared_->default_monitor;
}

AudioResult<std::unique_ptr<InputStream>> SimulatedAudioSystem::open_monitor(const std::string& key,
                                                                             const StreamConfig& config,
                                                                             DataCallback on_data,
                                                                             ErrorCallback on_error) {
  {
    std::lock_guard guard(shared_->mu);
    auto* d = shared_->find(key);
    if (!d || !d->monitor) return std::unexpected(no_such_device());
  }
  // Called after the lock is released, because open_input takes mu itself. It repeats the lookup,
  // so a monitor removed in between is still refused.
  return open_input(key, config, std::move(on_data), std::move(on_error));
}

AudioResult<std::unique_ptr<Subscription>> SimulatedAudioSystem::subscribe(
    std::function<void(DeviceEvent)> listener) {
  {
    std::lock_guard guard(shared_->mu);
    if (shared_->subscribe_error) return std::unexpected(*shared_->subscribe_error);
  }
  // Taken after mu is released, so the two are not nested. Ids only count up, so a destroyed
  // subscription cannot erase a later listener.
  std::lock_guard guard(shared_->listeners_mu);
  const auto id = shared_->next_listener++;
  shared_->listeners.emplace(id, std::move(listener));
  return std::unique_ptr<Subscription>(std::make_unique<SimulatedSubscription>(shared_, id));
}

}  // namespace zarn::audio
