#pragma once

// The six commands of the front end on the meeting job table. Each runs on the shared runtime and
// moves every database and file step onto the blocking pool.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result/result.hpp"
#include "meeting_jobs/claims.hpp"
#include "meeting_jobs/snapshot.hpp"

namespace zarn::meeting_jobs {

class JobStore;

inline constexpr const char* kRecoveryGoneText = "Meeting recovery no longer exists";
inline constexpr const char* kAudioGoneText = "This meeting's local audio is no longer available";
inline constexpr const char* kRevealRefusedText =
    "Refusing to reveal audio outside the Zarn temp or meeting-audio directories";

class JobCommands {
 public:
  // Removes a deleted job's audio; never fails (a throw is logged and the deletion stands).
  using AudioCleanup =
      std::function<void(const std::string& session_id, const std::optional<std::string>& mic_path,
                         const std::optional<std::string>& system_path)>;
  // Spawns one runner pass on the shared runtime with the user's current workspace, not awaited.
  using RunnerPass = std::function<void(const std::optional<std::string>& workspace_id)>;
  // Shows one file in the file manager; an error is the opener's text.
  using Revealer = std::function<Result<void>(const std::filesystem::path&)>;

  // The store's own clean-up removes the audio. Every step is required: an empty one is refused
  // at construction (std::invalid_argument, a start-up programming error).
  JobCommands(JobStore& store, RunnerPass spawn_runner_pass, Revealer reveal);
  JobCommands(JobStore& store, AudioCleanup delete_job_audio, RunnerPass spawn_runner_pass, Revealer reveal);

  boost::asio::awaitable<Result<std::vector<MeetingJobSnapshot>>> list_meeting_jobs();
  boost::asio::awaitable<Result<std::optional<MeetingJobSnapshot>>> get_meeting_job(std::string session_id);
  boost::asio::awaitable<Result<void>> retry_meeting_job(std::string session_id,
                                                         std::optional<std::string> current_workspace_id);
  boost::asio::awaitable<Result<void>> delete_meeting_job(std::string session_id);
  boost::asio::awaitable<Result<void>> export_meeting_job_audio(std::string session_id,
                                                                std::string file_part);
  boost::asio::awaitable<Result<void>> reveal_meeting_job_audio(std::string session_id);

 private:
  boost::asio::awaitable<Result<void>> delete_claimed(const std::string& session_id, ActiveJobGuard& claim,
                                                      std::string_view cleanup_kind);

  JobStore& store_;
  AudioCleanup delete_job_audio_;
  RunnerPass spawn_runner_pass_;
  Revealer reveal_;
};

}  // namespace zarn::meeting_jobs
