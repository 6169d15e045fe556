#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result/result.hpp"
#include "meeting_jobs/snapshot.hpp"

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

using CasResult = Result<TransitionOutcome>;

// Base of every failure back-off: the delay after failure n is this shifted left by n.
inline constexpr std::int64_t kFailureBackoffBaseMs = 60'000;
// The failure count at which a job is given up.
inline constexpr std::int64_t kMaxStepFailures = 3;

// True when `text` has a character that is not whitespace.
bool is_usable_text(const std::optional<std::string>& text);

}  // namespace zarn::meeting_jobs
