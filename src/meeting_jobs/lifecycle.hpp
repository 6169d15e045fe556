#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "meeting_jobs/records.hpp"
#include "meeting_jobs/snapshot.hpp"

namespace zarn::meeting_jobs {

inline constexpr const char* kJobBusyText =
    "This meeting is being processed right now. Try again in a moment.";
inline constexpr const char* kRetryStartedElsewhereText =
    "This meeting has already started uploading to its original workspace. Retry it there.";

// Creates the job once; none when a job with that session exists (which is left unchanged).
std::expected<std::optional<MeetingJobSnapshot>, std::string> insert_job_if_absent(
    const std::filesystem::path& app_data_dir, const MeetingJobRecord& record);

// Marks any job `deleted` (the row stays); none when there is no such job.
std::expected<std::optional<MeetingJobSnapshot>, std::string> mark_deleted(
    const std::filesystem::path& app_data_dir, const std::string& session_id);

// The user's retry: revives a failed or parked job, clears back-off and failure count, and may move
// the job to the workspace the user is in now. None when there is no such job.
std::expected<std::optional<MeetingJobSnapshot>, std::string> retry_job(
    const std::filesystem::path& app_data_dir, const std::string& session_id,
    const std::optional<std::string>& current_workspace_id);

}  // namespace zarn::meeting_jobs
