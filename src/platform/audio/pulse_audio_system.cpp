/*
 * Lists, watches and records from the devices of a PulseAudio server, and plays short sounds, over
 * one shared connection. Device queries and changes issue an asynchronous request under the loop
 * lock, then sleep on the caller's thread until a callback on the loop thread stores the answer or
 * a time bound passes. The connection is made on first need and replaced once it has failed.
 * Recorded data reaches the caller's callback on the loop thread, while a sound is copied, written
 * by callbacks and released after it ends. Locks are taken in the order connect_mu, loop lock,
 * then the smaller mutexes.
 */
#include "platform/audio/pulse_audio_system.hpp"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "base/result/result.hpp"

namespace zarn::audio {

namespace {

using Clock = std::chrono::steady_clock;

AudioError error_of(int code) { return AudioError{code, pa_strerror(code)}; }

// Builds an error locally for a wait that ran out: the server reported nothing, so
// pa_context_errno would have no matching code. `what` lands in the middle of the sentence, hence
// phrases such as "the source list".
AudioError timed_out(std::string_view what) {
  return AudioError{PA_ERR_TIMEOUT, "the sound server did not answer " + std::string(what) + " in time"};
}

// One server operation in flight: its callback fills the value or the error and marks it done.
template <class T>
struct Call {
  // Guards `done` and goes with `cv`. The waiting thread holds it without the loop lock, so the
  // callback can run and finish in the meantime.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::optional<AudioError> error;
  // Stays default-constructed if the callback stores nothing, so T must have a default
  // constructor. wait_operation looks at `error` first and returns the value only when there is
  // none.
  T value{};

