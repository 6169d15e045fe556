#pragma once

// The records and blocking requests of a meeting job's upload: the upload intent the product's
// API mints for each audio file (blob URL, upload token and a signed PUT URL with its headers),
// the journal of those intents on the job row, and the signed PUT of a file. Tokens, signed URLs
// and headers are credentials: nothing here logs them.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/record.hpp"
#include "base/net/transport.hpp"
#include "meeting_job_runner/step_error.hpp"
#include "meeting_jobs/records.hpp"
#include "transfers/transfers.hpp"

namespace zarn::meeting_job_runner {

// The signed upload's bound: no progress for this long ends it.
inline constexpr auto kSignedUploadTimeout = std::chrono::seconds(120);

inline constexpr std::string_view kSystemUploadName = "meeting-system.opus";
inline constexpr std::string_view kMicUploadName = "meeting-mic.opus";
inline constexpr std::string_view kStereoUploadName = "meeting-stereo.opus";

struct UploadIntentRequest {
  std::string contentType = "audio/ogg";
  std::string filename;
  std::string purpose = "meeting-transcription";
  std::uint64_t sizeBytes = 0;
  std::string workspaceId;
};

constexpr auto describe(json::Tag<UploadIntentRequest>) {
  using R = UploadIntentRequest;
  return json::record<R>("UploadIntentRequest", json::field("contentType", &R::contentType),
                         json::field("filename", &R::filename), json::field("purpose", &R::purpose),
                         json::field("sizeBytes", &R::sizeBytes), json::field("workspaceId", &R::workspaceId))
      .objects_only();
}

struct SignedUpload {
  std::string url;
  std::optional<std::map<std::string, std::string>> headers;
};

constexpr auto describe(json::Tag<SignedUpload>) {
  using S = SignedUpload;
  return json::record<S>("SignedUpload", json::field("url", &S::url),
                         json::field("headers", &S::headers).or_default())
      .objects_only();
}

struct UploadIntentResponse {
  std::string url;
  std::string uploadToken;
  SignedUpload upload;
};

constexpr auto describe(json::Tag<UploadIntentResponse>) {
  using U = UploadIntentResponse;
  return json::record<U>("UploadIntentResponse", json::field("url", &U::url),
                         json::field("uploadToken", &U::uploadToken), json::field("upload", &U::upload))
      .objects_only();
}

// One uploaded track as the meeting record and the journal know it.
struct UploadPart {
  std::string blob_url;
  std::string upload_token;
  std::string put_url;
  std::string put_headers;
  friend bool operator==(const UploadPart&, const UploadPart&) = default;
};
using StereoUpload = UploadPart;

struct UploadedPair {
  UploadPart mic;
  UploadPart system;
  std::optional<StereoUpload> stereo;
  friend bool operator==(const UploadedPair&, const UploadedPair&) = default;
};

// The intent as one journal part.
UploadPart upload_part(const UploadIntentResponse& intent);
// The twelve columns of the journal; the stereo four none without a stereo part.
meeting_jobs::UploadIntents upload_intents(const UploadedPair& pair);

// The header map as compact JSON, "{}" when there is none.
std::string put_headers_json(const UploadIntentResponse& intent);
// A text that is not one JSON object of text values reads as no headers, without an error.
std::vector<transfers::SignedUploadHeader> parse_put_headers(std::string_view text);

// The journal of the row: microphone and system complete (blob URL, token and PUT URL present),
// the stereo part only when its own three are; none when either track is incomplete.
std::optional<UploadedPair> journaled_intents(const meeting_jobs::MeetingJobFull& job);

// The folder directly under the meeting-audio `root` that holds `path`; none when the path does
// not resolve to something beneath the root.
std::optional<std::filesystem::path> session_audio_dir(const std::filesystem::path& root,
                                                       std::string_view path);

// POST "/v1/upload/intent" for one file. Blocking.
StepResult<UploadIntentResponse> mint_intent(net::Transport& http, std::string_view token,
                                             std::string_view api_base, std::string_view workspace_id,
                                             const std::filesystem::path& path, std::string_view file_name);

// Streams the file to the signed URL with the headers; the upload's failure is retried. Blocking.
StepResult<void> put_signed(net::Transport& http, const std::filesystem::path& path, std::string_view url,
                            const std::vector<transfers::SignedUploadHeader>& headers,
                            std::chrono::milliseconds idle_timeout);

std::vector<transfers::SignedUploadHeader> intent_headers(const UploadIntentResponse& intent);

}  // namespace zarn::meeting_job_runner
