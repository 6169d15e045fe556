/*
 * Maps job states to and from their stored texts and decides which states the runner may pick up.
 * Both directions scan the same table, so a named state survives the round trip unchanged.
 */
#include "meeting_jobs/state.hpp"

#include <array>
#include <utility>

namespace zarn::meeting_jobs {

namespace {

using Kind = MeetingJobState::Kind;

constexpr std::array<std::pair<Kind, std::string_view>, 12> kNames{{
    {Kind::Recording, "recording"},
    {Kind::Finalizing, "finalizing"},
    {Kind::Persisted, "persisted"},
    {Kind::WaitingWorkspace, "waiting_workspace"},
    {Kind::Uploading, "uploading"},
    {Kind::Attaching, "attaching"},
    {Kind::Transcribing, "transcribing"},
    {Kind::Updating, "updating"},
    {Kind::WaitingAuth, "waiting_auth"},
    {Kind::Complete, "complete"},
    {Kind::Failed, "failed"},
    {Kind::Deleted, "deleted"},
}};

}  // namespace

MeetingJobState MeetingJobState::from_db_str(std::string_view text) {
  for (const auto& [kind, name] : kNames) {
    if (name == text) return MeetingJobState(kind);
  }
  return MeetingJobState(Kind::Other, std::string(text));
}

std::string MeetingJobState::as_db_str() const {
  for (const auto& [kind, name] : kNames) {
    if (kind == kind_) return std::string(name);
  }
  // Reached for `Other`, the one kind without a table entry. A new kind left out of the table
  // would come back as an empty text.
  return other_;
}

// Kinds not listed, `WaitingWorkspace` and `Other` among them, are not actionable, so a new kind
// stays idle until it is added here.
bool MeetingJobState::is_actionable() const {
  switch (kind_) {
    case Kind::Persisted:
    case Kind::Uploading:
    case Kind::Attaching:
    case Kind::Transcribing:
    case Kind::Updating:
    case Kind::WaitingAuth:
      return true;
    default:
      return false;
  }
}

}  // namespace zarn::meeting_jobs
