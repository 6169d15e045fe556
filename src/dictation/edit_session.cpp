#include "dictation/edit_session.hpp"

#include <exception>
#include <thread>

#include "base/logging/log.hpp"
#include "base/text/white_space.hpp"

namespace zarn::dictation {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kTarget = "zarn_lib::recording_actor";

long long ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

void emit(const EventEmitter& events, const EditSessionEvent& event) {
  if (!events) return;
  try {
    events(json::EventMessage::of(event));
  } catch (const std::exception& e) {
    ZARN_LOG_WARN(kTarget, "[recording-actor] Failed to emit edit-session event: {}", e.what());
  }
}

}  // namespace

void EditSessionWatch::publish(EditSessionState state) {
  {
    std::lock_guard lock(mu_);
    state_ = std::move(state);
  }
  changed_.notify_all();
}

void EditSessionWatch::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  changed_.notify_all();
}

EditSessionState EditSessionWatch::current() const {
  std::lock_guard lock(mu_);
  return state_;
}

EditSessionWatch::Waited EditSessionWatch::wait_for_verdict(Clock::time_point deadline) const {
  std::unique_lock lock(mu_);
  const bool woke = changed_.wait_until(lock, deadline,
                                        [this] { return state_.verdict != EditVerdict::Pending || closed_; });
  if (state_.verdict != EditVerdict::Pending) return {Wait::Decided, state_};
  return {woke ? Wait::WriterGone : Wait::DeadlinePassed, state_};
}

EditSessionReceiver spawn_edit_selection_probe(SelectionReader read_selection, TaskThreads& threads) {
  auto watch = std::make_shared<EditSessionWatch>();
  threads.spawn([sender = EditSessionSender(watch), read = std::move(read_selection)]() mutable {
    const auto began = Clock::now();
    std::optional<accessibility::EditSelection> selection;
    try {
      selection = read();
    } catch (const std::exception& e) {
      ZARN_LOG_WARN(kTarget, "[recording-actor] Edit selection probe panicked: {}", e.what());
    }
    if (!selection) {
      ZARN_LOG_DEBUG(kTarget,
                     "[recording-actor] No usable edit selection at recording start; continuing as plain "
                     "dictation (probe_ms={})",
                     ms_since(began));
      sender.publish({EditVerdict::Plain, nullptr});
      return;
    }
    ZARN_LOG_INFO(
        kTarget,
        "[recording-actor] Edit session armed: selection_chars={}, word_count={}, app={}, probe_ms={}",
        selection->char_count(), text::count_white_space_separated(selection->text), selection->bundle_id,
        ms_since(began));
    sender.publish(
        {EditVerdict::Armed, std::make_shared<const accessibility::EditSelection>(std::move(*selection))});
  });
  return watch;
}

std::shared_ptr<const accessibility::EditSelection> commit_edit_session(
    EditSessionReceiver probe, std::optional<EditSessionSender> commit, const EventEmitter& events,
    std::chrono::milliseconds budget) {
  if (!commit) return nullptr;
  std::shared_ptr<const accessibility::EditSelection> selection;
  if (probe) {
    const auto waited = probe->wait_for_verdict(Clock::now() + budget);
    switch (waited.how) {
      case EditSessionWatch::Wait::Decided:
        if (waited.state.verdict == EditVerdict::Armed) selection = waited.state.selection;
        break;
      case EditSessionWatch::Wait::DeadlinePassed:
        ZARN_LOG_INFO(kTarget,
                      "[recording-actor] Edit selection probe exceeded its {}ms budget; continuing as plain "
                      "dictation",
                      budget.count());
        break;
      case EditSessionWatch::Wait::WriterGone:
        ZARN_LOG_WARN(kTarget,
                      "[recording-actor] Edit selection probe ended without a verdict; continuing as plain "
                      "dictation");
        break;
    }
  }
  probe.reset();
  commit->publish(selection ? EditSessionState{EditVerdict::Armed, selection}
                            : EditSessionState{EditVerdict::Plain, nullptr});
  if (selection) emit_edit_session_active(events, text::count_white_space_separated(selection->text));
  commit.reset();
  return selection;
}

void emit_edit_session_active(const EventEmitter& events, std::size_t word_count) {
  emit(events, EditSessionEvent{.active = true, .word_count = static_cast<std::uint64_t>(word_count)});
}

EditSessionEventGuard::~EditSessionEventGuard() { emit(events_, EditSessionEvent{.active = false}); }

}  // namespace zarn::dictation
