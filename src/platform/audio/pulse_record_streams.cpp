#include <pulse/pulseaudio.h>

#include <charconv>
#include <set>
#include <string_view>

#include "base/result/result.hpp"
#include "platform/audio/record_streams.hpp"

namespace zarn::audio {

namespace {

using Clock = std::chrono::steady_clock;

std::string prop_text(const pa_proplist* p, const char* key) {
  const char* v = p ? pa_proplist_gets(p, key) : nullptr;
  return v ? v : "";
}

std::int32_t prop_pid(const pa_proplist* p) {
  const std::string s = prop_text(p, PA_PROP_APPLICATION_PROCESS_ID);
  std::int32_t pid = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), pid);
  return ec == std::errc() && end == s.data() + s.size() && pid > 0 ? pid : 0;
}

}  // namespace

// A plain libpulse loop that only turns while a listing waits for it or a caller asks for the
// events, on the caller's thread: nothing runs in between, and no lock is needed.
struct PulseRecordStreams::Impl {
  std::optional<std::string> server;
  std::chrono::milliseconds timeout;
  pa_mainloop* loop = pa_mainloop_new();
  pa_context* context = nullptr;
  // The server confirmed the subscription on this connection.
  bool watching = false;
  // A record stream came, went or changed since the last listing began.
  bool changed = true;

  ~Impl() {
    drop();
    pa_mainloop_free(loop);
  }

  void drop() {
    watching = false;
    changed = true;
    if (!context) return;
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
  }

  // Turns the loop until `done` holds or the deadline passes.
  template <class Done>
  bool turn_until(Clock::time_point deadline, Done done) {
    while (!done()) {
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      if (pa_mainloop_prepare(loop, static_cast<int>(left.count())) < 0 || pa_mainloop_poll(loop) < 0 ||
          pa_mainloop_dispatch(loop) < 0)
        return false;
    }
    return true;
  }

  AudioResult<> connect(Clock::time_point deadline) {
    if (context && pa_context_get_state(context) == PA_CONTEXT_READY) return {};
    drop();
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Zarn");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "ai.zarn.desktop");
    context = pa_context_new_with_proplist(pa_mainloop_get_api(loop), "Zarn", props);
    pa_proplist_free(props);
    if (!context) return std::unexpected(AudioError{PA_ERR_INTERNAL, "failed to reach the sound server"});
    if (pa_context_connect(context, server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) <
        0) {
      AudioError err{pa_context_errno(context), "failed to reach the sound server"};
      drop();
      return std::unexpected(err);
    }
    const bool settled = turn_until(deadline, [&] {
      auto s = pa_context_get_state(context);
      return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    });
    if (!settled || pa_context_get_state(context) != PA_CONTEXT_READY) {
      AudioError err{settled ? pa_context_errno(context) : PA_ERR_TIMEOUT,
                     "failed to reach the sound server"};
      drop();
      return std::unexpected(err);
    }
    subscribe();
    return {};
  }

  // Asked without waiting: the answer comes before the first listing's, and until it does every
  // question says "changed". A server that refuses leaves the connection unwatched.
  void subscribe() {
    pa_context_set_subscribe_callback(
        context,
        [](pa_context*, pa_subscription_event_type_t, std::uint32_t, void* ud) {
          static_cast<Impl*>(ud)->changed = true;
        },
        this);
    pa_operation* op = pa_context_subscribe(
        context, PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT,
        [](pa_context*, int success, void* ud) { static_cast<Impl*>(ud)->watching = success != 0; }, this);
    if (op) pa_operation_unref(op);
  }

  bool changed_since_listing() {
    if (!context) return true;
    // Dispatches what already arrived; a bounded number of rounds, as a flood must not hold the
    // caller.
    for (int round = 0; round < 64; ++round) {
      if (pa_mainloop_iterate(loop, 0, nullptr) <= 0) break;
    }
    if (pa_context_get_state(context) != PA_CONTEXT_READY) return true;
    return changed || !watching;
  }

  // One list operation to its end; the collector's `done` is set by its last callback.
  template <class Collector, class Start>
  AudioResult<> list(Clock::time_point deadline, std::string_view what, Collector& collector, Start start) {
    pa_operation* op = start(context, &collector);
    if (!op) return std::unexpected(AudioError{pa_context_errno(context), std::string(what)});
    const bool done = turn_until(
        deadline, [&] { return collector.done || pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    if (!collector.done) pa_operation_cancel(op);
    pa_operation_unref(op);
    if (!done || !collector.done || collector.failed) {
      // A connection that failed or a server that did not answer in time is made again next time.
      int code = done && context ? pa_context_errno(context) : PA_ERR_TIMEOUT;
      if (code == 0) code = PA_ERR_CONNECTIONTERMINATED;
      drop();
      return std::unexpected(AudioError{code, std::string(what)});
    }
    return {};
  }
};

PulseRecordStreams::PulseRecordStreams(std::optional<std::string> server, std::chrono::milliseconds timeout)
    : impl_(std::make_unique<Impl>()) {
  impl_->server = std::move(server);
  impl_->timeout = timeout;
}

PulseRecordStreams::~PulseRecordStreams() = default;

AudioResult<std::vector<RecordStreamInfo>> PulseRecordStreams::record_streams() {
  const auto deadline = Clock::now() + impl_->timeout;
  TRY(impl_->connect(deadline));
  // Events from here on are news to the next question, even those about what this listing reads.
  impl_->changed = false;

  struct Monitors {
    std::set<std::uint32_t> indexes;
    bool done = false, failed = false;
  } monitors;
  TRY(impl_->list(deadline, "failed to read the source list", monitors, [](pa_context* c, Monitors* m) {
    return pa_context_get_source_info_list(
        c,
        [](pa_context*, const pa_source_info* i, int eol, void* ud) {
          auto* m = static_cast<Monitors*>(ud);
          if (eol != 0) {
            m->failed = eol < 0;
            m->done = true;
            return;
          }
          if (i->monitor_of_sink != PA_INVALID_INDEX) m->indexes.insert(i->index);
        },
        m);
  }));

  struct Streams {
    const std::set<std::uint32_t>* monitors = nullptr;
    std::vector<RecordStreamInfo> out;
    bool done = false, failed = false;
  } streams{.monitors = &monitors.indexes};
  TRY(impl_->list(deadline, "failed to read the record stream list", streams, [](pa_context* c, Streams* s) {
    return pa_context_get_source_output_info_list(
        c,
        [](pa_context*, const pa_source_output_info* i, int eol, void* ud) {
          auto* s = static_cast<Streams*>(ud);
          if (eol != 0) {
            s->failed = eol < 0;
            s->done = true;
            return;
          }
          if (i->corked || s->monitors->contains(i->source)) return;
          s->out.push_back(
              RecordStreamInfo{.index = i->index,
                               .pid = prop_pid(i->proplist),
                               .process_binary = prop_text(i->proplist, PA_PROP_APPLICATION_PROCESS_BINARY),
                               .application_name = prop_text(i->proplist, PA_PROP_APPLICATION_NAME),
                               .application_id = prop_text(i->proplist, PA_PROP_APPLICATION_ID)});
        },
        s);
  }));
  return std::move(streams.out);
}

bool PulseRecordStreams::changed_since_listing() { return impl_->changed_since_listing(); }

}  // namespace zarn::audio
