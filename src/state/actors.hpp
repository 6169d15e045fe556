#pragma once

// The command sides of the long-lived actors and of the shortcut monitor, as the shared state
// holds them. The subsystems that own them implement these; until one exists its slot stays
// empty and every caller treats that as "not running".

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "base/result/result.hpp"
#include "meeting_types/records.hpp"

namespace zarn::shell {
class AppHandle;
}
namespace zarn::settings {
class SharedShortcutConfig;
}

namespace zarn::state {

class RecordingBlock;

// The recording actor's sending end. Copies share one channel; it closes when the last copy is
// released.
class RecordingActor {
 public:
  virtual ~RecordingActor() = default;
};
using RecordingActorHandle = std::shared_ptr<RecordingActor>;

// The meeting actor's sending end, kept in the shared state; the meeting detector keeps a clone.
// Every operation that sends answers "Meeting actor not running" when the actor is gone and
// "Meeting actor stopped" when it ended without answering.
class MeetingActor {
 public:
  virtual ~MeetingActor() = default;
  // Starts a recording under the signed-in account.
  virtual boost::asio::awaitable<Result<meeting_types::MeetingRecordingStartResult>> start(
      meeting_types::MeetingRecordingConfig config) = 0;
  // Stops the active meeting; "No active meeting recording" when none records, the mismatch text
  // when `expected_session_id` names another one.
  virtual boost::asio::awaitable<Result<meeting_types::MeetingRecordingResult>> stop(
      std::optional<std::string> expected_session_id) = 0;
  virtual boost::asio::awaitable<Result<void>> pause() = 0;
  virtual boost::asio::awaitable<Result<void>> resume() = 0;
  // Refused without asking while crash recovery is unsettled; waits behind a stop under way.
  virtual boost::asio::awaitable<Result<meeting_types::MeetingRecordingState>> get_state() = 0;
  // The shutdown message, without a reply; a closed channel is ignored.
  virtual boost::asio::awaitable<void> shutdown() = 0;
  // Waits while crash recovery is checking or recovering; "Meeting recovery thread stopped"
  // when the actor's side of the state is gone.
  virtual boost::asio::awaitable<Result<void>> wait_until_ready() = 0;
  // The latest recovery progress, without waiting; failed once the actor ended unsettled.
  virtual meeting_types::MeetingRecoveryState recovery_state() const = 0;
  // Whether a capture session records now; any thread may ask, without waiting on the actor.
  virtual bool recording_active() const = 0;
};
using MeetingActorHandle = std::shared_ptr<MeetingActor>;

// The meeting detector's sending end: the state holds it only to end the detector.
class MeetingDetectorControl {
 public:
  virtual ~MeetingDetectorControl() = default;
  // Waits for room in the detector's channel, then sends shutdown.
  virtual boost::asio::awaitable<void> shutdown() = 0;
};
using MeetingDetectorHandle = std::shared_ptr<MeetingDetectorControl>;

// Watches the global shortcut and starts or stops dictation on it.
class ShortcutMonitor {
 public:
  virtual ~ShortcutMonitor() = default;
  // Cleared by the monitor itself when its event tap cannot be created.
  virtual bool is_running() const = 0;
  virtual Result<void> start(shell::AppHandle& app, std::shared_ptr<settings::SharedShortcutConfig> shortcut,
                             std::shared_ptr<RecordingBlock> block) = 0;
};

}  // namespace zarn::state
