/*
 * Turns an audio file on disk into a transcript by posting it to one service URL in one of two
 * request shapes. transcribe_online drives the sequence: it checks the texts, loads bytes,
 * measures the duration, tries the realtime stream where the model calls for it, and turns to the
 * multipart upload when that gave no acceptable result. In meeting mode the loaded bytes are just
 * the head of the file, so both routes go back to the path for the audio itself. Errors travel up
 * as Result values, except that a failed stream is logged and the multipart outcome takes its
 * place.
 */
#include "transcription/file_transcription.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <spanstream>
#include <thread>

#include "base/fs/fs.hpp"
#include "base/logging/debug_mode.hpp"
#include "base/logging/log.hpp"
#include "base/result/result.hpp"
#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"
#include "transcription/service.hpp"

namespace zarn::transcription {
namespace {

using namespace std::chrono_literals;
using worker_settings::TranscriptionMode;
using worker_settings::WorkerSettings;

constexpr std::size_t kMeetingSniffBytes = 64;
// Counted in code points, not bytes, so a preview of a UTF-8 body can't end in the middle of a
// character.
constexpr std::size_t kPreviewChars = 400;
// Outside meeting mode a file is decoded in memory; past this it is refused, not swapped.
constexpr std::size_t kMaxInMemoryAudio = std::size_t(1) << 30;

// Keeps an absent duration distinct from zero in the log: 1500 gives "Some(1500)", an empty
// optional gives "None".
std::string optional_ms(const std::optional<std::uint64_t>& ms) {
  return ms ? fmt::format("Some({})", *ms) : std::string("None");
}

// The mode is passed in because multipart_upload may need Edit, which stream_mode never yields.
WorkerSettings settings_for(const FileTranscriptionRequest& r, TranscriptionMode mode) {
  return {.settings = r.settings, .mode = mode, .englishAccent = r.english_accent};
}

// Meeting outranks ramble: a request with both set goes out as Meeting.
TranscriptionMode stream_mode(const FileTranscriptionRequest& r) {
  if (r.meeting == MeetingMode::On) return TranscriptionMode::Meeting;
  return r.ramble_mode ? TranscriptionMode::Ramble : TranscriptionMode::Standard;
}

std::string_view preview(std::string_view body) { return text::first_code_points(body, kPreviewChars); }

}  // namespace

net::StreamBody channel_body(ChunkChannel& channel) {
  // The current chunk and the offset already consumed from it. They sit behind a shared_ptr so
  // that the state lives as long as the reader lambda and is shared by its copies.
  auto pending = std::make_shared<std::pair<std::string, std::size_t>>();
  return net::StreamBody{[&channel, pending](std::span<char> buf) -> Result<std::size_t> {
                           // A loop rather than a single receive: an empty chunk is skipped,
                           // because returning 0 for it would read as the end of the body.
                           while (pending->second >= pending->first.size()) {
                             auto next = TRY(channel.receive());
                             if (!next) return 0;
                             *pending = {std::move(*next), 0};
                           }
                           // A chunk larger than the buffer is handed out over several calls. With
                           // 1000 bytes pending and a 600-byte buffer, the first call returns 600
                           // and the second 400.
                           const std::size_t n =
                               std::min(buf.size(), pending->first.size() - pending->second);
                           std::copy_n(pending->first.data() + pending->second, n, buf.data());
                           pending->second += n;
                           return n;
                         },
                         std::nullopt, "application/octet-stream"};
}

std::vector<SnippetReplacement> snippets_from_replace_params(const std::vector<std::string>& params) {
  std::vector<SnippetReplacement> out;
  for (const auto& p : params) {
    // Only the first colon splits, so "sig:Note: bye" becomes the phrase "sig" and the expansion
    // "Note: bye".
    const auto colon = p.find(':');
    if (colon == std::string::npos) continue;
    out.push_back({std::nullopt, p.substr(0, colon), p.substr(colon + 1)});
  }
  return out;
}

// Codec, sample rate and a third number per model. The request headers and the encoded audio are
// both taken from this one profile, so they can't disagree. Unlisted models get the Opus profile.
StreamProfile stream_profile_for(std::string_view model) {
  if (model == "zarn-5" || model == "dictation") return {StreamCodec::PcmS16le, 24000, 50};
  if (model == "zarn-6") return {StreamCodec::PcmS16le, 16000, 100};
  return {StreamCodec::Opus, 48000, 20};
}

// "zarn-2" streams first in meeting mode only. "dictation" has a stream profile of its own but is
// not streamed first here, so transcribe_online takes it straight to the multipart upload.
bool streams_first(std::string_view model, MeetingMode meeting) {
  return model == "zarn-5" || model == "zarn-6" || (model == "zarn-2" && meeting == MeetingMode::On);
}

std::string resolve_file_fallback_model(std::string_view model) {
  if (model == "zarn-5" || model == "zarn-6" || model == "dictation") return "zarn-2";
  return std::string(model);
}

Result<std::vector<std::uint8_t>> read_audio_upload_data(const std::filesystem::path& path,
                                                         MeetingMode meeting) {
  std::ifstream in(path, std::ios::binary);
  if (meeting == MeetingMode::On) {
    if (!in) return std::unexpected(fs::os_error_text(errno));
    std::vector<std::uint8_t> head(kMeetingSniffBytes);
    in.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
    // A file shorter than 64 bytes sets the end and fail flags but not bad, so it is accepted and
    // the buffer is cut to what was read. An empty file gives an empty vector.
    if (in.bad()) return std::unexpected(fs::os_error_text(errno));
    head.resize(std::size_t(in.gcount()));
    return head;
  }
  auto bytes = fs::read_file(path, kMaxInMemoryAudio);
  if (!bytes) return std::unexpected("Failed to read audio file: " + bytes.error().message);
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

std::optional<double> audio_upload_duration(const std::filesystem::path& path,
                                            std::span<const std::uint8_t> audio, MeetingMode meeting) {
  Result<WavHeader> header = std::unexpected(std::string());
  if (meeting == MeetingMode::On) {
    // In meeting mode `audio` holds just the first bytes, so the header is read from the file
    // itself.
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    header = read_wav_header(in);
  } else {
    if (!looks_like_wav(audio)) return std::nullopt;
    std::ispanstream in(std::span<const char>(reinterpret_cast<const char*>(audio.data()), audio.size()));
    header = read_wav_header(in);
  }
  // A zero sample rate would divide by zero below, so the duration counts as unknown.
  if (!header || header->sample_rate == 0) return std::nullopt;
  // The sample total spans all channels, hence the division by both: 960000 samples at 48000 Hz in
  // 2 channels make 10 s. A channel count of 0 is treated as 1.
  return double(header->total_samples) /
         (double(header->sample_rate) * std::max<double>(header->channels, 1));
}

std::chrono::seconds stream_timeout(std::string_view model, double audio_seconds) {
  if (model != "zarn-6") return 180s;
  const double n = std::ceil(audio_seconds);
  // For "zarn-6", 100.2 s rounds up to 101 and gives 161, raised to 180; 300.4 s gives 361; 700 s
  // gives 760, lowered to 720.
  return std::chrono::seconds(std::int64_t(std::clamp(n + 60, 180.0, 720.0)));
}

Result<void> check_request_texts(std::string_view language, std::string_view model) {
  TRY(check_header_text("The language", language, 64));
  TRY(check_header_text("The model id", model, 128));
  return {};
}

// Works in three stages: prepare the audio and its duration, build the request, then send it from
// memory or from a producer thread. Each failure returns an error text, which transcribe_online
// logs before falling back.
Result<StreamedTranscript> FileTranscriber::transcribe_via_realtime_stream(
    const FileTranscriptionRequest& r, std::span<const std::uint8_t> audio,
    const std::optional<std::filesystem::path>& replay_path, const central_auth::OwnerContext& owner) {
  // Repeated here although transcribe_online checks too, since this method is public and can be
  // called on its own; both texts end up in request headers.
  TRY(check_request_texts(r.language, r.model));
  const auto [settings_header, hints] = TRY(worker_settings::into_header(settings_for(r, stream_mode(r))));
  const auto profile = stream_profile_for(r.model);

  std::optional<MeetingReplaySource::Opened> replay;
  std::string body;
  double audio_seconds = 0;
  if (replay_path) {
    // Opening the replay yields the duration up front, so the length limit and the time-out can be
    // settled before any audio is sent.
    replay.emplace(TRY(MeetingReplaySource::open(*replay_path)));
    audio_seconds = replay->duration_seconds;
  } else {
    auto decoded = TRY(decode_audio_to_mono_i16(audio));
    // The decoded audio is mono, so samples divided by the rate give seconds. The lower bound of 1
    // avoids a division by zero.
    audio_seconds = double(decoded.samples.size()) / std::max<double>(decoded.sample_rate, 1);
    // Skips the encoding when the limit just below will refuse the audio anyway. The two
    // conditions must stay exact opposites, or an empty body could be sent.
    if (r.model != "zarn-6" || std::ceil(audio_seconds) + 60 <= 720)
      body = TRY(build_realtime_stream_body(decoded.samples, decoded.sample_rate, profile));
  }
  // The cut-off matches the cap in stream_timeout: 660 s needs exactly 720 and passes, 660.1 s
  // rounds up to 661, needs 721 and is refused.
  if (r.model == "zarn-6" && std::ceil(audio_seconds) + 60 > 720)
    return std::unexpected(
        fmt::format("Audio duration {:.0f}s exceeds the zarn-6 realtime upload window; using file fallback",
                    audio_seconds));

  const auto prompt =
      build_realtime_asr_initial_prompt(r.model, r.language, r.settings, r.settings.dictionaryHints);

  net::Request req;
  req.method = net::Method::Post;
  req.url = service_url_;
  req.timeout = stream_timeout(r.model, audio_seconds);
  req.body_limit = kTranscriptBodyLimit;
  req.version = net::HttpVersion::Http1_1;
  req.headers = {{"X-Streaming-Audio", "true"},
                 {"X-Streaming-Codec", std::string(codec_name(profile.codec))},
                 {"X-Sample-Rate", std::to_string(profile.sample_rate)},
                 {"X-Transcription-Settings", settings_header},
                 {"X-Model", r.model},
                 {"X-Temperature", "0"},
                 {"X-Language", r.language}};
  TRY(worker_auth_header(req, auth_, owner));
  // The prompt header is left out when there is no prompt or it is blank.
  if (prompt && !text::is_blank(*prompt)) req.headers.push_back({"X-Prompt", *prompt});

  // Starts as an error because there is no response yet; both branches below overwrite it.
  std::expected<net::Response, net::Error> res = std::unexpected(net::Error{});
  if (replay) {
    // A bounded queue between the producer thread and the HTTP reader, so a long recording is not
    // piled up in memory when the network is slower than the encoder. It is declared before the
    // thread that uses it and so outlives it.
    ChunkChannel channel(32);
    req.body = channel_body(channel);
    Result<void> produced;
    {
      // The jthread joins at the closing brace of this block. That makes it sound to read
      // `produced` afterwards, and it is why the receiver has to be dropped before the block ends:
      // a producer waiting on a full channel would otherwise hold up the join.
      std::jthread producer(
          [&] { produced = produce_meeting_replay(replay->source, replay->sample_rate, profile, channel); });
      res = http_.perform(req);
      channel.drop_receiver();  // a failed request must not leave the producer blocked
    }
    // The first failure wins: a body that failed is the producer's; a transport failure stopped
    // the producer, whose "closed" is then only the echo of it.
    if (!produced && (res || res.error().kind == net::ErrorKind::Body))
      return std::unexpected(produced.error());
  } else {
    req.body = net::BytesBody{std::move(body), "application/octet-stream"};
    res = http_.perform(req);
  }
  if (!res) return std::unexpected("Failed to send realtime streaming request: " + res.error().message);
  const std::string& text = res->body;
  if (res->status < 200 || res->status > 299)
    return std::unexpected(
        fmt::format("Realtime streaming transcription API error {}: {}", status_line(res->status), text));
  auto parsed = parse_record<TranscriptionResult>(text);
  if (!parsed)
    return std::unexpected(
        fmt::format("Failed to parse realtime streaming transcription response: {} (body: {})",
                    parsed.error(), preview(text)));
  // The measured length travels with the result so that the caller can compare it with the
  // duration the service reports.
  return StreamedTranscript{std::move(*parsed), audio_seconds};
}

// Sends the file as stored, without decoding or resampling it. Its errors are final:
// transcribe_online returns them to its caller.
Result<TranscriptionResult> FileTranscriber::multipart_upload(const FileTranscriptionRequest& r,
                                                              std::span<const std::uint8_t> audio,
                                                              const central_auth::OwnerContext& owner) {
  const auto model = resolve_file_fallback_model(r.model);
  if (model != r.model)
    ZARN_LOG_WARN(kLogTarget, "[transcribe] Using model {} for prerecorded fallback from {}", model, r.model);
  // Name and content type are inferred from the path and the leading bytes, so the short head
  // loaded in meeting mode serves here as well.
  const auto meta = infer_audio_upload_metadata(r.path.string(), audio);
  ZARN_DEBUG_LOG(kLogTarget, "[transcribe] Preparing upload payload: filename={}, mime={}", meta.file_name,
                 meta.content_type);

  net::MultipartPart file_part;
  if (r.meeting == MeetingMode::On) {
    // Opened and measured here so that a vanished file is named before anything is sent.
    if (!std::ifstream(r.path, std::ios::binary)) return std::unexpected(fs::os_error_text(errno));
    // The error_code overload reports failure through `ec` instead of throwing; the size itself is
    // not used.
    std::error_code ec;
    (void)std::filesystem::file_size(r.path, ec);
    if (ec) return std::unexpected(ec.message());
    // The part refers to the file by path, because in meeting mode `audio` is not the whole
    // recording.
    file_part = net::MultipartPart::from_file("file", r.path, meta.file_name, meta.content_type);
  } else {
    file_part = net::MultipartPart::bytes("file", std::string(audio.begin(), audio.end()), meta.file_name,
                                          meta.content_type);
  }

  auto settings = settings_for(r, TranscriptionMode::Standard);
  // A selection to edit outranks both meeting and ramble: its presence alone sets the mode to
  // Edit. The Standard mode given above is replaced in either branch.
  settings.editSelection = r.edit_selection;
  if (r.edit_selection)
    settings.mode = TranscriptionMode::Edit;
  else
    settings.mode = stream_mode(r);
  const auto settings_text = json::write_text(settings);

  net::MultipartBody form;
  form.parts.push_back(std::move(file_part));
  form.parts.push_back(net::MultipartPart::text("model", model));
  form.parts.push_back(net::MultipartPart::text("temperature", "0"));
  form.parts.push_back(net::MultipartPart::text("response_format", "verbose_json"));
  form.parts.push_back(net::MultipartPart::text("settings", settings_text));
  // An empty language is left out of the form, whereas the streamed route sends its header even
  // when empty.
  if (!r.language.empty()) form.parts.push_back(net::MultipartPart::text("language", r.language));
  form.parts.push_back(net::MultipartPart::text(
      "prompt", build_asr_initial_prompt(r.language, r.settings, r.settings.dictionaryHints)));
  ZARN_DEBUG_LOG(kLogTarget, "[transcribe] Sending request to online transcription API");

  net::Request req;
  req.method = net::Method::Post;
  req.url = service_url_;
  req.timeout = 60s;
  req.body_limit = kTranscriptBodyLimit;
  req.body = std::move(form);
  TRY(worker_auth_header(req, auth_, owner));
  auto res = http_.perform(req);
  if (!res) return std::unexpected("Failed to send request to transcription API: " + res.error().message);
  ZARN_DEBUG_LOG(kLogTarget, "[transcribe] Transcription API responded: status={}, body_bytes={}",
                 res->status, res->body.size());
  if (res->status < 200 || res->status > 299)
    return std::unexpected(
        fmt::format("Transcription API error {}: {}", status_line(res->status), res->body));
  auto parsed = parse_record<TranscriptionResult>(res->body);
  if (!parsed) {
    ZARN_DEBUG_LOG(kLogTarget, "[transcribe] Failed response body preview: {}", preview(res->body));
    return std::unexpected("Failed to parse transcription response: " + parsed.error());
  }
  return std::move(*parsed);
}

Result<TranscriptionResult> FileTranscriber::transcribe_online(const FileTranscriptionRequest& r,
                                                               const central_auth::OwnerContext& owner) {
  ZARN_DEBUG_LOG(kLogTarget, "[transcribe] Transcribing audio file via online API: {}", r.path.string());
  // Runs before the file is touched, so a bad language or model id costs no disk read.
  TRY(check_request_texts(r.language, r.model));
  const auto audio = TRY(read_audio_upload_data(r.path, r.meeting));
  const auto file_duration = audio_upload_duration(r.path, audio, r.meeting);
  // Level statistics are computed for the log alone, so the work is skipped unless debugging is
  // on.
  if (logging::is_debug_enabled()) {
    if (auto stats = calculate_wav_level_stats(audio))
      ZARN_DEBUG_LOG(kLogTarget, "[transcribe] Audio stats: bytes={}, peak_i16={}, rms={:.6f}", audio.size(),
                     stats->peak, stats->rms);
    else
      ZARN_DEBUG_LOG(kLogTarget,
                     "[transcribe] Audio stats unavailable (non-PCM16 WAV or unknown format), bytes={}",
                     audio.size());
  }

  std::optional<TranscriptionResult> result;
  if (streams_first(r.model, r.meeting)) {
    ZARN_DEBUG_LOG(kLogTarget, "[transcribe] Realtime upload path enabled for model={}", r.model);
    // A set path selects replay from disk inside the streamed upload; without one the bytes
    // already loaded are decoded.
    auto replay_path = r.meeting == MeetingMode::On ? std::optional(r.path) : std::nullopt;
    auto streamed = transcribe_via_realtime_stream(r, audio, replay_path, owner);
    if (!streamed) {
      ZARN_LOG_WARN(kLogTarget,
                    "[transcribe] Realtime upload failed for model {} (falling back to multipart upload): {}",
                    r.model, streamed.error());
    } else {
      const auto& d = streamed->result.duration;
      // Decides whether the streamed transcript covers enough of the audio. Under 30 s it is kept
      // whatever the service reports. From there on the reported duration must reach 90 percent:
      // for 100 s of audio, 90000 ms is kept and 85000 ms is not. A missing duration is accepted
      // outside meeting mode but counts as truncated within it.
      const bool kept = streamed->audio_seconds < 30 ||
                        (d && double(*d) / 1000.0 >= 0.9 * streamed->audio_seconds) ||
                        (!d && r.meeting == MeetingMode::Off);
      if (kept) {
        ZARN_DEBUG_LOG(kLogTarget, "[transcribe] Realtime upload transcription completed for model={}",
                       r.model);
        result = std::move(streamed->result);
      } else {
        ZARN_LOG_WARN(kLogTarget,
                      "[transcribe] Realtime upload returned a truncated result for model {} (reported {} ms "
                      "for {:.0f}s "
                      "of audio; falling back to multipart upload)",
                      r.model, optional_ms(d), streamed->audio_seconds);
      }
    }
  }
  // Reached with an empty result in three cases: the model doesn't stream first, the stream
  // failed, or its result was rejected as too short.
  if (!result) result = TRY(multipart_upload(r, audio, owner));

  if (!r.edit_selection) {
    result = apply_transcription_result_post_processing(std::move(*result), r.snippets, r.local_corrections,
                                                        r.settings.dictionaryCorrections,
                                                        r.settings.useCapitalization, file_duration);
  } else {
    // An edit result skips snippets, corrections and case changes, so its text stays as the
    // service returned it. Only the duration and the word count are filled in, and a duration from
    // the service is left alone.
    if (!result->duration && file_duration) result->duration = seconds_to_millis(*file_duration);
    result->wordCount = word_count(result->text);
  }
  ZARN_LOG_INFO(kLogTarget, "[transcribe] Online transcription complete: {} chars, duration: {}ms",
                result->text.size(), optional_ms(result->duration));
  return std::move(*result);
}

}  // namespace zarn::transcription
