/*
 * Runs the shortcut on two detached threads: one drives the event tap through a MatcherSink, the
 * other turns fires into window events. A fire channel joins them, and its sending end moves into
 * the sink, so the end of the tap thread closes the channel and ends the relay. `running_` is the
 * gate: start sets it and the tap thread clears it as it ends. read_health turns the tap's shared
 * counters and the recording block into a plain record.
 */
#include "keyboard_monitor/keyboard_monitor.hpp"

#include <algorithm>
#include <limits>
#include <thread>

#include "base/logging/log.hpp"
#include "keyboard_monitor/matcher_sink.hpp"
#include "platform/shell/shell.hpp"
#include "settings/shortcut.hpp"
#include "state/recording_block.hpp"

namespace zarn::keyboard_monitor {

namespace log = logging;
namespace tap = platform::event_tap;

namespace {

// The tap thread's body and what it needs. `app` and `clock` are references and must outlive the
// detached thread; the other members are owned or shared, so the thread does not depend on the
// monitor object.
struct TapThread {
  FireSender fires;
  shell::AppHandle& app;
  std::shared_ptr<settings::SharedShortcutConfig> shortcut;
  std::shared_ptr<state::RecordingBlock> block;
  std::shared_ptr<tap::TapHealth> health;
  std::shared_ptr<std::atomic<bool>> running;
  std::unique_ptr<tap::EventSource> source;
  runtime::Clock& clock;

  void operator()() {
    // `fires` is moved so that the sink holds the one sending end; `shortcut` is copied because
    // the next statement still reads it.
    MatcherSink sink(std::move(fires), shortcut, block, clock);
    log::debug(kLogTarget, "[keyboard-monitor] Starting with config: {}",
               settings::describe(shortcut->snapshot().first));
    if (source->secure_input_enabled()) {
      log::warn(
          kLogTarget,
          "[keyboard-monitor] secure event input is already on at startup; another app is holding it and key "
          "events will not arrive until it is released");
    }
    // Holds this thread for as long as the tap lasts. A normal end and an error take the same path
    // from here: logged, told to the windows, then marked as stopped.
    auto ended = tap::run(*source, sink, *health, clock);
    log::error(kLogTarget, "[keyboard-monitor] {}",
               ended ? std::string("the event tap ended") : ended.error());
    app.send(json::EventMessage::of(AccessibilityErrorEvent{std::string(kTapFailedMessage)}));
    // Cleared last: a monitor seen stopped has done with the application handle.
    running->store(false, std::memory_order_release);
    // The sink goes with this frame, and with it the sending end: the relay ends too.
  }
};

}  // namespace

void relay_fires(FireReceiver fires, shell::AppHandle& app, const RecordingFlagLookup& recording_flag,
                 const state::RecordingBlock& block) {
  // Fires still pending when the sender goes are handled first, since recv answers Closed only at
  // a count of zero.
  while (fires.recv() == Received::Fire) {
    // Looked up for each fire, because the application state may appear after this thread started.
    auto flag = recording_flag ? recording_flag() : nullptr;
    if (!flag) continue;  // no application state yet
    // The sink tests the block too, but recording can become blocked while a fire waits in the
    // channel.
    if (block.is_blocked()) continue;
    // True starts a dictation, false stops the one recording.
    const bool payload = !flag->load(std::memory_order_acquire);
    app.main_loop().post([&app, payload] { app.send(json::EventMessage::of(ShortcutEvent{payload})); });
  }
}

KeyboardMonitor::KeyboardMonitor(SourceFactory make_source, runtime::Clock& clock,
                                 RecordingFlagLookup recording_flag)
    : make_source_(std::move(make_source)), clock_(clock), recording_flag_(std::move(recording_flag)) {}

Result<void> KeyboardMonitor::start(shell::AppHandle& app,
                                    std::shared_ptr<settings::SharedShortcutConfig> shortcut,
                                    std::shared_ptr<state::RecordingBlock> block) {
  // The exchange returns the old value, so of two racing starts only one goes on; the other
  // reports success without new threads.
  if (running_->exchange(true, std::memory_order_seq_cst)) return {};
  auto [tx, rx] = fire_channel();
  try {
    // `block` is copied here because the tap thread takes the original below. The lambda is
    // mutable so that it can move `rx` on into relay_fires.
    std::thread([rx = std::move(rx), &app, lookup = recording_flag_, block]() mutable {
      relay_fires(std::move(rx), app, lookup, *block);
    }).detach();
    std::thread(TapThread{std::move(tx), app, std::move(shortcut), std::move(block), health_, running_,
                          make_source_(), clock_})
        .detach();
  } catch (const std::system_error& e) {
    // A relay already spawned ends once the sending end is gone with this frame.
    running_->store(false, std::memory_order_release);
    return std::unexpected("Failed to start the keyboard monitor threads: " + std::string(e.what()));
  }
  return {};
}

KeyboardMonitorHealth read_health(bool running, const tap::TapHealth& health,
                                  const state::RecordingBlock& block,
                                  runtime::Clock::System::time_point now) {
  constexpr auto kMax32 = std::numeric_limits<std::uint32_t>::max();
  KeyboardMonitorHealth out;
  out.monitor_running = running;
  out.tap_enabled = health.tap_enabled.load(std::memory_order_relaxed);
  // Clamped before narrowing: a count of 4294967296 reads as 4294967295 instead of wrapping to 0.
  out.tap_reenable_count = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(health.reenable_count.load(std::memory_order_relaxed), kMax32));
  out.secure_input_enabled = health.secure_input_enabled.load(std::memory_order_relaxed);
  if (const auto last = health.last_event_unix_ms.load(std::memory_order_relaxed);
      last != tap::TapHealth::kNoEvent) {
    out.last_event_unix_ms = last;
  }
  out.recording_blocked = block.is_blocked();
  out.recording_block_reasons = block.reasons();
  // Sorted so that the same reasons compare equal whatever order the block lists them in.
  std::ranges::sort(out.recording_block_reasons);
  // The start time and the blocked flag are read separately and may disagree, so a duration is
  // given only when both say blocked.
  if (const auto since = block.blocked_since(); since && out.recording_blocked) {
    // A wall clock set back can put `now` before the start: -3 s becomes 0 rather than a huge
    // unsigned number.
    const auto secs =
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now - *since).count());
    out.recording_blocked_for_secs = static_cast<std::uint32_t>(std::min<std::int64_t>(secs, kMax32));
  }
  return out;
}

}  // namespace zarn::keyboard_monitor