  // Records the error but does not end the call. finish() has to follow, or the waiter never sees
  // `done` and reports a timeout or a lost connection instead of this error.
  void fail(pa_context* c) { error = error_of(pa_context_errno(c)); }
  void finish() {
    {
      std::lock_guard guard(mu);
      done = true;
    }
    // Notifying after the guard is released cannot touch a dead Call: wait_operation takes the
    // loop lock again before it returns, and the callback running this still holds that lock.
    cv.notify_all();
  }
};

// What the callers need of one source, copied out of the server's record in its callback.
struct SourceSnapshot {
  std::uint32_t index = PA_INVALID_INDEX;
  std::string name;
  std::string description;
  bool monitor = false;
  bool network = false;
  pa_sample_spec spec{};
  pa_cvolume volume{};
  pa_source_state_t state = PA_SOURCE_INVALID_STATE;
  std::string bus;
  std::string device_class;
  std::string form_factor;
};

// A missing list and a missing key both give an empty string, so transport_of can compare
// properties without null checks.
std::string prop(const pa_proplist* p, const char* key) {
  const char* v = p ? pa_proplist_gets(p, key) : nullptr;
  return v ? v : "";
}

SourceSnapshot snapshot(const pa_source_info& i) {
  SourceSnapshot s;
  s.index = i.index;
  s.name = i.name ? i.name : "";
  // A source without a description shows its name, so the text is empty only when both are
  // missing.
  s.description = i.description ? i.description : s.name;
  // The server sets monitor_of_sink to a sink's index only on monitors; on other sources it holds
  // the invalid index. The split between inputs and monitors throughout this code rests on this
  // test.
  s.monitor = i.monitor_of_sink != PA_INVALID_INDEX;
  s.network = (i.flags & PA_SOURCE_NETWORK) != 0;
  s.spec = i.sample_spec;
  s.volume = i.volume;
  s.state = i.state;
  s.bus = prop(i.proplist, PA_PROP_DEVICE_BUS);
  s.device_class = prop(i.proplist, PA_PROP_DEVICE_CLASS);
  s.form_factor = prop(i.proplist, PA_PROP_DEVICE_FORM_FACTOR);
  return s;
}

// The server converts any source format to what a stream asks for; report the nearest of the
// three formats the callers take.
SampleFormat nearest_format(pa_sample_format_t f) {
  // Formats of at most 16 bits fit I16 without loss. The wider ones, such as 24-bit and 32-bit
  // integers, and float itself fall to F32, where 16 bits would cut them short.
  switch (f) {
    case PA_SAMPLE_U8:
    case PA_SAMPLE_ALAW:
    case PA_SAMPLE_ULAW:
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE:
      return SampleFormat::I16;
    default:
      return SampleFormat::F32;
  }
}

// The order of the tests decides: a network source is Network whatever bus it names, and the bus
// is tried before the device class. A source with no bus but the form factor "internal" still
// counts as built in.
Transport transport_of(const SourceSnapshot& s) {
  if (s.network) return Transport::Network;
  if (s.bus == "usb") return Transport::Usb;
  if (s.bus == "bluetooth") return Transport::Bluetooth;
  if (s.bus == "pci" || s.bus == "isa" || s.bus == "platform" || s.form_factor == "internal")
    return Transport::BuiltIn;
  if (s.device_class == "filter" || s.device_class == "abstract" || s.device_class == "virtual")
    return Transport::Virtual;
  return Transport::Unknown;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The loop and the one connection.

struct PulseAudioSystem::Impl {
  // Without a value, pa_context_connect gets null and the library picks its default server.
  std::optional<std::string> server;
  std::string client_name;
  pa_threaded_mainloop* loop = nullptr;

  // Orders reconnections; taken before the loop lock, never inside a callback.
  std::mutex connect_mu;
  // Null before the first connection and after a drop, so code that takes the loop lock anew must
  // check it again: another thread may have replaced the context in between.
  pa_context* context = nullptr;  // under the loop lock
  bool subscribed = false;        // on the current context; under the loop lock

  // Taken after the loop lock where both are held.
  std::mutex listeners_mu;
  // Ids only grow, so an old subscription's id can never match a later listener.
  std::uint64_t next_listener = 1;
  std::vector<std::pair<std::uint64_t, std::function<void(DeviceEvent)>>> listeners;

  // Protects no data. It exists for state_cv, on which ensure_connected and play_clip wait for
  // changes of context and stream state.
  std::mutex state_mu;
  std::condition_variable state_cv;

  // Sounds playing to their end on their own; finished ones wait here to be released outside
  // their callbacks. Both under the loop lock.
  std::set<struct Playback*> playbacks;
  // Holds the reference pa_stream_new gave for each ended playback. It is emptied by the next
  // play_clip or by the destructor.
  std::vector<pa_stream*> finished;

  // Starts the loop thread only. No context is made here, so construction does not contact the
  // server; the first ensure_connected does.
  Impl(std::optional<std::string> s, std::string name) : server(std::move(s)), client_name(std::move(name)) {
    loop = pa_threaded_mainloop_new();
    pa_threaded_mainloop_set_name(loop, "pulse-loop");
    pa_threaded_mainloop_start(loop);
  }

  // Abandoning playbacks moves their streams to `finished`, so the release must come second, and
  // the context goes after the streams made on it. The loop lock is let go before the stop because
  // stopping joins the loop thread, which needs that lock to end. For the same reason the last
  // owner must not let go on the loop thread.
  ~Impl() {
    lock();
    abandon_playbacks_locked();
    release_finished_locked();
    drop_context_locked();
    unlock();
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
  }

  // Callbacks already hold the loop lock; the loop's own thread must not take it again.
  void lock() {
    if (!pa_threaded_mainloop_in_thread(loop)) pa_threaded_mainloop_lock(loop);
  }
  void unlock() {
    if (!pa_threaded_mainloop_in_thread(loop)) pa_threaded_mainloop_unlock(loop);
  }

  void notify_state() {
    {
      // The empty critical section keeps the signal from falling between a waiter's lock of
      // state_mu and its sleep, where it would be lost.
      std::lock_guard guard(state_mu);
    }
    state_cv.notify_all();
  }

  // Runs with the loop lock and listeners_mu held. A listener must therefore not add or drop a
  // subscription from inside the call, which would lock listeners_mu twice, and should return
  // quickly, since the loop does nothing else meanwhile.
  void notify_listeners(DeviceEvent event) {
    std::lock_guard guard(listeners_mu);
    for (auto& entry : listeners) entry.second(event);
  }

  static void on_context_state(pa_context* c, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    self->notify_state();
    // A lost server takes its devices with it; listeners re-read, which reconnects.
    if (pa_context_get_state(c) == PA_CONTEXT_FAILED) self->notify_listeners(DeviceEvent::DevicesChanged);
  }

  static void on_subscription(pa_context*, pa_subscription_event_type_t t, uint32_t, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    const auto facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // The server sends this event for other changes too, such as a new default output. A listener
    // has to read the default input again and cannot assume that it differs.
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
      self->notify_listeners(DeviceEvent::DefaultInputChanged);
    } else if ((facility == PA_SUBSCRIPTION_EVENT_SOURCE || facility == PA_SUBSCRIPTION_EVENT_SINK) &&
               kind != PA_SUBSCRIPTION_EVENT_CHANGE) {
      // Change events are left out above because volume and state updates also arrive as changes;
      // only sources and sinks that appear or go away alter the device list.
      self->notify_listeners(DeviceEvent::DevicesChanged);
    }
  }

  // Does nothing unless the context is ready and not yet subscribed, so it may be called after
  // every connection and every new listener. Needs the loop lock.
  void subscribe_locked() {
    if (!context || subscribed || pa_context_get_state(context) != PA_CONTEXT_READY) return;
    pa_context_set_subscribe_callback(context, &Impl::on_subscription, this);
    const auto mask = static_cast<pa_subscription_mask_t>(
        PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER);
    if (pa_operation* op = pa_context_subscribe(context, mask, nullptr, nullptr)) {
      // Dropping our reference does not cancel the request. Nobody waits for its outcome, since
      // events come through the callback set above.
      pa_operation_unref(op);
      subscribed = true;
    }
  }

  void release_finished_locked();
  void abandon_playbacks_locked();

  void drop_context_locked() {
    if (!context) return;
    // Callbacks are cleared before the disconnect, so closing a connection on purpose does not
    // reach on_context_state and is not announced to listeners as lost devices.
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
    subscribed = false;
  }

  // A ready context, connecting again when there is none or the last one failed.
  AudioResult<> ensure_connected() {
    // Held through the whole attempt, so threads that find the connection down at the same time
    // make one new context: the later ones wait here, then see it ready and return.
    std::lock_guard connect_guard(connect_mu);
    lock();
    if (context && pa_context_get_state(context) == PA_CONTEXT_READY) {
      unlock();
      return {};
    }
    drop_context_locked();
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, client_name.c_str());
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "ai.zarn.desktop");
    context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop), client_name.c_str(), props);
    pa_proplist_free(props);
    if (!context) {
      unlock();
      return std::unexpected(AudioError{PA_ERR_INTERNAL, "failed to create a sound server context"});
    }
    pa_context_set_state_callback(context, &Impl::on_context_state, this);
    // The no-autospawn flag makes a missing server an error instead of having the library start
    // one.
    if (pa_context_connect(context, server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) <
        0) {
      // Copied before the drop, which releases the context that holds the error code.
      auto err = error_of(pa_context_errno(context));
      drop_context_locked();
      unlock();
      return std::unexpected(err);
    }
    unlock();

    const auto deadline = Clock::now() + kCallTimeout;
    for (;;) {
      // The loop lock is taken for each look and released before sleeping; holding it would stop
      // the loop thread from moving the connection forward.
      lock();
      const auto state = pa_context_get_state(context);
      if (state == PA_CONTEXT_READY) {
        bool any;
        {
          // listeners_mu nests inside the loop lock here, the same order the callbacks use through
          // notify_listeners.
          std::lock_guard guard(listeners_mu);
          any = !listeners.empty();
        }
        // A new context has no subscription. Renewing it here lets existing listeners go on
        // receiving events after a reconnection without subscribing again.
        if (any) subscribe_locked();
        unlock();
        return {};
      }
      // Covers two endings: a failed or terminated context gives the server's error, while one
      // that is still connecting at the deadline gives the timeout.
      if (!PA_CONTEXT_IS_GOOD(state) || Clock::now() >= deadline) {
        auto err =
            PA_CONTEXT_IS_GOOD(state) ? timed_out("the connection") : error_of(pa_context_errno(context));
        drop_context_locked();
        unlock();
        return std::unexpected(err);
      }
      unlock();
      std::unique_lock guard(state_mu);
      // The state changes under the loop lock, not state_mu, so a change between the look above
      // and this wait sends its signal too early. The 20 ms slice bounds that delay.
      state_cv.wait_for(guard, std::chrono::milliseconds(20));
    }
  }

  // Waits for an operation that `start` issued under the loop lock. On expiry the operation is
  // cancelled under the lock, after which its callback can no longer run.
  template <class T, class Start>
  AudioResult<T> wait_operation(std::string_view what, Start start) {
    // Lives on this stack while the callback holds its address, so the function must not return
    // before the operation has either finished or been cancelled. The callback runs on the loop
    // thread, so the caller must be on another one or the wait can only run out.
    Call<T> call;
    lock();
    pa_operation* op = start(call);
    if (!op) {
      // `start` returns null both when the library refuses the request and when round_trip finds
      // no context; only the first case has an error code to read.
      auto err = context ? error_of(pa_context_errno(context)) : error_of(PA_ERR_CONNECTIONTERMINATED);
      unlock();
      return std::unexpected(err);
    }
    unlock();
    // In slices, so an operation the server can no longer answer (its connection failed, which
    // cancels the operation) ends at once instead of at the bound.
    bool finished = false;
    bool lost = false;
    const auto deadline = Clock::now() + kCallTimeout;
    while (!finished && !lost && Clock::now() < deadline) {
      {
        std::unique_lock guard(call.mu);
        finished = call.cv.wait_for(guard, std::chrono::milliseconds(20), [&] { return call.done; });
      }
      if (finished) break;
      lock();
      // An operation also leaves the running state by completing normally, so `lost` may be set
      // for a call that succeeded. The second look at `done` below settles it.
      lost = pa_operation_get_state(op) != PA_OPERATION_RUNNING || !context ||
             !PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
      unlock();
    }
    lock();
    if (!finished) {
      std::lock_guard guard(call.mu);
      // The answer may have arrived after the last slice. With the loop lock held no callback can
      // be halfway, so `done` is final here: either the result is used or the operation is
      // cancelled.
      finished = call.done;
      if (!finished) pa_operation_cancel(op);
    }
    pa_operation_unref(op);
    unlock();
    // The order of these checks matters: `lost` counts only when the call did not finish, and an
    // error stored by the callback wins over a value, so a list that broke off midway is not
    // returned as complete.
    if (!finished && lost) return std::unexpected(error_of(PA_ERR_CONNECTIONTERMINATED));
    if (!finished) return std::unexpected(timed_out(what));
    if (call.error) return std::unexpected(*call.error);
    return std::move(call.value);
  }

  template <class T, class Start>
  AudioResult<T> round_trip(std::string_view what, Start start) {
    TRY(ensure_connected());
    return wait_operation<T>(what, [&](Call<T>& call) -> pa_operation* {
      // The connection can go away between ensure_connected and the moment wait_operation holds
      // the loop lock. Null makes that an error rather than a request on a missing context.
      if (!context) return nullptr;
      return start(context, call);
    });
  }

  // Shared by requests that answer only yes or no. The server's reason is read at once, inside the
  // callback, before another request on the context can replace the code.
  static void on_success(pa_context* c, int success, void* userdata) {
    auto* call = static_cast<Call<bool>*>(userdata);
    if (!success) call->fail(c);
    call->value = success != 0;
    call->finish();
  }

  AudioResult<std::vector<SourceSnapshot>> sources() {
    return round_trip<std::vector<SourceSnapshot>>(
        "the source list", [](pa_context* c, Call<std::vector<SourceSnapshot>>& call) {
          return pa_context_get_source_info_list(
              c,
              [](pa_context* c, const pa_source_info* i, int eol, void* ud) {
                auto* call = static_cast<Call<std::vector<SourceSnapshot>>*>(ud);
                // `eol` is 0 for an entry, positive after the last one and negative on failure.
                // `i` is valid only for 0, so both other cases finish and return before it is
                // read.
                if (eol < 0) call->fail(c);
                if (eol != 0) return call->finish();
                call->value.push_back(snapshot(*i));
              },
              &call);
        });
  }

  // Also finds monitors, which open_record needs; callers that want real inputs only go through
  // input_source. The name is captured by reference, which is enough because it is used while the
  // request is being issued.
  AudioResult<SourceSnapshot> source(const std::string& name) {
    return round_trip<SourceSnapshot>("the source", [&](pa_context* c, Call<SourceSnapshot>& call) {
      return pa_context_get_source_info_by_name(
          c, name.c_str(),
          [](pa_context* c, const pa_source_info* i, int eol, void* ud) {
            auto* call = static_cast<Call<SourceSnapshot>*>(ud);
            if (eol < 0) call->fail(c);
            if (eol != 0) return call->finish();
            call->value = snapshot(*i);
          },
          &call);
    });
  }

  struct Defaults {
    std::string source;
    std::string sink;
  };
  // The server's default input and output names; empty when it has none.
  AudioResult<Defaults> server_defaults() {
    return round_trip<Defaults>("the server information", [](pa_context* c, Call<Defaults>& call) {
      return pa_context_get_server_info(
          c,
          [](pa_context*, const pa_server_info* i, void* ud) {
            auto* call = static_cast<Call<Defaults>*>(ud);
            // A null record leaves both names empty, which default_input and
            // default_output_monitor treat as having no device.
            if (i && i->default_source_name) call->value.source = i->default_source_name;
            if (i && i->default_sink_name) call->value.sink = i->default_sink_name;
            call->finish();
          },
          &call);
    });
  }

  // A real input device: a source that is not the monitor of an output.
  AudioResult<SourceSnapshot> input_source(const std::string& key) {
    // A monitor is answered with the same "no such entity" code as an unknown name, so callers
    // handle both in one way.
    auto s = source(key);
    if (s && s->monitor) return std::unexpected(error_of(PA_ERR_NOENTITY));
    return s;
  }
};

