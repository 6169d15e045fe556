#pragma once

// The meeting actor as the composition root builds it, and the six meeting recording commands.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "command_registry/command_registry.hpp"
#include "lib/meeting_capture_wiring.hpp"
#include "meeting_actor/meeting_actor.hpp"

namespace zarn {

namespace meeting_storage {
class MeetingStorage;
}

class MeetingRecordingAssembly {
 public:
  // Each outlives this object, and the process outlives the actor's thread (see
  // `wait_for_actor_end`).
  MeetingRecordingAssembly(MeetingCaptureParts capture, auth_storage::TokenStore& accounts,
                           std::shared_ptr<const std::atomic<bool>> installing);

  // The start-up hook's step: spawns the actor once.
  state::MeetingActorHandle spawn(shell::AppHandle& app);

  // Waits until the actor's thread holds nothing of this graph any more; true when no actor was
  // spawned. False at the bound: the thread may still use what the graph owns.
  bool wait_for_actor_end(std::chrono::milliseconds bound) const;

 private:
  meeting_storage::MeetingStorage& storage_;
  auth_storage::TokenStore& accounts_;
  std::shared_ptr<const std::atomic<bool>> installing_;
  MeetingCaptureStarter capture_;
  std::shared_ptr<meeting_actor::MeetingActorHandle> actor_;
};

// Starts one job-runner pass for the given workspace without awaiting it.
using StartRunnerPass = std::function<void(const std::optional<std::string>& workspace_id)>;

// Start, stop, pause, resume and the state through the shared state's actor handle; the recovery
// state in place. A successful stop starts one runner pass with no workspace, on the shared
// runtime; a failed one starts none.
void register_meeting_recording_commands(CommandRegistry& registry, StartRunnerPass run_pass);

}  // namespace zarn
