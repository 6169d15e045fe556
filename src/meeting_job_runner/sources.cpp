/*
 * Turns a recorded meeting into one merged transcript, falling from one source to the next.
 * `ensure_transcript` drives this as a coroutine and hands its HTTP work to `blocking_within`,
 * which races the work against the clock. Work that loses the race goes on in the background,
 * listed in `running_` under `mu_` until it ends, so it must own copies of its arguments. Batch
 * channels, saved realtime pairs and local tracks all reach `merge_tracks` microphone first. A
 * stereo attempt refused for sign-in ends the run, while its other failures only move on to the
 * next source.
 */
#include "meeting_job_runner/sources.hpp"

#include <fmt/format.h>

#include <atomic>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <cmath>
#include <memory>

#include "base/logging/log.hpp"
#include "base/runtime/oneshot.hpp"
#include "base/runtime/runtime.hpp"
#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"
#include "central_auth/identity.hpp"
#include "transfers/transfers.hpp"
#include "worker_token/worker_token.hpp"

namespace zarn::meeting_job_runner {

namespace asio = boost::asio;
using transcription::BatchTranscribeResult;
using transcription::TranscriptionResult;

namespace {

constexpr std::size_t kBodyChars = 240;

// A blank string counts as absent, so a job row holding "" or only spaces skips that source just
// as a null does.
bool present(const std::optional<std::string>& text) { return text && !text::is_blank(*text); }

// A transport whose every request ends when `stop` is signalled.
class StoppableTransport final : public net::Transport {
 public:
  // Keeps a reference to `inner`, which must outlive this wrapper.
  StoppableTransport(net::Transport& inner, std::stop_token stop) : inner_(inner), stop_(std::move(stop)) {}
  std::expected<net::Response, net::Error> perform(const net::Request& request) override {
    // The request is const, so the token goes on a copy; it replaces whatever stop token the
    // request carried.
    auto stoppable = request;
    stoppable.stop = stop_;
    return inner_.perform(stoppable);
  }