// ---------------------------------------------------------------------------------------------
// Record streams.

namespace {

class PulseInputStream final : public InputStream {
 public:
  PulseInputStream(std::shared_ptr<PulseAudioSystem::Impl> impl, const StreamConfig& config,
                   DataCallback on_data, ErrorCallback on_error)
      : impl_(std::move(impl)),
        config_(config),
        on_data_(std::move(on_data)),
        on_error_(std::move(on_error)) {
    // U16 counts 2 bytes like I16, since it is recorded as signed 16-bit and converted in deliver.
    // Stereo F32 with a fixed buffer of 480 frames gives 8 bytes a frame and a chunk of 3840
    // bytes.
    frame_bytes_ = config_.channels * (config_.format == SampleFormat::F32 ? 4u : 2u);
    if (config_.buffer == BufferSize::Fixed && config_.buffer_frames > 0)
      chunk_bytes_ = static_cast<std::size_t>(config_.buffer_frames) * frame_bytes_;
  }

  // No callback can be running while the loop lock is held, and none carries `this` once they are
  // cleared, so the members can be destroyed afterwards. This also cleans up after a connect()
  // that failed halfway.
  ~PulseInputStream() override {
    impl_->lock();
    if (stream_) {
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    impl_->unlock();
  }

  // Connects paused and waits until the server has the stream running or refused it.
  AudioResult<> connect(const std::string& key) {
    TRY(impl_->ensure_connected());
    pa_sample_spec spec{};
    // Both formats use the machine's own byte order, so deliver can view the bytes as samples
    // directly.
    spec.format = config_.format == SampleFormat::F32 ? PA_SAMPLE_FLOAT32NE : PA_SAMPLE_S16NE;
    spec.rate = config_.sample_rate;
    spec.channels = static_cast<std::uint8_t>(config_.channels);
    if (!pa_sample_spec_valid(&spec)) return std::unexpected(error_of(PA_ERR_INVALID));
    pa_channel_map map;
    if (!pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT))
      return std::unexpected(error_of(PA_ERR_INVALID));

    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);  // every member "server's choice" ...
    // ... but the fragment: a fixed buffer's size, else 10 ms, so data arrives at real-time pace.
    const std::size_t fragment =
        chunk_bytes_ ? chunk_bytes_
                     : std::max<std::size_t>(frame_bytes_, config_.sample_rate / 100 * frame_bytes_);
    // With no fixed buffer, 16000 Hz mono I16 gives 160 frames of 2 bytes, or 320 bytes. A rate
    // below 100 would make the product 0, and the minimum of one frame takes over.
    attr.fragsize = static_cast<std::uint32_t>(fragment);

