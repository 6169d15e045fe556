#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "meeting_jobs/records.hpp"
#include "meeting_jobs/snapshot.hpp"
#include "meeting_jobs/state.hpp"

namespace zarn::meeting_jobs {

// The answer of a compare-and-set write that did not fail: Applied with the row as it now is, or
// Conflict when no row with that session was in the expected state. A conflict is no error: the
// caller stops working on the job.
class TransitionOutcome {
 public:
  static TransitionOutcome applied(MeetingJobSnapshot snapshot) {
    return TransitionOutcome(std::move(snapshot));
  }
  static TransitionOutcome conflict() { return TransitionOutcome(std::nullopt); }

  bool is_applied() const { return snapshot_.has_value(); }
  bool is_conflict() const { return !snapshot_.has_value(); }
  // Only for an applied outcome.
  const MeetingJobSnapshot& snapshot() const { return *snapshot_; }

 private:
  explicit TransitionOutcome(std::optional<MeetingJobSnapshot> snapshot) : snapshot_(std::move(snapshot)) {}
  std::optional<MeetingJobSnapshot> snapshot_;
};

using CasResult = std::expected<TransitionOutcome, std::string>;

// Base of every failure back-off: the delay after failure n is this shifted left by n.
inline constexpr std::int64_t kFailureBackoffBaseMs = 60'000;
// The failure count at which a job is given up.
inline constexpr std::int64_t kMaxStepFailures = 3;

CasResult transition_state_cas(const std::filesystem::path& app_data_dir, const std::string& session_id,
                               const MeetingJobState& expected, const MeetingJobState& next);
CasResult mark_complete_cas(const std::filesystem::path& app_data_dir, const std::string& session_id,
                            const MeetingJobState& expected);
CasResult mark_failed_cas(const std::filesystem::path& app_data_dir, const std::string& session_id,
                          const MeetingJobState& expected, const std::string& step_error);
CasResult park_waiting_auth_cas(const std::filesystem::path& app_data_dir, const std::string& session_id,
                                const MeetingJobState& expected, const std::string& step_error,
                                std::int64_t delay_ms);
CasResult set_upload_intents_cas(const std::filesystem::path& app_data_dir, const std::string& session_id,
                                 const MeetingJobState& expected, const UploadIntents& intents);
CasResult clear_stereo_intent_cas(const std::filesystem::path& app_data_dir, const std::string& session_id,
                                  const MeetingJobState& expected);
CasResult clear_upload_intents_cas(const std::filesystem::path& app_data_dir, const std::string& session_id,
                                   const MeetingJobState& expected);
CasResult set_transcription_and_note_id_cas(const std::filesystem::path& app_data_dir,
                                            const std::string& session_id, const MeetingJobState& expected,
                                            const std::string& transcription_id,
                                            const std::optional<std::string>& note_id);
CasResult set_transcription_result_json_cas(const std::filesystem::path& app_data_dir,
                                            const std::string& session_id, const MeetingJobState& expected,
                                            const std::string& result_json);
// Counts one step failure: back-off of 120 s, then 240 s, then `failed` at the third.
CasResult record_step_failure_cas(const std::filesystem::path& app_data_dir, const std::string& session_id,
                                  const MeetingJobState& expected, const std::string& step_error);

// Moves every `waiting_workspace` job without a workspace to `persisted` in `workspace_id`; returns
// the number of rows changed.
std::expected<std::int64_t, std::string> assign_workspace_to_waiting_jobs(
    const std::filesystem::path& app_data_dir, const std::string& workspace_id);

// True when `text` has a character that is not whitespace.
bool is_usable_text(const std::optional<std::string>& text);

}  // namespace zarn::meeting_jobs
