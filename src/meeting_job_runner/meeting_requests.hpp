#pragma once

// The two requests that make a meeting a meeting record on the product's API: the one that
// creates it from the uploaded tracks and the one that completes it with the transcript. Each
// carries an idempotency key that stays the same at every attempt of the job, so a repeated
// request never makes a second record. Bodies are written with their members in ascending order
// of name, optional ones left out. Blocking.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/net/transport.hpp"
#include "meeting_job_runner/records.hpp"
#include "meeting_job_runner/step_error.hpp"
#include "meeting_job_runner/upload.hpp"
#include "meeting_jobs/records.hpp"

namespace zarn::meeting_job_runner {

inline constexpr std::string_view kDefaultMeetingTitle = "Meeting Recording";

struct CreatedMeeting {
  std::string transcription_id;
  std::optional<std::string> note_id;
};

// The API refused the journalled upload tokens, or cannot find the uploaded objects: the
// upload must be done again. `body` holds the answer's first 240 characters.
struct UploadTokensRejected {
  std::string body;
};
struct ObjectsMissing {
  std::string body;
};

using CreateOutcome = std::variant<CreatedMeeting, UploadTokensRejected, ObjectsMissing, StepError>;

// A 400 whose body (ASCII lower-cased) names an upload token, or the missing stored object.
bool is_upload_token_rejection(long status, std::string_view body);
bool is_object_missing(long status, std::string_view body);

std::string create_meeting_body(const meeting_jobs::MeetingJobFull& job, const UploadedPair& pair);
CreateOutcome create_meeting(net::Transport& http, std::string_view token,
                             const meeting_jobs::MeetingJobFull& job, const UploadedPair& pair,
                             std::string_view workspace_id, std::string_view api_base);

// The stored title when not blank, else "Meeting Recording"; the stored key, else one made from
// the session.
std::string update_title(const meeting_jobs::MeetingJobFull& job);
std::string update_idempotency_key(const meeting_jobs::MeetingJobFull& job);

std::string update_meeting_body(const BuiltTranscript& transcript, std::string_view title,
                                std::string_view idempotency_key);
StepResult<void> update_meeting(net::Transport& http, std::string_view token,
                                const BuiltTranscript& transcript, std::string_view title,
                                std::string_view idempotency_key, std::string_view workspace_id,
                                std::string_view transcription_id, std::string_view api_base);

}  // namespace zarn::meeting_job_runner