    impl_->lock();
    stream_ = impl_->context ? pa_stream_new(impl_->context, "Zarn input", &spec, &map) : nullptr;
    if (!stream_) {
      auto err =
          impl_->context ? error_of(pa_context_errno(impl_->context)) : error_of(PA_ERR_CONNECTIONTERMINATED);
      impl_->unlock();
      return std::unexpected(err);
    }
    pa_stream_set_state_callback(stream_, &PulseInputStream::on_state, this);
    pa_stream_set_read_callback(stream_, &PulseInputStream::on_read, this);
    // Starting corked matches the initial `paused_`. The no-move flag ties the stream to the
    // device asked for: if that goes away the stream fails and on_state reports it, instead of
    // carrying on silently from another source.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                      PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, key.c_str(), &attr, flags) < 0) {
      auto err = error_of(pa_context_errno(impl_->context));
      impl_->unlock();
      return std::unexpected(err);
    }
    impl_->unlock();

    // The stream lock is never held while taking the loop lock: callbacks take them the other
    // way round.
    const auto deadline = Clock::now() + PulseAudioSystem::kCallTimeout;
    for (;;) {
      impl_->lock();
      const auto state = pa_stream_get_state(stream_);
      // Read together with the state, under one hold of the lock, because the code belongs to the
      // whole context and a later request could change it.
      const int code = state == PA_STREAM_FAILED ? pa_context_errno(impl_->context) : 0;
      // Until this is set, on_state keeps a failure to itself and connect() returns it; afterwards
      // it goes to on_error_. As state and flag share one hold of the loop lock, a failure takes
      // exactly one of the two ways.
      if (state == PA_STREAM_READY) opened_ = true;  // read by the state callback, under the loop lock
      impl_->unlock();
      if (state == PA_STREAM_READY) return {};
      if (!PA_STREAM_IS_GOOD(state)) return std::unexpected(error_of(code ? code : PA_ERR_UNKNOWN));
      if (Clock::now() >= deadline) return std::unexpected(timed_out("the record stream"));
      std::unique_lock guard(mu_);
      cv_.wait_for(guard, std::chrono::milliseconds(20));
    }
  }

  AudioResult<> play() override { return cork(false); }
  AudioResult<> pause() override { return cork(true); }

 private:
  // Calls wait_operation directly, without the reconnection of round_trip: this stream belongs to
  // the context it was made on, and a new one could not bring it back.
  AudioResult<> cork(bool paused) {
    {
      std::lock_guard guard(mu_);
      if (failed_) {
        // A failed stream stays paused; pausing it again is no error.
        if (paused) return {};
        return std::unexpected(failure_);
      }
    }
    // Buffers stop being delivered from the moment of a pause, and are taken from the moment of a
    // start, whatever the server still has in flight.
    const bool was = set_paused(paused);
    auto done = impl_->wait_operation<bool>(paused ? "the pause" : "the start", [&](Call<bool>& call) {
      return pa_stream_cork(stream_, paused ? 1 : 0, &PulseInputStream::on_cork, &call);
    });
    if (!done) {
      // Puts back the earlier state when the server did not confirm. If the stream failed in the
      // meantime, set_paused keeps it paused whatever `was` says.
      set_paused(was);
      return std::unexpected(done.error());
    }
    return {};
  }

  // Returns the previous state. Joining in `failed_` covers a failure that arrives between the
  // check in cork() and this call: a start can then no longer open the gate to delivery.
  bool set_paused(bool paused) {
    std::lock_guard guard(mu_);
    return std::exchange(paused_, paused || failed_);
  }

  static void on_cork(pa_stream* s, int success, void* userdata) {
    auto* call = static_cast<Call<bool>*>(userdata);
    if (!success) call->fail(pa_stream_get_context(s));
    call->finish();
  }

  static void on_state(pa_stream* s, void* userdata) {
    auto* self = static_cast<PulseInputStream*>(userdata);
    const auto state = pa_stream_get_state(s);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
      const int code = pa_context_errno(pa_stream_get_context(s));
      bool report = false;
      {
        std::lock_guard guard(self->mu_);
        // The `failed_` test makes the report happen once, even if further final states follow.
        if (self->opened_ && !self->failed_) {
          self->failed_ = true;
          self->paused_ = true;  // nothing more is delivered
          self->failure_ = error_of(code ? code : PA_ERR_UNKNOWN);
          report = true;
        }
      }
      // mu_ is released by now, so on_error_ may call pause() or play(): both see `failed_` and
      // return without waiting on the loop thread, which is busy running this.
      if (report && self->on_error_) {
        StreamError e;
        e.kind = code == PA_ERR_KILLED || code == PA_ERR_NOENTITY ? StreamErrorKind::DeviceNotAvailable
                                                                  : StreamErrorKind::Backend;
        e.text = pa_strerror(code ? code : PA_ERR_UNKNOWN);
        self->on_error_(e);
      }
    }
    {
      std::lock_guard guard(self->mu_);
    }
    self->cv_.notify_all();
  }

  static void on_read(pa_stream* s, std::size_t, void* userdata) {
    auto* self = static_cast<PulseInputStream*>(userdata);
    // Takes everything that is ready, since one notification can stand for several fragments.
    while (pa_stream_readable_size(s) > 0) {
      const void* data = nullptr;
      std::size_t n = 0;
      if (pa_stream_peek(s, &data, &n) < 0 || n == 0) return;
      // A hole (data null) is a gap the server could not fill: nothing to deliver.
      if (data) self->consume(static_cast<const std::uint8_t*>(data), n);
      // Needed for holes as well: until a fragment is dropped, peek returns the same one and the
      // loop would not advance. The data is valid only up to this call, so consume() must have
      // delivered or copied it by now.
      pa_stream_drop(s);
    }
  }

  // On the loop thread.
  void consume(const std::uint8_t* data, std::size_t n) {
    {
      std::lock_guard guard(mu_);
      // Data that arrives while paused is thrown away here, yet on_read still drops it from the
      // stream, so it does not pile up and come out at the next start.
      if (paused_) return;
    }
    // Without a fixed size, whole frames are passed on as they come; a trailing part of a frame is
    // left out.
    if (!chunk_bytes_) return deliver(data, n - n % frame_bytes_);
    std::size_t off = 0;
    if (!pending_.empty()) {
      const std::size_t take = std::min(chunk_bytes_ - pending_.size(), n);
      pending_.insert(pending_.end(), data, data + take);
      off = take;
      if (pending_.size() == chunk_bytes_) {
        deliver(pending_.data(), chunk_bytes_);
        pending_.clear();
      }
    }
    while (n - off >= chunk_bytes_) {
      deliver(data + off, chunk_bytes_);
      off += chunk_bytes_;
    }
    // Keeps less than one chunk, the rule that makes the subtraction above give a positive room.
    // When the input went entirely into pending_, `off` equals `n` and nothing is added.
    pending_.insert(pending_.end(), data + off, data + n);
  }

  // Calls on_data_ on the loop thread with the loop lock held and mu_ free. The samples lie in the
  // server's buffer, pending_ or scratch_, all of which are reused, so the receiver must copy what
  // it wants to keep.
  void deliver(const std::uint8_t* data, std::size_t bytes) {
    if (!on_data_ || bytes == 0) return;
    InputBuffer buffer;
    buffer.channels = config_.channels;
    switch (config_.format) {
      case SampleFormat::F32:
        buffer.samples = std::span<const float>(reinterpret_cast<const float*>(data), bytes / 4);
        break;
      case SampleFormat::I16:
        buffer.samples =
            std::span<const std::int16_t>(reinterpret_cast<const std::int16_t*>(data), bytes / 2);
        break;
      case SampleFormat::U16: {
        // The server has no unsigned 16-bit format; offset its signed samples exactly.
        const auto* in = reinterpret_cast<const std::int16_t*>(data);
        // The signed range is shifted up by 32768: -32768 becomes 0, silence at 0 becomes 32768,
        // and 32767 becomes 65535. Adding in 32 bits avoids overflow.
        scratch_.resize(bytes / 2);
        for (std::size_t i = 0; i < scratch_.size(); ++i)
          scratch_[i] = static_cast<std::uint16_t>(static_cast<std::int32_t>(in[i]) + 32768);
        buffer.samples = std::span<const std::uint16_t>(scratch_);
        break;
      }
    }
    on_data_(buffer);
  }

  std::shared_ptr<PulseAudioSystem::Impl> impl_;
  StreamConfig config_;
  DataCallback on_data_;
  ErrorCallback on_error_;
  std::size_t frame_bytes_ = 2;
  std::size_t chunk_bytes_ = 0;  // 0: deliver what arrives
  std::vector<std::uint8_t> pending_;
  std::vector<std::uint16_t> scratch_;
  // Owned here and touched under the loop lock. Null until connect() creates it.
  pa_stream* stream_ = nullptr;

  std::mutex mu_;
  std::condition_variable cv_;
  bool opened_ = false;
  // Guarded by mu_, like `failed_` and `failure_`, because play() and pause() run on the caller's
  // thread while consume() reads it on the loop's.
  bool paused_ = true;
  bool failed_ = false;
  AudioError failure_;
};

