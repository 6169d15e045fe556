#pragma once

#include <string>
#include <string_view>

namespace zarn::meeting_jobs {

// A job's state as stored in `meeting_jobs.state`. Texts the code does not know survive as `Other`,
// holding the stored text exactly, so a row written by a newer or older version is never rewritten
// by a read. An `Other` never holds the text of a named state.
class MeetingJobState {
 public:
  enum class Kind {
    Recording,
    Finalizing,
    Persisted,
    WaitingWorkspace,
    Uploading,
    Attaching,
    Transcribing,
    Updating,
    WaitingAuth,
    Complete,
    Failed,
    Deleted,
    Other,
  };

  MeetingJobState(Kind kind) : kind_(kind) {}  // NOLINT: states read best as plain kinds
  // A state given by its text. A text that spells a named state is that state, so a terminal
  // state written as text is still terminal and no guard can be passed by its spelling.
  static MeetingJobState other(std::string text) { return from_db_str(text); }

  // Byte-exact: no trimming or case folding; anything unknown becomes Other.
  static MeetingJobState from_db_str(std::string_view text);
  std::string as_db_str() const;

  Kind kind() const { return kind_; }
  bool is_terminal() const {
    return kind_ == Kind::Complete || kind_ == Kind::Failed || kind_ == Kind::Deleted;
  }
  // Picked up by the runner once its retry time has come.
  bool is_actionable() const;

  friend bool operator==(const MeetingJobState& a, const MeetingJobState& b) {
    return a.kind_ == b.kind_ && (a.kind_ != Kind::Other || a.other_ == b.other_);
  }

 private:
  MeetingJobState(Kind kind, std::string text) : kind_(kind), other_(std::move(text)) {}
  Kind kind_;
  std::string other_;
};

}  // namespace zarn::meeting_jobs
