/*
 * Binds page command names to three long-lived objects: the job commands, the recording storage
 * and the job runner. Each closure holds only a plain pointer and passes the page's arguments on,
 * so results and errors come back unchanged from the object called. The storage commands are
 * marked as blocking; the job and runner commands are not.
 */
#include "lib/meeting_job_command_wiring.hpp"

namespace zarn {

void register_meeting_job_commands(CommandRegistry& registry, meeting_jobs::JobCommands& commands) {
  // Each closure copies this pointer, so none of them refers to a local of this function after it
  // returns.
  auto* jobs = &commands;
  registry.add("list_meeting_jobs", [jobs] { return jobs->list_meeting_jobs(); })
      .add("get_meeting_job",
           [jobs](std::string session_id) { return jobs->get_meeting_job(std::move(session_id)); })
      .add("retry_meeting_job",
           [jobs](std::string session_id, std::optional<std::string> current_workspace_id) {
             return jobs->retry_meeting_job(std::move(session_id), std::move(current_workspace_id));
           })
      .add("delete_meeting_job",
           [jobs](std::string session_id) { return jobs->delete_meeting_job(std::move(session_id)); })
      .add("export_meeting_job_audio",
           [jobs](std::string session_id, std::string file_part) {
             return jobs->export_meeting_job_audio(std::move(session_id), std::move(file_part));
           })
      .add("reveal_meeting_job_audio",
           [jobs](std::string session_id) { return jobs->reveal_meeting_job_audio(std::move(session_id)); });
}

void register_meeting_recovery_commands(CommandRegistry& registry, meeting_storage::MeetingStorage& storage) {
  // The listing asks the store for its data folder at each call; no path is fixed at registration.
  auto* store = &storage;
  registry
      .add(
          "list_recovered_meeting_recordings",
          [store] { return store->list_recovered_meeting_recordings(store->dirs().app_data_dir); },
          Blocking::Yes)
      .add(
          "acknowledge_recovered_meeting_recording",
          [store](std::string session_id) {
            return store->acknowledge_recovered_meeting_recording(session_id);
          },
          Blocking::Yes);
}

void register_meeting_runner_commands(CommandRegistry& registry,
                                      meeting_job_runner::MeetingJobRunner& runner) {
  auto* passes = &runner;
  registry.add("trigger_meeting_job_pass", [passes](std::optional<std::string> current_workspace_id) {
    passes->spawn_pass(std::move(current_workspace_id));
    // Success here says only that the pass was requested. How the pass ends cannot change this
    // answer.
    return Result<void>{};
  });
}

}  // namespace zarn
