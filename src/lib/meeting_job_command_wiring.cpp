#include "lib/meeting_job_command_wiring.hpp"

#include "meeting_jobs/commands.hpp"

namespace zarn {

void register_meeting_job_commands(CommandRegistry& registry) {
  namespace jobs = meeting_jobs;
  registry.add("list_meeting_jobs", &jobs::list_meeting_jobs)
      .add("get_meeting_job", &jobs::get_meeting_job)
      .add("retry_meeting_job", &jobs::retry_meeting_job)
      .add("delete_meeting_job", &jobs::delete_meeting_job)
      .add("export_meeting_job_audio", &jobs::export_meeting_job_audio)
      .add("reveal_meeting_job_audio", &jobs::reveal_meeting_job_audio);
}

}  // namespace zarn
