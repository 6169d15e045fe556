#pragma once

// Where a meeting job's transcript comes from, tried in this order: the stereo recording already
// in object storage through the transcription service's batch endpoint (channel 0 the
// microphone, channel 1 the far end), the realtime transcripts saved when the meeting stopped,
// and the two local track files transcribed side by side. Every source ends in the track merge.
// The HTTP work runs on the blocking pool; every wait on it is bounded on the given clock.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/net/transport.hpp"
#include "base/runtime/clock.hpp"
#include "central_auth/owner_context.hpp"
#include "meeting_job_runner/merge.hpp"
#include "meeting_job_runner/records.hpp"
#include "meeting_job_runner/step_error.hpp"
#include "meeting_jobs/records.hpp"
#include "transcription/file_transcription.hpp"
#include "transcription/records.hpp"
#include "transcription/service.hpp"

namespace zarn::auth_storage {
class TokenStore;
}
namespace zarn::transfers {
class Folders;
}

namespace zarn::meeting_job_runner {

inline constexpr std::string_view kLogTarget = "zarn_lib::meeting_job_runner";

inline constexpr auto kRestTimeout = std::chrono::seconds(60);
inline constexpr auto kStereoBatchTimeout = std::chrono::seconds(120);
inline constexpr auto kTrackTranscriptionTimeout = std::chrono::seconds(180);
inline constexpr std::string_view kMeetingModel = "zarn-2";

// The job row's track paths inside the permitted audio folders, or why not: "Missing {} audio
// path", "{} audio is outside the Zarn temp or meeting-audio directories".
StepResult<std::filesystem::path> require_audio_path(transfers::Folders& folders,
                                                     const std::optional<std::string>& path,
                                                     std::string_view label);

// A channel's utterances as one track's transcript.
transcription::TranscriptionResult build_channel_result(const transcription::BatchTranscribeResult& batch,
                                                        std::uint32_t channel);
std::optional<BuiltTranscript> build_transcript_from_batch(const transcription::BatchTranscribeResult& batch);
// None when the pair is unreadable or either side is missing.
std::optional<BuiltTranscript> build_from_realtime(std::string_view json_text);

struct SourceServices {
  net::Transport& http;
  auth_storage::TokenStore& accounts;
  transcription::WorkerAuth& worker_auth;
  transfers::Folders& folders;
  runtime::Clock& clock;
  // The configured transcription service URL; the batch endpoint hangs off it.
  std::string service_url;
};

// Which meeting record the stored audio belongs to; `api_base` without trailing "/".
struct MeetingRecordRef {
  std::string api_base;
  std::string workspace_id;
  std::string transcription_id;
};

class TranscriptSources {
 public:
  explicit TranscriptSources(SourceServices services) : s_(std::move(services)) {}
  // Stops the blocking work still running (requests abandoned at a time-out) and waits for it,
  // so none outlives the services it borrows.
  ~TranscriptSources();
  TranscriptSources(const TranscriptSources&) = delete;
  TranscriptSources& operator=(const TranscriptSources&) = delete;

  // Runs for the job's owner: every account check and worker token belong to that account.
  boost::asio::awaitable<StepResult<BuiltTranscript>> ensure_transcript(central_auth::OwnerContext owner,
                                                                        meeting_jobs::MeetingJobFull job,
                                                                        MeetingRecordRef record);

  // Blocking pieces, exposed for their own tests. `stop` ends a request in flight.
  StepResult<std::optional<std::string>> fetch_signed_stereo_url(const central_auth::OwnerContext& owner,
                                                                 const MeetingRecordRef& record,
                                                                 std::stop_token stop);
  StepResult<std::optional<BuiltTranscript>> try_stereo_batch_transcript(
      const central_auth::OwnerContext& owner, const meeting_jobs::MeetingJobFull& job,
      const MeetingRecordRef& record, std::stop_token stop);
  Result<transcription::BatchTranscribeResult> batch_transcribe_meeting_stereo(
      const central_auth::OwnerContext& owner, const std::string& audio_url,
      const std::optional<std::string>& language, const std::vector<std::string>& keyterms,
      const std::vector<std::string>& replace, std::chrono::milliseconds timeout, std::stop_token stop);
  StepResult<transcription::TranscriptionResult> batch_transcribe(const central_auth::OwnerContext& owner,
                                                                  const std::filesystem::path& track,
                                                                  const TranscriptionRequest& request,
                                                                  std::stop_token stop);

 private:
  StepResult<std::string> require_jwt(const central_auth::OwnerContext& owner);
  // AuthRequired while the owner's worker token has not been handed over yet.
  StepResult<void> require_worker_token(const central_auth::OwnerContext& owner);
  template <class T, class Work>
  boost::asio::awaitable<std::optional<T>> blocking_within(runtime::Clock::Steady::duration limit, Work work);

  SourceServices s_;
  std::mutex mu_;
  std::condition_variable idle_;
  std::list<std::stop_source> running_;
};

}  // namespace zarn::meeting_job_runner