 private:
  net::Transport& inner_;
  std::stop_token stop_;
};

TrackInput input_of(const TranscriptionResult& r) { return track_input(r); }

}  // namespace

// Signals every entry before waiting, so all the work winds down together. The wait releases
// `mu_`, which finishing work needs in order to remove its entry. Stop callbacks run inside
// `request_stop` with `mu_` held, so none may take that mutex.
TranscriptSources::~TranscriptSources() {
  std::unique_lock lock(mu_);
  for (auto& stop : running_) stop.request_stop();
  idle_.wait(lock, [&] { return running_.empty(); });
}

// Runs `work` on the blocking pool and waits for it at most `limit` on the clock. On time-out
// the work's stop token is signalled, so its request in flight is abandoned, and none is
// returned; the destructor waits for such work to end.
template <class T, class Work>
asio::awaitable<std::optional<T>> TranscriptSources::blocking_within(runtime::Clock::Steady::duration limit,
                                                                     Work work) {
  using namespace asio::experimental::awaitable_operators;
  auto [sender, receiver] = runtime::oneshot<T>();
  std::list<std::stop_source>::iterator entry;
  {
    std::lock_guard lock(mu_);
    // Listed before it is posted, so the destructor also waits for work still queued in the pool.
    // List iterators stay valid while other entries come and go, which lets the work erase itself
    // through `entry`.
    entry = running_.emplace(running_.end());
  }
  auto token = entry->get_token();
  asio::post(runtime::blocking_executor(),
             [this, entry, token, work = std::move(work),
              sender = std::make_shared<runtime::OneshotSender<T>>(std::move(sender))]() mutable {
               // The entry goes last: once `running_` is empty, no work will use `this` or the
               // borrowed services again. Notifying under the lock keeps the destructor from
               // returning, and destroying `idle_`, in the middle of the call.
               sender->send(work(token));
               std::lock_guard lock(mu_);
               running_.erase(entry);
               idle_.notify_all();
             });
  // The limit starts here and not when the work starts, so time spent queued in the pool counts
  // against it. Index 0 is the result, index 1 the clock.
  auto winner = co_await (receiver.recv() || s_.clock.sleep_for(limit));
  if (winner.index() == 1) {
    // The entry is looked up by token because the work may have finished and erased it since the
    // clock won; `entry` would then dangle, whereas the search simply finds nothing.
    std::lock_guard lock(mu_);
    // Still listed: the work has not finished, so its stop source is alive.
    for (auto& stop : running_)
      if (stop.get_token() == token) stop.request_stop();
    co_return std::nullopt;
  }
  auto got = std::get<0>(std::move(winner));
  // An empty receive also gives none, so callers treat it as a time-out.
  if (!got) co_return std::nullopt;
  co_return std::move(*got);
}

// Hands back the canonical path, so what is opened later is the path that was checked. Only a null
// path is "missing"; a blank one goes on to the folder check.
StepResult<std::filesystem::path> require_audio_path(transfers::Folders& folders,
                                                     const std::optional<std::string>& path,
                                                     std::string_view label) {
  if (!path) return std::unexpected(StepError::transient(fmt::format("Missing {} audio path", label)));
  auto canonical = transfers::canonical_zarn_audio_file(folders, *path);
  if (!canonical)
    return std::unexpected(StepError::transient(
        fmt::format("{} audio is outside the Zarn temp or meeting-audio directories", label)));
  return std::move(*canonical);
}

// Keeps the batch's utterance order and joins the trimmed texts with single spaces: "Hi " and "
// there" on one channel give "Hi there" with segments 0 and 1. Language and duration belong to the
// whole batch, so both channels get the same values.
TranscriptionResult build_channel_result(const BatchTranscribeResult& batch, std::uint32_t channel) {
  TranscriptionResult out;
  std::vector<transcription::GroqSegment> segments;
  for (const auto& u : batch.utterances) {
    if (u.channel != channel) continue;
    const auto text = text::trim_white_space(u.transcript);
    if (text.empty()) continue;
    transcription::GroqSegment s;
    // Numbers only the segments kept: if the second of three utterances is blank, the third gets
    // id 1.
    s.id = std::int32_t(segments.size());
    s.start = u.start;
    s.end = u.end;
    s.text = std::string(text);
    if (u.speaker) s.speaker = fmt::format("Speaker {}", *u.speaker);
    if (!out.text.empty()) out.text += ' ';
    out.text += s.text;
    segments.push_back(std::move(s));
  }
  // With no speech on the channel, `segments` stays unset instead of holding an empty list.
  if (!segments.empty()) out.segments = std::move(segments);
  out.language = batch.language;
  // NaN, infinite or negative values have no meaningful unsigned form, so the duration is left
  // unset. Otherwise it is scaled and rounded: 12.3456 becomes 12346.
  if (batch.duration && std::isfinite(*batch.duration) && *batch.duration >= 0)
    out.duration = std::uint64_t(std::llround(*batch.duration * 1000.0));
  return out;
}

// Utterances on channels other than 0 and 1 are dropped.
std::optional<BuiltTranscript> build_transcript_from_batch(const BatchTranscribeResult& batch) {
  return merge_tracks(input_of(build_channel_result(batch, 0)), input_of(build_channel_result(batch, 1)));
}

std::optional<BuiltTranscript> build_from_realtime(std::string_view json_text) {
  auto pair = read_realtime_pair(json_text);
  if (!pair || !pair->mic || !pair->system) return std::nullopt;
  return merge_tracks(input_of(*pair->mic), input_of(*pair->system));
}

StepResult<std::string> TranscriptSources::require_jwt(const central_auth::OwnerContext& owner) {
  auto token = central_auth::require_jwt(s_.accounts, owner);
  if (!token) return std::unexpected(StepError::from_guard(std::move(token.error())));
  return std::move(*token);
}

// Success does not prove that a token exists, since just one kind of refusal is reported here. The
// request gets its header later, from `worker_auth_header`.
StepResult<void> TranscriptSources::require_worker_token(const central_auth::OwnerContext& owner) {
  auto token = s_.worker_auth.token(owner);
  // The token the pages have yet to hand over (after every start) is waited for like a sign-in,
  // so a job resuming before it arrives loses none of its attempts; other refusals meet the
  // request as before.
  if (!token && worker_token::awaits_owner_token(token.error()))
    return std::unexpected(StepError::auth_required(std::move(token.error())));
  return {};
}

// Tells two outcomes apart: an error when the request or its answer fails, and an empty optional
// when the server answered without a usable URL.
StepResult<std::optional<std::string>> TranscriptSources::fetch_signed_stereo_url(
    const central_auth::OwnerContext& owner, const MeetingRecordRef& record, std::stop_token stop) {
  const auto token = TRY(require_jwt(owner));
  const auto client = TRY(build_client(s_.http, kRestTimeout, std::chrono::nanoseconds(0)));
  net::Request request;
  request.method = net::Method::Get;
  // `api_base` has no trailing slash, so the path brings its own: workspace "w1" and transcription
  // "t1" append /v1/workspaces/w1/meeting-transcriptions/t1/audio-urls.
  request.url = fmt::format("{}/v1/workspaces/{}/meeting-transcriptions/{}/audio-urls", record.api_base,
                            record.workspace_id, record.transcription_id);
  request.headers.push_back({"Authorization", "Bearer " + token});
  request.stop = std::move(stop);
  auto res = client.perform_step(std::move(request), "meeting audio-urls");
  if (!res) return std::unexpected(std::move(res.error()));
  auto urls = read_meeting_audio_urls(res->body);
  if (!urls) return std::unexpected(StepError::transient("Bad audio-urls response: " + urls.error()));
  if (!present(urls->stereoUrl)) return std::optional<std::string>();
  return urls->stereoUrl;
}

// Failures are plain text without a kind, and the caller makes them all transient. Even a 401 from
// this endpoint therefore does not park the job, unlike one met in `perform_step`.
Result<BatchTranscribeResult> TranscriptSources::batch_transcribe_meeting_stereo(
    const central_auth::OwnerContext& owner, const std::string& audio_url,
    const std::optional<std::string>& language, const std::vector<std::string>& keyterms,
    const std::vector<std::string>& replace, std::chrono::milliseconds timeout, std::stop_token stop) {
  const auto url = TRY(transcription::worker_batch_transcribe_url(s_.service_url));
  // The whole time-out travels in the sub-second argument: 120 s arrives as 0 s plus
  // 120,000,000,000 ns. `build_client` adds the two and refuses a total that is not positive.
  auto client = build_client(s_.http, std::chrono::seconds(0), timeout);
  if (!client) return std::unexpected("Failed to create HTTP client: " + client.error().message);
  net::Request request;
  request.method = net::Method::Post;
  request.url = url;
  request.body_limit = transcription::kTranscriptBodyLimit;
  request.body = net::JsonBody{transcription::write_batch_request(
      {.audioUrl = audio_url, .language = language, .keyterms = keyterms, .replace = replace})};
  request.stop = std::move(stop);
  TRY(transcription::worker_auth_header(request, s_.worker_auth, owner));
  auto res = client->perform(std::move(request));
  if (!res) return std::unexpected("Failed to send request to batch transcribe API: " + res.error().message);
  if (res->status < 200 || res->status > 299)
    return std::unexpected(fmt::format("Batch transcribe API error {}: {}",
                                       transcription::status_line(res->status),
                                       text::first_code_points(res->body, kBodyChars)));
  auto parsed = transcription::parse_record<BatchTranscribeResult>(res->body);
  if (!parsed) return std::unexpected("Failed to parse batch transcribe response: " + parsed.error());
  return std::move(*parsed);
}

StepResult<std::optional<BuiltTranscript>> TranscriptSources::try_stereo_batch_transcript(
    const central_auth::OwnerContext& owner, const meeting_jobs::MeetingJobFull& job,
    const MeetingRecordRef& record, std::stop_token stop) {
  const auto url = TRY(fetch_signed_stereo_url(owner, record, stop));
  if (!url) return std::unexpected(StepError::transient("Server returned no signed stereo URL"));
  const auto request = TRY(parse_transcription_request(job.transcription_request_json));
  std::optional<std::string> language;
  // A blank language is left out of the request, whereas `batch_transcribe` fills in the default
  // one.
  if (auto trimmed = text::trim_white_space(request.language); !trimmed.empty())
    language = std::string(trimmed);
  const auto replace = build_deepgram_replace_mappings(request.settings.dictionaryCorrections);
  // Fetching the URL can take up to a minute, in which the account may have changed, so the
  // sign-in is checked again. Both checks must come before the batch call, whose errors lose their
  // kind and could no longer park the job.
  TRY(require_jwt(owner));
  TRY(require_worker_token(owner));
  // The caller's limit has the same length but began before the URL fetch: if that took 10 s,
  // about 110 s remain for this request.
  auto batch = batch_transcribe_meeting_stereo(owner, *url, language, request.settings.dictionaryHints,
                                               replace, kStereoBatchTimeout, std::move(stop));
  if (!batch) return std::unexpected(StepError::transient(std::move(batch.error())));
  return build_transcript_from_batch(*batch);
}

StepResult<TranscriptionResult> TranscriptSources::batch_transcribe(const central_auth::OwnerContext& owner,
                                                                    const std::filesystem::path& track,
                                                                    const TranscriptionRequest& request,
                                                                    std::stop_token stop) {
  TRY(require_jwt(owner));
  TRY(require_worker_token(owner));
  transcription::FileTranscriptionRequest r;
  // The canonical path as the file system has it: a name that is not UTF-8 is still this file.
  r.path = track;
  // The model is fixed; a different one in the request is logged and otherwise ignored.
  r.model = std::string(kMeetingModel);
  if (request.online_model_id && *request.online_model_id != kMeetingModel)
    ZARN_LOG_INFO(
        kLogTarget,
        "[meeting-job-runner] Ignoring requested model '{}'; meeting batch transcription always uses zarn-2",
        *request.online_model_id);
  const auto language = text::trim_white_space(request.language);
  r.language = language.empty() ? default_language() : std::string(language);
  r.settings = request.settings;
  r.meeting = transcription::MeetingMode::On;
  // `FileTranscriber` is given no stop token, so the wrapper puts it on each request. Declared
  // before `files`, it is also destroyed after it.
  StoppableTransport http(s_.http, std::move(stop));
  transcription::FileTranscriber files(http, s_.worker_auth, s_.service_url);
  auto result = files.transcribe_online(r, owner);
  if (!result) return std::unexpected(StepError::transient(std::move(result.error())));
  return std::move(*result);
}

// Takes its arguments by value because a coroutine can outlive the caller's own objects.
asio::awaitable<StepResult<BuiltTranscript>> TranscriptSources::ensure_transcript(
    central_auth::OwnerContext owner, meeting_jobs::MeetingJobFull job, MeetingRecordRef record) {
  using StereoOutcome = StepResult<std::optional<BuiltTranscript>>;
  if (present(job.stereo_blob_url)) {
    auto outcome = co_await blocking_within<StereoOutcome>(
        kStereoBatchTimeout, [this, owner, job, record](std::stop_token stop) {
          return try_stereo_batch_transcript(owner, job, record, stop);
        });
    // The result has three layers: no outer value is a time-out, an unexpected inside it is a
    // failed step, and an empty optional inside that is a batch with nothing to merge.
    if (!outcome) {
      ZARN_LOG_WARN(
          kLogTarget,
          "[meeting-runner] Job {} stereo batch transcription failed; falling back to realtime merge: {}",
          job.session_id, "Stereo batch transcription timed out");
    } else if (!*outcome) {
      // Falling back here would hide the need for a sign-in, so the refusal is returned and the
      // other sources stay untried.
      if (outcome->error().kind == StepErrorKind::AuthRequired)
        co_return std::unexpected(std::move(outcome->error()));
      ZARN_LOG_WARN(
          kLogTarget,
          "[meeting-runner] Job {} stereo batch transcription failed; falling back to realtime merge: {}",
          job.session_id, outcome->error().message);
    } else if (**outcome) {
      co_return std::move(***outcome);
    } else {
      ZARN_LOG_WARN(
          kLogTarget,
          "[meeting-runner] Job {} stereo batch produced no transcript; falling back to realtime merge",
          job.session_id);
    }
  }

  // An unreadable or incomplete pair, or a merge that yields nothing, falls through to the local
  // tracks.
  if (present(job.realtime_transcript_json))
    if (auto built = build_from_realtime(*job.realtime_transcript_json)) co_return std::move(*built);

  const auto request = CO_TRY(parse_transcription_request(job.transcription_request_json));
  // Both paths are checked before either upload starts, so a missing system track does not cost a
  // microphone transcription.
  const auto mic_path = CO_TRY(require_audio_path(s_.folders, job.mic_path, "mic"));
  const auto system_path = CO_TRY(require_audio_path(s_.folders, job.system_path, "system"));

  using TrackOutcome = StepResult<TranscriptionResult>;
  // Capturing by reference works because this frame stays alive until both tracks are awaited; the
  // inner work copies what it needs, as it may outlast them.
  auto track = [&](std::filesystem::path path) -> asio::awaitable<TrackOutcome> {
    auto outcome = co_await blocking_within<TrackOutcome>(
        kTrackTranscriptionTimeout, [this, owner, path, request](std::stop_token stop) {
          return batch_transcribe(owner, path, request, stop);
        });
    if (!outcome)
      co_return std::unexpected(StepError::transient("Timed out batch transcribing meeting audio"));
    co_return std::move(*outcome);
  };
  using namespace asio::experimental::awaitable_operators;
  // Run side by side, the two tracks wait about 180 s at most, not 360. Failures come back as
  // values, not exceptions, so one failing track does not cancel the other.
  auto [mic, system] = co_await (track(mic_path) && track(system_path));
  // If both tracks failed, the microphone's error is the one reported.
  const auto mic_track = CO_TRY(std::move(mic));
  const auto system_track = CO_TRY(std::move(system));
  auto built = merge_tracks(input_of(mic_track), input_of(system_track));
  // This is the last source, and the same audio would again yield nothing, so the job is not
  // retried.
  if (!built) co_return std::unexpected(StepError::permanent("No speech detected in this recording"));
  co_return std::move(*built);
}

}  // namespace zarn::meeting_job_runner
