#pragma once

#include "command_registry/command_registry.hpp"
#include "meeting_job_runner/runner.hpp"
#include "meeting_jobs/commands.hpp"
#include "meeting_storage/storage.hpp"

namespace zarn {

// Registers the six meeting-job commands, each calling `commands`, which must outlive the registry.
void register_meeting_job_commands(CommandRegistry& registry, meeting_jobs::JobCommands& commands);

// Registers the listing and the acknowledgement of recovered recordings, each a blocking job on
// `storage`, which must outlive the registry.
void register_meeting_recovery_commands(CommandRegistry& registry, meeting_storage::MeetingStorage& storage);

// Registers "trigger_meeting_job_pass": starts a pass of `runner` (which must outlive the
// registry) with the page's workspace and answers at once.
void register_meeting_runner_commands(CommandRegistry& registry,
                                      meeting_job_runner::MeetingJobRunner& runner);

}  // namespace zarn
