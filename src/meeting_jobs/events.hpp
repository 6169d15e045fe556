#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "meeting_jobs/snapshot.hpp"

namespace zarn::meeting_jobs {

inline constexpr const char* kJobChangedEvent = "meeting-job-changed";

// Sends one event with its JSON payload to every window of the front end; the shell installs it.
// An error is the shell's own text.
using EventEmitter = std::function<std::expected<void, std::string>(const std::string& event,
                                                                    const std::string& json_payload)>;

// Process-wide: installed once by the shell at start-up (tests install their own). Without one,
// events go nowhere.
void set_event_emitter(EventEmitter emitter);

// Announces the snapshot as "meeting-job-changed"; a failed send is logged, not returned.
void emit_job_changed(const MeetingJobSnapshot& snapshot);

// Re-announces every unfinished job once per start so the front end learns of it.
void resume_scan(const std::filesystem::path& app_data_dir);

}  // namespace zarn::meeting_jobs
