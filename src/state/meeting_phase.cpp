/*
 * Asks the meeting actor for its state within a time bound and keeps only the phase from the
 * answer. The coroutine does the asking; the blocking form drives it to its end and turns a thrown
 * exception into an error result. A separate test tells which phases count as recording.
 */
#include "state/meeting_phase.hpp"

#include <exception>
#include <string>
#include <utility>

#include "base/runtime/runtime.hpp"
#include "base/runtime/timeout.hpp"

namespace zarn::state {

using meeting_types::MeetingRecordingPhase;

boost::asio::awaitable<Result<MeetingRecordingPhase>> ask_meeting_phase(MeetingActorHandle actor,
                                                                        std::chrono::milliseconds bound) {
  if (!actor) co_return std::unexpected(std::string("Meeting actor not running"));
  // Two layers come back: the outer one is empty when the bound passes first, the inner one holds
  // the actor's state or its own error.
  auto answered = co_await runtime::with_timeout(actor->get_state(), bound);
  if (!answered) co_return std::unexpected(std::string("Meeting actor did not answer in time"));
  auto state = CO_TRY(std::move(*answered));
  co_return state.phase;
}

Result<MeetingRecordingPhase> ask_meeting_phase_blocking(MeetingActorHandle actor,
                                                         std::chrono::milliseconds bound) {
  try {
    return runtime::block_on(ask_meeting_phase(std::move(actor), bound));
  } catch (const std::exception& e) {
    // The shared runtime went away under the question: the process is ending.
    return std::unexpected(std::string("Meeting actor not asked: ") + e.what());
  }
}

bool meeting_records(MeetingRecordingPhase phase) {
  return phase == MeetingRecordingPhase::Recording || phase == MeetingRecordingPhase::Paused;
}

}  // namespace zarn::state