class PulseSubscription final : public Subscription {
 public:
  PulseSubscription(std::shared_ptr<PulseAudioSystem::Impl> impl, std::uint64_t id)
      : impl_(std::move(impl)), id_(id) {}
  // The mutex is held during notifications, so this waits for one in progress, and the listener is
  // not called after it returns. The server subscription itself stays on for the others.
  ~PulseSubscription() override {
    std::lock_guard guard(impl_->listeners_mu);
    std::erase_if(impl_->listeners, [&](const auto& entry) { return entry.first == id_; });
  }

 private:
  // Shared ownership keeps the listener list and the connection alive even if the PulseAudioSystem
  // goes first.
  std::shared_ptr<PulseAudioSystem::Impl> impl_;
  std::uint64_t id_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Playback of short sounds: the stream is written whole, drained, and then released.

struct Playback {
  // A plain pointer, not a share: ~Impl abandons the remaining playbacks, so a sound cannot keep
  // the connection alive and does not outlast it.
  PulseAudioSystem::Impl* impl = nullptr;
  pa_stream* stream = nullptr;
  // The samples already scaled by the volume, so the caller's clip is not needed once playing has
  // begun.
  std::vector<float> data;
  std::size_t offset = 0;  // floats written so far
  // The server may ask for more data after the last sample is written; this keeps the drain from
  // being requested again.
  bool draining = false;
};

namespace {

// Under the loop lock, on the loop's thread or with it held.
void end_playback(Playback* p) {
  auto& impl = *p->impl;
  if (!impl.playbacks.erase(p)) return;
  pa_stream_set_state_callback(p->stream, nullptr, nullptr);
  pa_stream_set_write_callback(p->stream, nullptr, nullptr);
  impl.finished.push_back(p->stream);
  delete p;
}

void on_playback_drained(pa_stream* s, int, void* userdata) {
  auto* p = static_cast<Playback*>(userdata);
  if (!p->impl->playbacks.contains(p)) return;
  end_playback(p);
  // Comes after end_playback so that the resulting state change finds no callback that would use
  // the freed `p`.
  pa_stream_disconnect(s);
}

// Writes what the server asks for or what is left, whichever is less. Asked for 19200 bytes with
// 4000 floats left, it writes 16000, the offset reaches the end and the drain starts in the same
// call.
void on_playback_write(pa_stream* s, std::size_t nbytes, void* userdata) {
  auto* p = static_cast<Playback*>(userdata);
  const std::size_t left = (p->data.size() - p->offset) * sizeof(float);
  const std::size_t n = std::min(nbytes - nbytes % sizeof(float), left);
  if (n > 0) {
    pa_stream_write(s, p->data.data() + p->offset, n, nullptr, 0, PA_SEEK_RELATIVE);
    p->offset += n / sizeof(float);
  }
  if (p->offset == p->data.size() && !p->draining) {
    p->draining = true;
    // The operation goes on without our reference; its callback ends the playback.
    if (pa_operation* op = pa_stream_drain(s, &on_playback_drained, p)) pa_operation_unref(op);
  }
}

void on_playback_state(pa_stream* s, void* userdata) {
  auto* p = static_cast<Playback*>(userdata);
  const auto state = pa_stream_get_state(s);
  {
    std::lock_guard guard(p->impl->state_mu);
  }
  // Wakes play_clip, which may be waiting for this stream to become ready. This has to come before
  // end_playback, which frees `p`.
  p->impl->state_cv.notify_all();
  if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) end_playback(p);
}

}  // namespace

