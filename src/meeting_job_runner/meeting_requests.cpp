/*
 * Builds the JSON bodies of the create and the update request, posts them and sorts the answers
 * into results the job can act on. Creating comes first, since the id it returns is part of the
 * update's address. Both go through post_json, which reports the response together with the status
 * line it saw, because the callers judge a broken-off body differently: creating needs the id in
 * it, updating needs just the status. Refused tokens and missing objects are outcomes of their
 * own, other failures a StepError.
 */
#include "meeting_job_runner/meeting_requests.hpp"

#include <fmt/format.h>

#include <atomic>
#include <memory>

#include "base/json/record.hpp"
#include "base/json/write.hpp"
#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"
#include "meeting_job_runner/sources.hpp"

namespace zarn::meeting_job_runner {

namespace {

// Counted in code points, not bytes, so the cut never splits a multi-byte character.
constexpr std::size_t kBodyChars = 240;

struct CreateMeetingTranscription {
  std::string id;
};

constexpr auto describe(json::Tag<CreateMeetingTranscription>) {
  return json::record<CreateMeetingTranscription>("CreateMeetingTranscription",
                                                  json::field("id", &CreateMeetingTranscription::id))
      .objects_only();
}

struct CreateMeetingResponse {
  CreateMeetingTranscription transcription;
  std::optional<std::string> noteId;
};

constexpr auto describe(json::Tag<CreateMeetingResponse>) {
  using C = CreateMeetingResponse;
  return json::record<C>("CreateMeetingResponse", json::field("transcription", &C::transcription),
                         json::field("noteId", &C::noteId).or_default())
      .objects_only();
}

bool is_present(const std::optional<std::string>& text) { return text && !text::is_blank(*text); }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// Sends one POST of the runner with the session token; a failure after the status line arrived
// is a failure to read the body.
struct Sent {
  std::expected<net::Response, net::Error> response;
  bool head_seen = false;
  // Zero when no status line came, -1 when one came with status 0.
  long head_status = 0;
};

Sent post_json(const RunnerClient& client, std::string url, std::string_view token, std::string body) {
  net::Request request;
  request.method = net::Method::Post;
  request.url = std::move(url);
  request.headers.push_back({"Authorization", fmt::format("Bearer {}", token)});
  request.body = net::JsonBody{std::move(body)};
  // The callback holds its own share of this cell, so the cell lives as long as the callback does,
  // and the atomic allows it to be written from another thread.
  auto head = std::make_shared<std::atomic<long>>(0);
  request.on_head = [head](const net::Response& r) {
    // Zero is kept for no head at all, so a status of 0 is stored as -1 and head_seen still comes
    // out true.
    head->store(r.status == 0 ? -1 : r.status);
    return true;
  };
  Sent out{client.perform(std::move(request))};
  const long status = head->load();
  out.head_seen = status != 0;
  out.head_status = status;
  return out;
}

}  // namespace

bool is_upload_token_rejection(long status, std::string_view body) {
  if (status != 400) return false;
  // Both phrases are needed, as "upload intent token" does not contain "upload token". A status
  // other than 400 is left to the general status error, even with the same words in its body.
  const auto lower = ascii_lower(body);
  return lower.find("upload intent token") != std::string::npos ||
         lower.find("upload token") != std::string::npos;
}

bool is_object_missing(long status, std::string_view body) {
  return status == 400 && ascii_lower(body).find("failed to read r2 object metadata") != std::string::npos;
}

std::string create_meeting_body(const meeting_jobs::MeetingJobFull& job, const UploadedPair& pair) {
  json::Value body = json::Value::object();
  // With no stored key, session s1 gives req_meeting_upload_s1, the same text at each call.
  body.push("idempotencyKey",
            json::Value(job.upload_idempotency_key ? *job.upload_idempotency_key
                                                   : "req_meeting_upload_" + job.session_id));
  body.push("meetingSessionId", json::Value(job.session_id));
  body.push("micBlobUrl", json::Value(pair.mic.blob_url));
  body.push("micUploadToken", json::Value(pair.mic.upload_token));
  // Members come out in the order they are pushed, so a new one has to go in at its alphabetical
  // place, as noteId does here between the mic and the stereo members. A blank id is left out just
  // like a missing one.
  if (is_present(job.note_id)) body.push("noteId", json::Value(*job.note_id));
  if (pair.stereo) {
    body.push("stereoBlobUrl", json::Value(pair.stereo->blob_url));
    body.push("stereoUploadToken", json::Value(pair.stereo->upload_token));
  }
  body.push("systemBlobUrl", json::Value(pair.system.blob_url));
  body.push("systemUploadToken", json::Value(pair.system.upload_token));
  if (is_present(job.title)) body.push("title", json::Value(*job.title));
  return json::dump(body);
}

CreateOutcome create_meeting(net::Transport& http, std::string_view token,
                             const meeting_jobs::MeetingJobFull& job, const UploadedPair& pair,
                             std::string_view workspace_id, std::string_view api_base) {
  auto client = build_client(http, kRestTimeout, std::chrono::nanoseconds(0));
  if (!client) return std::move(client.error());
  auto sent =
      post_json(*client, fmt::format("{}/v1/workspaces/{}/meeting-transcriptions", api_base, workspace_id),
                token, create_meeting_body(job, pair));
  // The id is in the body, so a body that broke off is a failure here even after a 2xx; the label
  // tells which part was lost.
  if (!sent.response)
    return network_error(sent.head_seen ? "create meeting body" : "create meeting", sent.response.error());
  const auto& res = *sent.response;
  if (res.status < 200 || res.status > 299) {
    const auto cut = std::string(text::first_code_points(res.body, kBodyChars));
    // These two tests come before the general error, which would otherwise take their 400 as well.
    // They search the whole body, not the cut one, so a phrase after character 240 still counts.
    if (is_upload_token_rejection(res.status, res.body)) return UploadTokensRejected{cut};
    if (is_object_missing(res.status, res.body)) return ObjectsMissing{cut};
    return status_error("create meeting", res.status, res.body);
  }
  auto created = json::read_text<CreateMeetingResponse>(res.body);
  // A 2xx with an unreadable body is retried; the repeated request carries the same idempotency
  // key.
  if (!created) return StepError::transient("Bad create meeting response: " + created.error().to_string());
  std::optional<std::string> note;
  if (is_present(created->noteId)) note = created->noteId;
  return CreatedMeeting{std::move(created->transcription.id), std::move(note)};
}

std::string update_title(const meeting_jobs::MeetingJobFull& job) {
  return is_present(job.title) ? *job.title : std::string(kDefaultMeetingTitle);
}

// The prefix differs from that of the create request, so the two derived keys of one session never
// collide.
std::string update_idempotency_key(const meeting_jobs::MeetingJobFull& job) {
  return job.update_idempotency_key ? *job.update_idempotency_key : "req_meeting_update_" + job.session_id;
}

std::string update_meeting_body(const BuiltTranscript& transcript, std::string_view title,
                                std::string_view idempotency_key) {
  json::Value body = json::Value::object();
  body.push("combinedTranscript", json::Value(transcript.combinedTranscript));
  if (transcript.duration) body.push("duration", json::Value(*transcript.duration));
  body.push("idempotencyKey", json::Value(idempotency_key));
  if (transcript.micTranscript) body.push("micTranscript", json::Value(*transcript.micTranscript));
  // Written even when there are no segments, as an empty array, unlike the optional members around
  // it.
  json::Value segments = json::Value::array();
  for (const auto& s : transcript.segments) segments.push_back(json::to_value(s));
  body.push("segments", std::move(segments));
  body.push("status", json::Value("SUCCESS"));
  if (transcript.systemTranscript) body.push("systemTranscript", json::Value(*transcript.systemTranscript));
  body.push("title", json::Value(title));
  body.push("wordCount", json::Value(transcript.wordCount));
  return json::dump(body);
}

StepResult<void> update_meeting(net::Transport& http, std::string_view token,
                                const BuiltTranscript& transcript, std::string_view title,
                                std::string_view idempotency_key, std::string_view workspace_id,
                                std::string_view transcription_id, std::string_view api_base) {
  const auto client = TRY(build_client(http, kRestTimeout, std::chrono::nanoseconds(0)));
  auto sent = post_json(
      client,
      fmt::format("{}/v1/workspaces/{}/meeting-transcriptions/{}", api_base, workspace_id, transcription_id),
      token, update_meeting_body(transcript, title, idempotency_key));
  // The body of a successful answer is never read: a 2xx whose body broke off is still success.
  if (sent.head_status >= 200 && sent.head_status <= 299) return {};
  // Tested after the status, since a broken-off 2xx also has no response and would be reported as
  // a network error here.
  if (!sent.response) return std::unexpected(network_error("update meeting", sent.response.error()));
  const auto& res = *sent.response;
  if (res.status >= 200 && res.status <= 299) return {};
  return std::unexpected(status_error("update meeting", res.status, res.body));
}

}  // namespace zarn::meeting_job_runner
