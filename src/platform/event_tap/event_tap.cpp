#include "platform/event_tap/event_tap.hpp"

#include <limits>
#include <string>

#include "base/logging/log.hpp"

namespace zarn::platform::event_tap {

namespace log = logging;

std::string_view reason_text(DisableReason reason) {
  return reason == DisableReason::Timeout ? "timeout" : "user input";
}

namespace {

constexpr std::uint32_t kNoSourceLogEvery = 120;

std::uint64_t unix_ms(runtime::Clock::System::time_point t) {
  const auto since = t.time_since_epoch();
  if (since.count() < 0) return TapHealth::kNoEvent;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
  return static_cast<std::uint64_t>(secs.count()) * 1000 +
         static_cast<std::uint64_t>(nanos.count()) / 1'000'000;
}

// The loop's state, confined to the tap thread. The source delivers only inside `run_slice`, so
// the callback and the slice steps never use the sink at the same time.
class Loop final : public SourceHandler {
 public:
  Loop(EventSource& source, TapSink& sink, TapHealth& health, runtime::Clock& clock)
      : source_(source), sink_(sink), health_(health), clock_(clock), last_event_at_(clock.now()) {}

  Result<void> serve() {
    if (auto created = source_.create_tap(); !created) {
      log::error(kLogTarget, "[event-tap] {}", created.error());
      return std::unexpected(std::string(kCreateFailed));
    }
    if (auto attached = source_.create_loop_source(); !attached) {
      log::error(kLogTarget, "[event-tap] {}", attached.error());
      return std::unexpected(std::string(kLoopSourceFailed));
    }
    source_.enable();
    health_.tap_enabled.store(true, std::memory_order_relaxed);
    secure_input_ = source_.secure_input_enabled();
    health_.secure_input_enabled.store(secure_input_, std::memory_order_relaxed);
    log::info(kLogTarget, "[event-tap] keyboard event tap started");
    for (;;) {
      if (auto closed = slice(); !closed) return closed;
    }
  }

  void on_disabled(DisableReason reason) override {
    log::error(kLogTarget, "[event-tap] macOS disabled the keyboard tap ({}); re-enabling",
               reason_text(reason));
    source_.enable();
    health_.reenable_count.fetch_add(1, std::memory_order_relaxed);
    sink_.on_desync(reason_text(reason));
  }

  void on_raw(const RawEvent& raw) override {
    auto event = convert(raw);
    if (!event) return;
    last_event_at_ = clock_.now();
    health_.last_event_unix_ms.store(unix_ms(clock_.system_now()), std::memory_order_relaxed);
    sink_.on_event(*event, modifiers_from_flags(raw.flags));
  }

 private:
  Result<void> slice() {
    switch (source_.run_slice(kSlice, *this)) {
      case SliceOutcome::Closed:
        log::error(kLogTarget, "[event-tap] {}", source_.closed_reason());
        return std::unexpected("The keyboard event tap stopped: " + source_.closed_reason());
      case SliceOutcome::NoSources:
        if (no_source_ticks_ < std::numeric_limits<std::uint32_t>::max()) ++no_source_ticks_;
        if (no_source_ticks_ == 1 || no_source_ticks_ % kNoSourceLogEvery == 0) {
          log::error(kLogTarget,
                     "[event-tap] run loop reported no sources ({} ticks); the tap may be detached",
                     no_source_ticks_);
        }
        source_.pause(kSlice);
        break;
      case SliceOutcome::Served:
        no_source_ticks_ = 0;
        break;
    }
    bool enabled = source_.is_enabled();
    if (!enabled) {
      log::error(kLogTarget, "[event-tap] tap found disabled at health tick; re-enabling");
      source_.enable();
      health_.reenable_count.fetch_add(1, std::memory_order_relaxed);
      desync_pending_ = true;
      enabled = source_.is_enabled();
    }
    health_.tap_enabled.store(enabled, std::memory_order_relaxed);
    const bool secure = source_.secure_input_enabled();
    health_.secure_input_enabled.store(secure, std::memory_order_relaxed);
    if (secure != secure_input_) {
      if (secure) {
        log::warn(
            kLogTarget,
            "[event-tap] secure event input turned on by another app; no key events will arrive until it "
            "is turned off");
      } else {
        log::info(kLogTarget, "[event-tap] secure event input turned off; key events resume");
        desync_pending_ = true;
      }
      secure_input_ = secure;
    }
    const auto silence = clock_.now() - last_event_at_;
    if (desync_pending_) {
      desync_pending_ = false;
      sink_.on_desync("event tap missed events");
    }
    sink_.on_tick(silence);
    return {};
  }

  EventSource& source_;
  TapSink& sink_;
  TapHealth& health_;
  runtime::Clock& clock_;
  runtime::Clock::Steady::time_point last_event_at_;
  bool desync_pending_ = false;
  bool secure_input_ = false;
  std::uint32_t no_source_ticks_ = 0;
};

}  // namespace

Result<void> run(EventSource& source, TapSink& sink, TapHealth& health, runtime::Clock& clock) {
  Loop loop(source, sink, health, clock);
  return loop.serve();
}

}  // namespace zarn::platform::event_tap
