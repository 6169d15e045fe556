#pragma once

// Edit mode's verdict for one take: does the frontmost application hold a usable selection that
// the take's words are an instruction for? A probe reads the selection fresh on a thread of its
// own as the take starts; the take's realtime session waits at most 450 ms for that verdict
// before it builds its start message, commits it where the stop reads it and tells the front end
// ("edit-session"). Takes that are not in edit mode have none of this.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "accessibility/edit_probes.hpp"
#include "base/json/event.hpp"
#include "dictation/task_threads.hpp"

namespace zarn::dictation {

inline constexpr std::chrono::milliseconds kEditProbeBudget{450};

// "edit-session", to every window: {active: true, wordCount} when a take arms an edit session,
// {active: false} when it ends.
struct EditSessionEvent {
  bool active = false;
  std::optional<std::uint64_t> word_count;  // words of the selection, while active
};

constexpr auto describe(json::Tag<EditSessionEvent>) {
  return json::record<EditSessionEvent>(
      "EditSessionEvent", json::field("active", &EditSessionEvent::active),
      json::field("wordCount", &EditSessionEvent::word_count).omit_when_none().doc("Present while active"));
}
constexpr auto describe_event(json::Tag<EditSessionEvent>) {
  return json::event<EditSessionEvent>("edit-session").doc("An edit-mode take's session starts or ends.");
}

enum class EditVerdict { Pending, Plain, Armed };

struct EditSessionState {
  EditVerdict verdict = EditVerdict::Pending;
  // Present exactly when armed; shared by the session, the commit and the stop.
  std::shared_ptr<const accessibility::EditSelection> selection;
};

// A value with one writer and any number of readers; it keeps its last value once the writer
// is gone, and readers that wait learn that no further value will come.
class EditSessionWatch {
 public:
  void publish(EditSessionState state);
  void close();
  EditSessionState current() const;

  enum class Wait { Decided, WriterGone, DeadlinePassed };
  struct Waited {
    Wait how;
    EditSessionState state;
  };
  // Until the value is no longer pending, the writer went, or the deadline passed.
  Waited wait_for_verdict(std::chrono::steady_clock::time_point deadline) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  EditSessionState state_;
  bool closed_ = false;
};

// The writing side: releasing it closes the watch.
class EditSessionSender {
 public:
  explicit EditSessionSender(std::shared_ptr<EditSessionWatch> watch) : watch_(std::move(watch)) {}
  EditSessionSender(EditSessionSender&&) = default;
  EditSessionSender& operator=(EditSessionSender&&) = delete;
  ~EditSessionSender() {
    if (watch_) watch_->close();
  }
  void publish(EditSessionState state) { watch_->publish(std::move(state)); }

 private:
  std::shared_ptr<EditSessionWatch> watch_;
};

using EditSessionReceiver = std::shared_ptr<const EditSessionWatch>;
using EventEmitter = std::function<void(json::EventMessage event)>;

// Blocking: the selection of the frontmost application unless that is Zarn itself, or none.
using SelectionReader = std::function<std::optional<accessibility::EditSelection>()>;

// Starts the probe on a thread of the owner's and returns its watch at once.
EditSessionReceiver spawn_edit_selection_probe(SelectionReader read_selection, TaskThreads& threads);

// Waits for the probe's verdict within the budget, commits it and announces an armed session.
// Without a commit sender (no edit mode) it returns none at once; without a probe it commits
// plain dictation.
std::shared_ptr<const accessibility::EditSelection> commit_edit_session(
    EditSessionReceiver probe, std::optional<EditSessionSender> commit, const EventEmitter& events,
    std::chrono::milliseconds budget = kEditProbeBudget);

void emit_edit_session_active(const EventEmitter& events, std::size_t word_count);

// Held by an edit-mode take; its release tells the front end that the edit session is over.
class EditSessionEventGuard {
 public:
  explicit EditSessionEventGuard(EventEmitter events) : events_(std::move(events)) {}
  EditSessionEventGuard(const EditSessionEventGuard&) = delete;
  EditSessionEventGuard& operator=(const EditSessionEventGuard&) = delete;
  ~EditSessionEventGuard();

 private:
  EventEmitter events_;
};

}  // namespace zarn::dictation
