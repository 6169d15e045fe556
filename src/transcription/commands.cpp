/*
 * Turns the options of a transcription or meeting-summary command into calls on the online service
 * and returns the parsed record or an error string. Both transcription paths build their request
 * through prepare and then part: one hands it to the transcriber whole, the other loads the audio,
 * streams it and post-processes the text itself. The summary path does its own HTTP exchange.
 * Apart from loading the saved model, a failed step ends the command at once.
 */
#include "transcription/commands.hpp"

#include <fmt/format.h>

#include "base/logging/debug_mode.hpp"
#include "base/logging/log.hpp"
#include "base/text/utf8.hpp"
#include "central_auth/identity.hpp"
#include "transcription/service.hpp"
#include "transfers/transfers.hpp"

namespace zarn::transcription {

using namespace std::chrono_literals;

struct TranscriptionCommands::Prepared {
  FileTranscriptionRequest request;
};

Result<TranscriptionCommands::Prepared> TranscriptionCommands::prepare(const TranscribeFileOptions& o) {
  const auto path = TRY(transfers::canonical_zarn_audio_file(folders_, o.audioPath));
  Prepared p;
  auto& r = p.request;
  r.path = text::to_valid_utf8(path.string());
  r.snippets = snippets_from_replace_params(o.replaceParams);
  // An explicit model wins over the saved one. With no callback set, or with settings that fail to
  // load, the model becomes zarn-5 and the load error is dropped.
  if (o.onlineModelId) {
    r.model = *o.onlineModelId;
  } else if (auto saved =
                 saved_model_ ? saved_model_() : Result<std::string>(std::unexpected(std::string()))) {
    r.model = *saved;
  } else {
    r.model = "zarn-5";
  }
  r.language = o.language;
  r.settings = o.settings;
  r.ramble_mode = o.rambleMode;
  r.local_corrections = LocalCorrections::Skip;
  r.meeting = o.meetingMode ? MeetingMode::On : MeetingMode::Off;
  // Runs last so that it sees the model actually chosen, including one that came from the
  // settings.
  TRY(check_request_texts(r.language, r.model));
  return p;
}

Result<TranscriptionResult> TranscriptionCommands::transcribe_audio_file(
    const TranscribeFileOptions& options) {
  auto prepared = TRY(prepare(options));
  auto& r = prepared.request;
  // Meeting mode replaces the model instead of failing: a request for zarn-5 goes out as zarn-2.
  // The realtime path has no such step and keeps the chosen model.
  if (r.meeting == MeetingMode::On && r.model != "zarn-2") {
    ZARN_LOG_INFO(kLogTarget, "[transcribe] Meeting mode ignoring requested model '{}'; forcing zarn-2",
                  r.model);
    r.model = "zarn-2";
  }
  auto owner = central_auth::OwnerContext::unbound();
  if (options.ownerIdentity) {
    owner = central_auth::OwnerContext::bound_to(*options.ownerIdentity);
    // When an identity is given, a failed token check ends the command before the transcriber is
    // called.
    if (auto guard = central_auth::require_jwt(accounts_, owner); !guard)
      return std::unexpected(guard.error().message);
  }
  return transcriber_.transcribe_online(r, owner);
}

Result<TranscriptionResult> TranscriptionCommands::transcribe_audio_file_realtime(
    const TranscribeFileOptions& options) {
  auto prepared = TRY(prepare(options));
  const auto& r = prepared.request;
  // Checked before the audio is loaded, so an unsupported model costs no read.
  if (r.model != "zarn-2" && r.model != "zarn-5" && r.model != "zarn-6")
    return std::unexpected(
        fmt::format("Realtime replay is only available for zarn-2, zarn-5, or zarn-6 (got {})", r.model));
  ZARN_DEBUG_LOG(kLogTarget, "[transcribe] Transcribing audio file via realtime replay: path={}, model={}",
                 r.path.string(), r.model);
  const auto audio = TRY(read_audio_upload_data(r.path, r.meeting));
  // Only a meeting passes its path along with the audio data; otherwise the stream gets no replay
  // path.
  auto replay_path = r.meeting == MeetingMode::On ? std::optional(r.path) : std::nullopt;
  auto streamed = TRY(transcriber_.transcribe_via_realtime_stream(r, audio, replay_path,
                                                                  central_auth::OwnerContext::unbound()));
  const auto duration = audio_upload_duration(r.path, audio, r.meeting);
  auto result = apply_transcription_result_post_processing(
      std::move(streamed.result), r.snippets, LocalCorrections::Skip, r.settings.dictionaryCorrections,
      r.settings.useCapitalization, duration);
  ZARN_LOG_INFO(kLogTarget, "[transcribe] Realtime replay transcription complete: model={}, chars={}",
                r.model, result.text.size());
  return result;
}

Result<MeetingSummaryResult> TranscriptionCommands::generate_meeting_summary(
    const GenerateMeetingSummaryOptions& o) {
  if (o.segments.empty())
    return std::unexpected(std::string("Meeting summary requires at least one transcript segment"));
  const auto url = TRY(worker_meeting_summary_url(service_url_));
  net::Request req;
  req.method = net::Method::Post;
  req.url = url;
  req.timeout = 90s;
  req.body = net::JsonBody{write_meeting_summary_request(o)};
  TRY(worker_auth_header(req, auth_, central_auth::OwnerContext::unbound()));
  auto res = http_.perform(req);
  if (!res) return std::unexpected("Failed to send request to meeting summary API: " + res.error().message);
  // A transport failure has no status and is handled above; a reply outside 200 to 299 is reported
  // here with its status and body.
  if (res->status < 200 || res->status > 299)
    return std::unexpected(
        fmt::format("Meeting summary API error {}: {}", status_line(res->status), res->body));
  auto parsed = parse_record<MeetingSummaryResult>(res->body);
  if (!parsed) return std::unexpected("Failed to parse meeting summary response: " + parsed.error());
  return std::move(*parsed);
}

}  // namespace zarn::transcription
