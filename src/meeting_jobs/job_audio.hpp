#pragma once

// Removal of a meeting job's persisted audio under "meeting-audio" in the application data
// folder. Nothing outside that folder's canonical form is removed, and no symbolic link is
// followed for a removal.

#include <filesystem>
#include <optional>
#include <string>

namespace zarn::meeting_jobs {

// The canonical "meeting-audio" folder, when it exists and resolves strictly beneath the
// canonical data folder (a link pointing elsewhere is refused with a warning). Never created here.
std::optional<std::filesystem::path> canonical_meeting_audio_root(const std::filesystem::path& app_data_dir);

// Removes the folder `path` with everything in it when it is a real folder (not a link) whose
// canonical path lies strictly beneath `root`; logs and keeps it otherwise.
void remove_attempt_dir_if_contained(const std::filesystem::path& path, const std::filesystem::path& root);

// Removes the session folder of each given audio path that lies under the meeting-audio root,
// with every attempt in it. Paths elsewhere (a take still in the temporary folder) are left.
// Never fails; problems are logged.
void delete_meeting_job_audio(const std::filesystem::path& app_data_dir, const std::string& session_id,
                              const std::optional<std::string>& mic_path,
                              const std::optional<std::string>& system_path);

}  // namespace zarn::meeting_jobs
