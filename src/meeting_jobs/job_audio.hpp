#pragma once

// Removal of a meeting job's persisted audio under "meeting-audio" in the application data
// folder. Nothing outside that folder's canonical form is removed, and no symbolic link is
// followed for a removal.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result/result.hpp"

namespace zarn::meeting_jobs {

// The canonical "meeting-audio" folder, when it exists and resolves strictly beneath the
// canonical data folder (a link pointing elsewhere is refused with a warning). Never created here.
std::optional<std::filesystem::path> canonical_meeting_audio_root(const std::filesystem::path& app_data_dir);

// Removes the folder `path` with everything in it when it is a real folder (not a link) whose
// canonical path lies strictly beneath `root`; logs and keeps it otherwise.
void remove_attempt_dir_if_contained(const std::filesystem::path& path, const std::filesystem::path& root);

inline constexpr std::string_view kInvalidRecoverySessionId = "Invalid meeting recovery session ID";

// A recording's session identifier as recovery names its folders and files: more than four
// characters, "meet_" first, then only ASCII letters, digits and underscores (so never a path).
bool is_recovery_session_id(std::string_view session_id);

// Removes the recording's folder "meeting-recovery"/ID in the temporary recording folder, with
// everything in it; a folder already gone is success. Never touches encoded or persisted audio.
Result<void> acknowledge_recovered_meeting_recording(const std::filesystem::path& recording_dir,
                                                     const std::string& session_id);

// Removes the encoded files a stop or a recovery of `session_id` left in the temporary
// recording folder (the names are built from the identifier, never taken from a row), each only
// when it is a regular file and not a link.
void remove_session_temp_audio(const std::filesystem::path& recording_dir, const std::string& session_id);

// Removes the session folder of each given audio path that lies under the meeting-audio root,
// with every attempt in it, then the session's files in the temporary recording folder and its
// recovery folder, so nothing of a deleted or completed meeting stays. Never fails; problems
// are logged.
void delete_meeting_job_audio(const std::filesystem::path& app_data_dir, const std::string& session_id,
                              const std::optional<std::string>& mic_path,
                              const std::optional<std::string>& system_path,
                              const std::optional<std::filesystem::path>& recording_dir);

}  // namespace zarn::meeting_jobs