void PulseAudioSystem::Impl::release_finished_locked() {
  for (auto* s : finished) pa_stream_unref(s);
  finished.clear();
}

void PulseAudioSystem::Impl::abandon_playbacks_locked() {
  // Walks a copy, because end_playback erases from the set and would invalidate the iterator.
  for (auto* p : std::vector<Playback*>(playbacks.begin(), playbacks.end())) {
    pa_stream* s = p->stream;
    end_playback(p);
    pa_stream_disconnect(s);
  }
}

AudioResult<> PulseAudioSystem::play_clip(std::shared_ptr<const PcmClip> clip, float volume) {
  if (!clip || clip->channels == 0 || clip->sample_rate == 0)
    return std::unexpected(error_of(PA_ERR_INVALID));
  TRY(impl_->ensure_connected());
  pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, clip->sample_rate, static_cast<std::uint8_t>(clip->channels)};
  pa_channel_map map;
  if (!pa_sample_spec_valid(&spec) || !pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT))
    return std::unexpected(error_of(PA_ERR_INVALID));
  auto* p = new Playback;
  p->impl = impl_.get();
  p->data.reserve(clip->samples.size());
  // Scaling here needs no volume request to the server and leaves the shared clip untouched.
  for (float v : clip->samples) p->data.push_back(v * volume);

  impl_->lock();
  // A good moment to release streams that ended earlier: we are on the caller's thread, outside
  // their callbacks, and hold the loop lock.
  impl_->release_finished_locked();
  p->stream = impl_->context ? pa_stream_new(impl_->context, "Zarn cue", &spec, &map) : nullptr;
  if (!p->stream) {
    auto err =
        impl_->context ? error_of(pa_context_errno(impl_->context)) : error_of(PA_ERR_CONNECTIONTERMINATED);
    impl_->unlock();
    // Not yet in `playbacks`, so it is deleted directly; after the insertion below, end_playback
    // is the way to free it.
    delete p;
    return std::unexpected(err);
  }
  pa_stream* stream = p->stream;
  // The playback can end while we wait below, and another play_clip could then release its stream.
  // This second reference keeps the pointer valid, and each return path after it gives it back.
  pa_stream_ref(stream);  // ours until the connection is settled below
  impl_->playbacks.insert(p);
  pa_stream_set_state_callback(stream, &on_playback_state, p);
  pa_stream_set_write_callback(stream, &on_playback_write, p);
  // A short target buffer, so the drain, and with it the release, follows the sound's end.
  pa_buffer_attr attr;
  std::memset(&attr, 0xff, sizeof attr);
  // 50 ms worth of bytes: for 48000 Hz stereo that is 2400 frames of 8 bytes, or 19200. The other
  // members keep the server's choice.
  attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(50'000, &spec));
  if (pa_stream_connect_playback(stream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0) {
    auto err = error_of(pa_context_errno(impl_->context));
    end_playback(p);
    pa_stream_unref(stream);
    impl_->unlock();
    return std::unexpected(err);
  }
  // From here the loop thread may end the playback and free `p`, so the rest uses only `stream`.
  impl_->unlock();

  // Wait only for the output to take the stream (or refuse it); the sound then plays on.
  const auto deadline = Clock::now() + kCallTimeout;
  for (;;) {
    impl_->lock();
    const auto state = pa_stream_get_state(stream);
    const int code = state == PA_STREAM_FAILED ? pa_context_errno(impl_->context) : 0;
    if (state != PA_STREAM_READY && PA_STREAM_IS_GOOD(state) && Clock::now() >= deadline) {
      // The playback is not ended here. Its state callback is still set and ends it when the
      // stream reports that it has terminated.
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
      impl_->unlock();
      return std::unexpected(timed_out("the output"));
    }
    if (state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state)) {
      pa_stream_unref(stream);
      impl_->unlock();
      if (state == PA_STREAM_READY) return {};
      return std::unexpected(error_of(code ? code : PA_ERR_UNKNOWN));
    }
    impl_->unlock();
    std::unique_lock guard(impl_->state_mu);
    impl_->state_cv.wait_for(guard, std::chrono::milliseconds(20));
  }
}

