/*
 * Fixed texts a retry returns as errors when the job is claimed or already started for another
 * workspace.
 */
#pragma once

namespace zarn::meeting_jobs {

inline constexpr const char* kJobBusyText =
    "This meeting is being processed right now. Try again in a moment.";
inline constexpr const char* kRetryStartedElsewhereText =
    "This meeting has already started uploading to its original workspace. Retry it there.";

}  // namespace zarn::meeting_jobs
