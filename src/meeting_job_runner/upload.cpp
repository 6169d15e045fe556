/*
 * Carries the upload intents of a meeting's tracks between the API's reply, the journal columns of
 * the job row and the requests that use them. mint_intent obtains an intent, upload_part flattens
 * it, and upload_intents spreads a pair of parts over the columns. After a restart
 * journaled_intents rebuilds the pair from the row, and parse_put_headers turns the stored header
 * text back into the list that put_signed takes; a freshly minted intent can go through
 * intent_headers instead. The functions keep no state between calls, and failures of the two
 * network steps come back as StepError values.
 */
#include "meeting_job_runner/upload.hpp"

#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <system_error>

#include "base/json/parse.hpp"
#include "base/json/write.hpp"
#include "base/text/white_space.hpp"
#include "meeting_job_runner/sources.hpp"

namespace zarn::meeting_job_runner {

namespace stdfs = std::filesystem;

namespace {

// Absent and blank text both give null. The pointer looks into the argument itself, so it may be
// used only while that optional lives and stays unchanged.
const std::string* non_empty(const std::optional<std::string>& text) {
  return text && !text::is_blank(*text) ? &*text : nullptr;
}

std::optional<UploadPart> journal_part(const std::optional<std::string>& blob,
                                       const std::optional<std::string>& token,
                                       const std::optional<std::string>& put_url,
                                       const std::optional<std::string>& headers) {
  const auto* b = non_empty(blob);
  const auto* t = non_empty(token);
  const auto* u = non_empty(put_url);
  // All three or nothing: a PUT URL without its token, for example, cannot finish an upload.
  // Headers are the exception, because a signed URL may need none; their absence becomes "{}",
  // which parse_put_headers reads as an empty list.
  if (!b || !t || !u) return std::nullopt;
  const auto* h = non_empty(headers);
  return UploadPart{*b, *t, *u, h ? *h : std::string("{}")};
}

}  // namespace

// The initializer is positional and all four members are strings, so a swap would still compile.
// The outer `url` is the blob's address, while `upload.url` is the one the bytes are PUT to.
UploadPart upload_part(const UploadIntentResponse& intent) {
  return {intent.url, intent.uploadToken, intent.upload.url, put_headers_json(intent)};
}

meeting_jobs::UploadIntents upload_intents(const UploadedPair& pair) {
  meeting_jobs::UploadIntents out{
      .mic_blob_url = pair.mic.blob_url,
      .mic_upload_token = pair.mic.upload_token,
      .system_blob_url = pair.system.blob_url,
      .system_upload_token = pair.system.upload_token,
      .mic_put_url = pair.mic.put_url,
      .mic_put_headers = pair.mic.put_headers,
      .system_put_url = pair.system.put_url,
      .system_put_headers = pair.system.put_headers,
  };
  // Without a stereo part these four stay unset. set_upload_intents_cas writes all twelve columns,
  // so journaling such a pair also wipes a stereo intent left from before.
  if (pair.stereo) {
    out.stereo_blob_url = pair.stereo->blob_url;
    out.stereo_upload_token = pair.stereo->upload_token;
    out.stereo_put_url = pair.stereo->put_url;
    out.stereo_put_headers = pair.stereo->put_headers;
  }
  return out;
}

std::string put_headers_json(const UploadIntentResponse& intent) {
  json::Value object = json::Value::object();
  if (intent.upload.headers)
    for (const auto& [key, value] : *intent.upload.headers) object.push(key, json::Value(value));
  return json::dump(object);
}

std::vector<transfers::SignedUploadHeader> parse_put_headers(std::string_view text) {
  auto value = json::parse(text);
  if (!value || !value->is_object()) return {};
  std::vector<transfers::SignedUploadHeader> out;
  for (const auto& member : value->as_object()) {
    // One value that is not text drops the headers already collected too: {"a":"1","b":2} gives an
    // empty list, not just "a". A partial set could not match what the URL was signed for.
    if (!member.value.is_string()) return {};
    out.push_back({member.key, member.value.as_string()});
  }
  return out;
}

std::vector<transfers::SignedUploadHeader> intent_headers(const UploadIntentResponse& intent) {
  std::vector<transfers::SignedUploadHeader> out;
  if (intent.upload.headers)
    for (const auto& [key, value] : *intent.upload.headers) out.push_back({key, value});
  return out;
}

std::optional<UploadedPair> journaled_intents(const meeting_jobs::MeetingJobFull& job) {
  auto mic = journal_part(job.mic_blob_url, job.mic_upload_token, job.mic_put_url, job.mic_put_headers);
  auto system =
      journal_part(job.system_blob_url, job.system_upload_token, job.system_put_url, job.system_put_headers);
  // Microphone and system stand or fall together, while an incomplete stereo part only leaves
  // `stereo` empty and keeps the other two usable.
  if (!mic || !system) return std::nullopt;
  return UploadedPair{
      std::move(*mic), std::move(*system),
      journal_part(job.stereo_blob_url, job.stereo_upload_token, job.stereo_put_url, job.stereo_put_headers)};
}

// Resolves links in `path` first, then walks its components alongside those of `root`; the next
// component names the folder. With root /data/meeting-audio, the path
// /data/meeting-audio/s1/mic.opus gives /data/meeting-audio/s1, while /data/meeting-audio-old/s1
// fails at the second name. `root` is compared as given, so it must already be canonical and have
// no trailing slash.
std::optional<stdfs::path> session_audio_dir(const stdfs::path& root, std::string_view path) {
  std::error_code ec;
  const auto canonical = stdfs::canonical(stdfs::path(path), ec);
  if (ec) return std::nullopt;
  auto it = canonical.begin();
  for (const auto& part : root) {
    if (it == canonical.end() || *it != part) return std::nullopt;
    ++it;
  }
  // The path is the root itself, with no component left to name a folder.
  if (it == canonical.end() || it->empty()) return std::nullopt;
  return root / *it;
}

StepResult<UploadIntentResponse> mint_intent(net::Transport& http, std::string_view token,
                                             std::string_view api_base, std::string_view workspace_id,
                                             const stdfs::path& path, std::string_view file_name) {
  std::error_code ec;
  // The size is part of the request, so a file that cannot be examined ends the step before
  // anything is sent, as a transient error.
  const auto size = stdfs::file_size(path, ec);
  if (ec)
    return std::unexpected(
        StepError::transient(fmt::format("Failed to stat {}: {}", path.string(), ec.message())));
  const auto client = TRY(build_client(http, kRestTimeout, std::chrono::nanoseconds(0)));
  net::Request request;
  request.method = net::Method::Post;
  request.url = fmt::format("{}/v1/upload/intent", api_base);
  request.headers.push_back({"Authorization", fmt::format("Bearer {}", token)});
  request.body = net::JsonBody{json::write_text(UploadIntentRequest{
      .filename = std::string(file_name), .sizeBytes = size, .workspaceId = std::string(workspace_id)})};
  auto res = client.perform_step(std::move(request), "upload intent");
  // The client's error passes through unchanged, which keeps the kind of failure it decided on.
  if (!res) return std::unexpected(std::move(res.error()));
  auto intent = json::read_text<UploadIntentResponse>(res->body);
  if (!intent)
    return std::unexpected(StepError::transient("Bad upload intent response: " + intent.error().to_string()));
  return std::move(*intent);
}

StepResult<void> put_signed(net::Transport& http, const stdfs::path& path, std::string_view url,
                            const std::vector<transfers::SignedUploadHeader>& headers,
                            std::chrono::milliseconds idle_timeout) {
  transfers::HeaderPairs pairs;
  for (const auto& h : headers) pairs.emplace_back(h.key, h.value);
  auto done = transfers::stream_put_signed_file(http, path, url, pairs, idle_timeout);
  // The transfer's failure is reported as transient whatever its cause; no case is singled out
  // here as final.
  if (!done) return std::unexpected(StepError::transient(std::move(done.error())));
  return {};
}

}  // namespace zarn::meeting_job_runner