// ---------------------------------------------------------------------------------------------

PulseAudioSystem::PulseAudioSystem(std::optional<std::string> server, std::string client_name)
    : impl_(std::make_shared<Impl>(std::move(server), std::move(client_name))) {}

// Gives up only this object's share of Impl. Open streams and subscriptions hold their own, so the
// connection lasts until the last of them is gone.
PulseAudioSystem::~PulseAudioSystem() = default;

// Makes two requests, so the lists may differ by a moment if a device changes in between. A
// failure of either one fails the whole call.
AudioResult<std::vector<DeviceInfo>> PulseAudioSystem::devices() {
  const auto sources = TRY(impl_->sources());
  struct Sink {
    std::string name;
    std::string description;
  };
  const auto sinks = TRY(
      impl_->round_trip<std::vector<Sink>>("the sink list", [](pa_context* c, Call<std::vector<Sink>>& call) {
        return pa_context_get_sink_info_list(
            c,
            [](pa_context* c, const pa_sink_info* i, int eol, void* ud) {
              auto* call = static_cast<Call<std::vector<Sink>>*>(ud);
              if (eol < 0) call->fail(c);
              if (eol != 0) return call->finish();
              call->value.push_back(Sink{i->name ? i->name : "", i->description ? i->description : ""});
            },
            &call);
      }));

  std::vector<DeviceInfo> out;
  for (const auto& s : sources) {
    if (s.monitor) continue;
    out.push_back(DeviceInfo{s.name, s.description, s.spec.channels});
  }
  // Sinks follow the inputs, with 0 in the place where a source carries its channel count.
  // Monitors were skipped above, so an output is not listed a second time as a source.
  for (const auto& s : sinks)
    out.push_back(DeviceInfo{s.name, s.description.empty() ? s.name : s.description, 0});
  return out;
}

AudioResult<std::optional<std::string>> PulseAudioSystem::default_input() {
  const auto defaults = TRY(impl_->server_defaults());
  const auto* name = &defaults.source;
  if (name->empty()) return std::optional<std::string>();
  // The server falls back to an output's monitor when it has no microphone: for dictation that
  // is no input at all. A name it has not resolved yet (PipeWire's "@DEFAULT_SOURCE@") neither.
  auto source = impl_->source(*name);
  if (!source) {
    // Only "no such entity" means there is no input; a timeout or a lost connection is passed on,
    // so it cannot be taken for a missing microphone.
    if (source.error().status == PA_ERR_NOENTITY) return std::optional<std::string>();
    return std::unexpected(source.error());
  }
  if (source->monitor) return std::optional<std::string>();
  return std::optional<std::string>(*name);
}

AudioResult<> PulseAudioSystem::set_default_input(const std::string& key) {
  // Checked first so that an output's monitor cannot be made the default input; the server itself
  // would accept one.
  TRY(impl_->input_source(key));
  TRY(impl_->round_trip<bool>("the default change", [&](pa_context* c, Call<bool>& call) {
    return pa_context_set_default_source(c, key.c_str(), &Impl::on_success, &call);
  }));
  return {};
}

AudioResult<InputConfig> PulseAudioSystem::default_input_config(const std::string& key) {
  const auto s = TRY(impl_->input_source(key));
  return InputConfig{s.spec.channels, s.spec.rate, nearest_format(s.spec.format)};
}

AudioResult<RunningState> PulseAudioSystem::running_state(const std::string& key) {
  const auto s = TRY(impl_->input_source(key));
  struct Output {
    std::uint32_t source;
    std::uint32_t client;
    bool corked;
  };
  const auto outputs = TRY(impl_->round_trip<std::vector<Output>>(
      "the record streams", [](pa_context* c, Call<std::vector<Output>>& call) {
        return pa_context_get_source_output_info_list(
            c,
            [](pa_context* c, const pa_source_output_info* i, int eol, void* ud) {
              auto* call = static_cast<Call<std::vector<Output>>*>(ud);
              if (eol < 0) call->fail(c);
              if (eol != 0) return call->finish();
              // Copies just the three fields compared below, since the record is valid only during
              // the callback.
              call->value.push_back(Output{i->source, i->client, i->corked != 0});
            },
            &call);
      }));
  impl_->lock();
  const std::uint32_t me = impl_->context ? pa_context_get_index(impl_->context) : PA_INVALID_INDEX;
  impl_->unlock();
  RunningState r;
  r.running = std::ranges::any_of(
      outputs, [&](const Output& o) { return o.source == s.index && o.client == me && !o.corked; });
  // The server's own view of the source, which takes in the streams of other programs.
  r.running_somewhere = s.state == PA_SOURCE_RUNNING;
  return r;
}

AudioResult<std::int32_t> PulseAudioSystem::hog_owner(const std::string& key) {
  // The key is still looked up, so an unknown device or a monitor gives an error rather than -1.
  TRY(impl_->input_source(key));
  return -1;
}

AudioResult<> PulseAudioSystem::toggle_hog(const std::string&) {
  return std::unexpected(AudioError{PA_ERR_NOTSUPPORTED, "the sound server has no exclusive device use"});
}

AudioResult<Transport> PulseAudioSystem::transport(const std::string& key) {
  return transport_of(TRY(impl_->input_source(key)));
}

