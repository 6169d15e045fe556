#pragma once

// The command sides of the long-lived actors and of the keyboard monitor, as the shared state
// holds them. The subsystems that own them implement these; until one exists its slot stays
// empty and every caller treats that as "not running".

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <string>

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

class MeetingActor {
 public:
  virtual ~MeetingActor() = default;
  // Waits while crash recovery is checking or recovering; "Meeting recovery thread stopped"
  // when the actor's side of the state is gone.
  virtual boost::asio::awaitable<std::expected<void, std::string>> wait_until_ready() = 0;
  // Stops the active meeting; "No active meeting recording" when none records. The result
  // record is the meeting subsystem's; callers here only need the error text.
  virtual boost::asio::awaitable<std::expected<void, std::string>> stop(
      std::optional<std::string> expected_session_id) = 0;
  // The shutdown message, without a reply; a closed channel is ignored.
  virtual boost::asio::awaitable<void> shutdown() = 0;
};
using MeetingActorHandle = std::shared_ptr<MeetingActor>;

class MeetingDetector {
 public:
  virtual ~MeetingDetector() = default;
  // Waits for room in the detector's channel, then sends shutdown.
  virtual boost::asio::awaitable<void> shutdown() = 0;
};
using MeetingDetectorHandle = std::shared_ptr<MeetingDetector>;

// The global shortcut monitor.
class KeyboardMonitor {
 public:
  virtual ~KeyboardMonitor() = default;
  // Cleared by the monitor itself when its event tap cannot be created.
  virtual bool is_running() const = 0;
  virtual std::expected<void, std::string> start(shell::AppHandle& app,
                                                 std::shared_ptr<settings::SharedShortcutConfig> shortcut,
                                                 std::shared_ptr<RecordingBlock> block) = 0;
};

}  // namespace zarn::state
