/*
 * Watches the default input and the selected device and emits an event when either changes in a
 * way not yet handled. The subscription callback only sets pending_ and wakes the thread; run
 * waits for quiet and calls evaluate, which reads the devices and compares them with MonitorState.
 * That state belongs to the thread alone and needs no lock, while mu_ guards pending_ and
 * stopping_. evaluate records a label or a missing selection as it is handled, so what is left
 * unrecorded is looked at again on the next signal.
 */
#include "default_input_monitor/default_input_monitor.hpp"

#include <algorithm>

#include "base/logging/log.hpp"
#include "base/runtime/thread_name.hpp"

namespace zarn::default_input_monitor {

namespace log = logging;

namespace {

InputDeviceEvent input_device(std::string id, std::string name) {
  return InputDeviceEvent{.device_id = std::move(id), .device_name = std::move(name)};
}

}  // namespace

DefaultInputMonitor::DefaultInputMonitor(const audio_devices::DeviceLayer& devices,
                                         audio_devices::EventSink& events,
                                         runtime::Locked<std::optional<std::string>>& selected_device,
                                         runtime::Locked<OwnChange>& last_own_change, runtime::Clock& clock)
    : devices_(devices),
      events_(events),
      selected_(selected_device),
      own_change_(last_own_change),
      clock_(clock) {}

DefaultInputMonitor::~DefaultInputMonitor() {
  // Dropped first because its callback captures this and uses mu_ and cv_.
  subscription_.reset();
  {
    std::lock_guard guard(mu_);
    // Set under the lock so the thread can't check its condition, miss the change and then sleep
    // through the notification.
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void DefaultInputMonitor::signal() {
  {
    std::lock_guard guard(mu_);
    pending_ = true;  // a signal already pending absorbs this one
  }
  cv_.notify_all();
}

void DefaultInputMonitor::spawn() {
  // The present situation is the baseline: the current default isn't reported as a change, and a
  // selection already missing counts as reported, though its return is still announced.
  MonitorState initial;
  if (auto identity = devices_.default_input_identity(); identity && *identity)
    initial.last_default_label = (*identity)->label;
  if (auto selection = selected_.get()) {
    if (auto listed = devices_.list_audio_devices();
        listed &&
        std::ranges::none_of(*listed, [&](const types::AudioDevice& d) { return d.id == *selection; }))
      initial.disconnected_selection = selection;
  }
  // The exchange lets one caller through even when two race. The flag is never cleared, so a call
  // after a failed start doesn't try again.
  if (started_.exchange(true)) {
    log::warn(kLogTarget, "[default-input-monitor] already started, ignoring second start");
    return;
  }
  // One subscription carries both the default-input and the device-list changes.
  auto sub = devices_.audio().subscribe([this](audio::DeviceEvent) { signal(); });
  if (!sub) {
    log::warn(kLogTarget, "[default-input-monitor] failed to register device listener (os status {})",
              sub.error().status);
    return;
  }
  subscription_ = std::move(*sub);
  try {
    // A signal that came between subscribing and this point isn't lost: it waits in pending_,
    // which run checks before sleeping.
    thread_ = std::thread([this, initial = std::move(initial)]() mutable {
      runtime::set_current_thread_name("default-input-monitor");
      run(std::move(initial));
    });
  } catch (const std::system_error& e) {
    log::warn(kLogTarget, "[default-input-monitor] failed to spawn watcher thread: {}", e.what());
    return;
  }
  log::info(kLogTarget, "[default-input-monitor] watching input device changes with {} listeners", 2);
}

void DefaultInputMonitor::run(MonitorState state) {
  std::unique_lock guard(mu_);
  for (;;) {
    cv_.wait(guard, [&] { return pending_ || stopping_; });
    if (stopping_) {
      log::debug(kLogTarget, "[default-input-monitor] signal channel closed, watcher stopped");
      return;
    }
    pending_ = false;
    // Debounce: wait until a whole quiet period passes without a new signal.
    for (;;) {
      // A new signal doesn't cut this wait short, as only stopping_ satisfies it; it is noticed
      // when the period ends. With signals at 0 and 300 ms, the first period ends at 500 with
      // pending_ set, a second runs to 1000, and evaluation follows then.
      if (cv_.wait_for(guard, kQuietPeriod, [&] { return stopping_; })) break;
      if (!pending_) break;
      pending_ = false;
    }
    // Back to the outer wait, whose condition already holds, so the thread leaves through its one
    // exit.
    if (stopping_) continue;
    // Device reads and events run without the lock, so signal never waits for them. A signal
    // raised meanwhile stays pending and brings another round.
    guard.unlock();
    evaluate(state);
    evaluations_.fetch_add(1);
    guard.lock();
  }
}

void DefaultInputMonitor::evaluate(MonitorState& state) {
  auto identity = devices_.default_input_identity();
  // A failed read leaves the state untouched, so the next signal still compares with what was last
  // handled.
  if (!identity) {
    log::debug(kLogTarget, "[default-input-monitor] skipped - could not read default input: {}",
               identity.error());
    return;
  }
  auto listed = devices_.list_audio_devices();
  if (!listed) {
    log::debug(kLogTarget, "[default-input-monitor] skipped - could not read input devices: {}",
               listed.error());
    return;
  }
  const auto selection = selected_.get();
  const auto& def = *identity;

  if (selection &&
      std::ranges::none_of(*listed, [&](const types::AudioDevice& d) { return d.id == *selection; })) {
    // The default is noted even while the selection is gone. If the selected A is unplugged and
    // the default moves to B, only the disconnection is reported, and B isn't announced as a
    // change once A returns.
    state.last_default_label = def ? std::optional<std::string>(def->label) : std::nullopt;
    // One report for each missing selection; choosing another device that is also missing is
    // reported anew.
    if (state.disconnected_selection == selection) return;
    auto sent = events_.emit(json::EventMessage::of(SelectedInputDisconnectedEvent{
        input_device(*selection, audio_devices::parse_device_id(*selection).name)}));
    if (sent) {
      log::info(kLogTarget, "[default-input-monitor] selected input disconnected: '{}'", *selection);
      // Recorded only once the event is out, so a failed emit is tried again at the next
      // evaluation.
      state.disconnected_selection = selection;
    } else {
      log::warn(kLogTarget, "[default-input-monitor] failed to emit selected-input-disconnected: {}",
                sent.error());
    }
    return;
  }
  // Reached when the selection is listed again, was replaced by a listed device or was cleared.
  if (state.disconnected_selection) {
    state.disconnected_selection.reset();
    if (auto sent = events_.emit(json::EventMessage::of(SelectedInputDisconnectResolvedEvent{})); !sent)
      log::warn(kLogTarget, "[default-input-monitor] failed to emit selected-input-disconnect-resolved: {}",
                sent.error());
  }

  if (!def) {
    // Forgetting the label makes the same device count as a change when it becomes the default
    // again.
    state.last_default_label.reset();
    log::debug(kLogTarget, "[default-input-monitor] skipped - no default input device");
    return;
  }
  const auto& label = def->label;
  if (state.last_default_label == label) {
    log::debug(kLogTarget, "[default-input-monitor] skipped '{}' - already handled", label);
    return;
  }
  if (devices_.is_continuity(def->key, label, "[default-input-monitor]")) {
    log::debug(kLogTarget, "[default-input-monitor] skipped '{}' - Continuity Capture device", label);
    state.last_default_label = label;
    return;
  }
  // The label isn't recorded here, so if a selection is made later, this default can still be
  // reported against it at the next signal.
  if (!selection) {
    log::debug(kLogTarget, "[default-input-monitor] skipped '{}' - no selection", label);
    return;
  }
  if (*selection == label) {
    log::debug(kLogTarget, "[default-input-monitor] skipped '{}' - already the selected device", label);
    state.last_default_label = label;
    return;
  }
  // Both the label and the age must match. With the app's change stamped at 100 s, a look at 109 s
  // takes it as the app's own, but one at 110 s doesn't, as the window excludes its end.
  if (auto own = own_change_.get();
      own && own->first == label && clock_.now() - own->second < kOwnChangeWindow) {
    log::debug(kLogTarget, "[default-input-monitor] skipped '{}' - change was made by the app", label);
    state.last_default_label = label;
    return;
  }
  if (auto sent =
          events_.emit(json::EventMessage::of(DefaultInputChangedEvent{input_device(label, def->name)}));
      sent) {
    log::info(kLogTarget, "[default-input-monitor] default input changed to '{}'", label);
    // On failure the old label stays, so the change still looks new at the next evaluation.
    state.last_default_label = label;
  } else {
    log::warn(kLogTarget, "[default-input-monitor] failed to emit default-input-changed: {}", sent.error());
  }
}

}  // namespace zarn::default_input_monitor
