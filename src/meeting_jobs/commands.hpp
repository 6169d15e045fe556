#pragma once

// The six commands of the front end on the meeting job table. Each runs on the shared runtime and
// moves every database and file step onto the blocking pool.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "meeting_jobs/snapshot.hpp"

namespace zarn::meeting_jobs {

// What the commands need of their neighbours. The shell and the modules that own these steps
// install them at start-up; the defaults use the paths resolver and the opener, and do nothing
// for the two steps whose owners have not installed them (logged at warn).
struct CommandHooks {
  using DirResolver = std::function<std::expected<std::filesystem::path, std::string>()>;
  // The application data directory, or "Failed to resolve app data dir: {}".
  DirResolver app_data_dir;
  // The system temporary directory (its "zarn" folder is a containment root).
  DirResolver temp_dir;
  // The Downloads folder.
  DirResolver downloads_dir;
  // Removes the job's persisted audio and acknowledges its recovery directory; never fails.
  std::function<void(const std::filesystem::path& app_data_dir, const std::string& session_id,
                     const std::optional<std::string>& mic_path,
                     const std::optional<std::string>& system_path)>
      delete_meeting_job_audio;
  // Spawns one runner pass on the shared runtime, not awaited.
  std::function<void(const std::optional<std::string>& workspace_id)> spawn_runner_pass;
  // Shows one file in the file manager.
  std::function<std::expected<void, std::string>(const std::filesystem::path&)> reveal;
};

CommandHooks default_command_hooks();
// Replaces the process-wide hooks; an empty member keeps the default for that step.
void set_command_hooks(CommandHooks hooks);

inline constexpr const char* kRecoveryGoneText = "Meeting recovery no longer exists";
inline constexpr const char* kAudioGoneText = "This meeting's local audio is no longer available";

boost::asio::awaitable<std::expected<std::vector<MeetingJobSnapshot>, std::string>> list_meeting_jobs();
boost::asio::awaitable<std::expected<std::optional<MeetingJobSnapshot>, std::string>> get_meeting_job(
    std::string session_id);
boost::asio::awaitable<std::expected<void, std::string>> retry_meeting_job(
    std::string session_id, std::optional<std::string> current_workspace_id);
boost::asio::awaitable<std::expected<void, std::string>> delete_meeting_job(std::string session_id);
boost::asio::awaitable<std::expected<void, std::string>> export_meeting_job_audio(std::string session_id,
                                                                                  std::string file_part);
boost::asio::awaitable<std::expected<void, std::string>> reveal_meeting_job_audio(std::string session_id);

}  // namespace zarn::meeting_jobs
