#pragma once

#include <array>
#include <string_view>

#include "base/db/migrations.hpp"
#include "base/db/sqlite.hpp"
#include "base/result/result.hpp"

namespace zarn::meeting_jobs {

// The columns added after the first release of the table, in the order they are ensured.
inline constexpr std::array<std::string_view, 14> kLaterColumns{
    "transcription_result_json",
    "mic_blob_url",
    "mic_upload_token",
    "system_blob_url",
    "system_upload_token",
    "mic_put_url",
    "mic_put_headers",
    "system_put_url",
    "system_put_headers",
    "stereo_path",
    "stereo_blob_url",
    "stereo_upload_token",
    "stereo_put_url",
    "stereo_put_headers",
};

extern const char* const kMeetingJobsBaseSchema;

// Creates the table and its indexes when missing, then adds any later column an older database
// lacks. Safe on every start and against another process doing the same at the same time.
Result<void> init_meeting_jobs_schema(db::Connection& conn);

// Adds `column` as TEXT unless the table has it already.
Result<void> ensure_column(db::Connection& conn, std::string_view column);

// The job schema as the step the assembly lists after the application's own tables: unversioned,
// it runs on every start.
db::Migration schema_migration();

}  // namespace zarn::meeting_jobs
