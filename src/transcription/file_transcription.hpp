#pragma once

// Sends a stored audio file to the transcription service and returns its post-processed
// transcript. Two routes: the streamed upload (the decoded, resampled audio as length-prefixed
// frames, settings in headers), tried first for the models that support it, and the multipart
// upload of the file as stored, the fallback when the stream fails or comes back visibly short.
// Blocking: callers run it on the blocking pool.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json/record.hpp"
#include "base/net/transport.hpp"
#include "base/result/result.hpp"
#include "central_auth/owner_context.hpp"
#include "llm/records.hpp"
#include "transcription/audio.hpp"
#include "transcription/post_processing.hpp"
#include "transcription/records.hpp"
#include "worker_settings/worker_settings.hpp"

namespace zarn::transcription {

using worker_settings::PunctuationStyle;

// The argument of both file-transcription commands.
struct TranscribeFileOptions {
  std::string audioPath;
  std::string language;
  // Kept by a setting left out; a style left out or null follows the paragraphs.
  worker_settings::DictationSettings settings{
      .useCapitalization = true, .usePunctuation = true, .punctuationStyle = PunctuationStyle::Light};
  bool rambleMode = false;
  std::optional<std::string> onlineModelId;
  std::vector<std::string> replaceParams;
  bool meetingMode = false;
  std::optional<std::string> ownerIdentity;
};

constexpr auto describe(json::Tag<TranscribeFileOptions>) {
  using O = TranscribeFileOptions;
  using S = worker_settings::DictationSettings;
  constexpr auto settings = json::core(&O::settings);
  return json::record<O>(
      "TranscribeFileOptions", json::field("audioPath", &O::audioPath), json::field("language", &O::language),
      settings(&S::useCapitalization).or_default(), settings(&S::usePunctuation).or_default(),
      settings(&S::useSpokenPunctuation).or_default(), settings(&S::punctuationStyle).nullable(),
      settings(&S::useParagraphs).or_default(), settings(&S::removeFillerWords).or_default(),
      json::field("rambleMode", &O::rambleMode).or_default(),
      json::field("onlineModelId", &O::onlineModelId).or_default(),
      json::field("replaceParams", &O::replaceParams).or_default(),
      settings(&S::dictionaryHints).or_default(), settings(&S::dictionaryCorrections).or_default(),
      json::field("meetingMode", &O::meetingMode).or_default(),
      json::field("ownerIdentity", &O::ownerIdentity).or_default(), settings(&S::profileType).or_default());
}

// Each entry split at its first ":" into phrase and expansion, untrimmed; entries without one
// are dropped.
std::vector<SnippetReplacement> snippets_from_replace_params(const std::vector<std::string>& params);

enum class MeetingMode { Off, On };

struct FileTranscriptionRequest {
  std::filesystem::path path;  // already checked for containment
  std::string model;
  std::string language;
  std::vector<SnippetReplacement> snippets;
  worker_settings::DictationSettings settings{.useCapitalization = true, .usePunctuation = true};
  bool ramble_mode = false;
  std::optional<std::string> english_accent;
  std::optional<std::string> edit_selection;
  LocalCorrections local_corrections = LocalCorrections::Skip;
  MeetingMode meeting = MeetingMode::Off;
};

// The stream profile a model is sent with, whether it is streamed first, and the model of its
// multipart fallback.
StreamProfile stream_profile_for(std::string_view model);
bool streams_first(std::string_view model, MeetingMode meeting);
std::string resolve_file_fallback_model(std::string_view model);

// The whole file, or in meeting mode its first 64 bytes (enough to name its type).
Result<std::vector<std::uint8_t>> read_audio_upload_data(const std::filesystem::path& path,
                                                         MeetingMode meeting);
// Known for WAV only.
std::optional<double> audio_upload_duration(const std::filesystem::path& path,
                                            std::span<const std::uint8_t> audio, MeetingMode meeting);

// Time-out of a streamed upload: 180 s, for "zarn-6" the audio rounded up plus 60, within 180..720.
std::chrono::seconds stream_timeout(std::string_view model, double audio_seconds);

struct StreamedTranscript {
  TranscriptionResult result;
  double audio_seconds = 0;
};

class FileTranscriber {
 public:
  FileTranscriber(net::Transport& http, class WorkerAuth& auth, std::string service_url)
      : http_(http), auth_(auth), service_url_(std::move(service_url)) {}

  Result<TranscriptionResult> transcribe_online(const FileTranscriptionRequest& request,
                                                const central_auth::OwnerContext& owner);

  // The streamed upload alone. With `replay_path` the file is replayed from disk (meeting
  // mode); otherwise `audio` is decoded in memory.
  Result<StreamedTranscript> transcribe_via_realtime_stream(
      const FileTranscriptionRequest& request, std::span<const std::uint8_t> audio,
      const std::optional<std::filesystem::path>& replay_path, const central_auth::OwnerContext& owner);

  const std::string& service_url() const { return service_url_; }

 private:
  Result<TranscriptionResult> multipart_upload(const FileTranscriptionRequest& request,
                                               std::span<const std::uint8_t> audio,
                                               const central_auth::OwnerContext& owner);

  net::Transport& http_;
  WorkerAuth& auth_;
  std::string service_url_;
};

// A streamed request body fed from `channel`, one chunk as it arrives; the body ends when the
// producer closes the channel and fails with the producer's error. `channel` outlives the request.
net::StreamBody channel_body(ChunkChannel& channel);

// Checks a text bound for a request header or form field from the front end (language, model).
Result<void> check_request_texts(std::string_view language, std::string_view model);

}  // namespace zarn::transcription