AudioResult<std::optional<float>> PulseAudioSystem::input_volume(const std::string& key, unsigned element) {
  const auto s = TRY(impl_->input_source(key));
  // Element 0 stands for the whole device and 1 up to the channel count for single channels. On a
  // stereo source, 2 reads values[1], and 3 gives no value instead of an error.
  if (element > s.volume.channels) return std::optional<float>();
  // The whole-device value is the loudest channel. PA_VOLUME_NORM is 65536, so a raw 32768 is
  // returned as 0.5, and an amplified source gives more than 1.
  const pa_volume_t v = element == 0 ? pa_cvolume_max(&s.volume) : s.volume.values[element - 1];
  return std::optional<float>(static_cast<float>(static_cast<double>(v) / PA_VOLUME_NORM));
}

AudioResult<> PulseAudioSystem::set_input_volume(const std::string& key, unsigned element, float volume) {
  const auto s = TRY(impl_->input_source(key));
  if (element > s.volume.channels) return std::unexpected(error_of(PA_ERR_INVALID));
  // Starts from the volumes just read, because the server takes all channels at once: setting one
  // channel must send the others back as they were.
  pa_cvolume cv = s.volume;
  // Limits the factor to the range 0 to 4 before scaling, so a negative value cannot wrap in the
  // unsigned type. 0.5 becomes 32768, and 9 is cut to 4, or 262144.
  const auto v = static_cast<pa_volume_t>(std::clamp(static_cast<double>(volume), 0.0, 4.0) * PA_VOLUME_NORM);
  if (element == 0) {
    // Gives all channels the same value, so a difference between left and right is lost.
    pa_cvolume_set(&cv, cv.channels, v);
  } else {
    cv.values[element - 1] = v;
  }
  TRY(impl_->round_trip<bool>("the volume change", [&](pa_context* c, Call<bool>& call) {
    return pa_context_set_source_volume_by_name(c, key.c_str(), &cv, &Impl::on_success, &call);
  }));
  return {};
}

namespace {
// Whether `key` names an output's monitor or a real input device.
enum class SourceKind { Input, Monitor };

// Shared by open_input and open_monitor. `key` must be of the kind asked for; a mismatch is
// reported as "no such entity", so a monitor is not opened as a microphone by mistake.
AudioResult<std::unique_ptr<InputStream>> open_record(const std::shared_ptr<PulseAudioSystem::Impl>& impl,
                                                      const std::string& key, SourceKind kind,
                                                      const StreamConfig& config, DataCallback on_data,
                                                      ErrorCallback on_error) {
  if (config.channels == 0 || config.sample_rate == 0) return std::unexpected(error_of(PA_ERR_INVALID));
  const auto s = TRY(impl->source(key));
  if (s.monitor != (kind == SourceKind::Monitor)) return std::unexpected(error_of(PA_ERR_NOENTITY));
  auto stream = std::make_unique<PulseInputStream>(impl, config, std::move(on_data), std::move(on_error));
  // On failure the early return destroys `stream`, whose destructor disconnects whatever had been
  // set up. On success the stream is still paused until play() is called.
  TRY(stream->connect(key));
  return std::unique_ptr<InputStream>(std::move(stream));
}
}  // namespace

AudioResult<std::unique_ptr<InputStream>> PulseAudioSystem::open_input(const std::string& key,
                                                                       const StreamConfig& config,
                                                                       DataCallback on_data,
                                                                       ErrorCallback on_error) {
  return open_record(impl_, key, SourceKind::Input, config, std::move(on_data), std::move(on_error));
}

AudioResult<std::unique_ptr<InputStream>> PulseAudioSystem::open_monitor(const std::string& key,
                                                                         const StreamConfig& config,
                                                                         DataCallback on_data,
                                                                         ErrorCallback on_error) {
  return open_record(impl_, key, SourceKind::Monitor, config, std::move(on_data), std::move(on_error));
}

AudioResult<std::optional<std::string>> PulseAudioSystem::default_output_monitor() {
  // Takes two steps: the server information names only the default sink, and that sink's record
  // then names its monitor source. The result is a key for open_monitor.
  const auto defaults = TRY(impl_->server_defaults());
  const auto* sink = &defaults.sink;
  if (sink->empty()) return std::optional<std::string>();
  auto monitor = impl_->round_trip<std::string>("the output", [&](pa_context* c, Call<std::string>& call) {
    return pa_context_get_sink_info_by_name(
        c, sink->c_str(),
        [](pa_context* c, const pa_sink_info* i, int eol, void* ud) {
          auto* call = static_cast<Call<std::string>*>(ud);
          if (eol < 0) call->fail(c);
          if (eol != 0) return call->finish();
          if (i->monitor_source_name) call->value = i->monitor_source_name;
        },
        &call);
  });
  if (!monitor) {
    // A default the server has not resolved yet (PipeWire's "@DEFAULT_SINK@") is no output.
    if (monitor.error().status == PA_ERR_NOENTITY) return std::optional<std::string>();
    return std::unexpected(monitor.error());
  }
  // The callback leaves the string empty for a sink without a monitor name, which counts as having
  // nothing to record rather than as an error.
  if (monitor->empty()) return std::optional<std::string>();
  return std::optional<std::string>(*monitor);
}

AudioResult<std::unique_ptr<Subscription>> PulseAudioSystem::subscribe(
    std::function<void(DeviceEvent)> listener) {
  // Comes first so that a server that cannot be reached fails the call before a listener is
  // stored.
  TRY(impl_->ensure_connected());
  std::uint64_t id;
  {
    std::lock_guard guard(impl_->listeners_mu);
    id = impl_->next_listener++;
    impl_->listeners.emplace_back(id, std::move(listener));
  }
  impl_->lock();
  // Needed because ensure_connected renews the subscription only on a new connection that already
  // has listeners. If the context failed in between, this does nothing, and the next reconnection
  // finds the listener in the list and subscribes. listeners_mu was released above, since the loop
  // lock must not be taken while holding it.
  impl_->subscribe_locked();
  impl_->unlock();
  return std::unique_ptr<Subscription>(std::make_unique<PulseSubscription>(impl_, id));
}

}  // namespace zarn::audio
