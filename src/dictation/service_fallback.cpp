/*
 * Sends a finished take's audio file through the transcription client as a single online request
 * and reduces the answer to what the dictation side needs. The take's configuration is only read
 * and copied from, so it can serve again after a failure.
 */
#include "dictation/service_fallback.hpp"

namespace zarn::dictation {

Result<FileTranscript> ServiceFileTranscriber::transcribe(const std::filesystem::path& audio,
                                                          const std::string& model,
                                                          const RecordingConfig& config) {
  const auto& start = config.start;
  transcription::FileTranscriptionRequest request;
  request.path = audio;
  request.model = model;
  request.language = start.language;
  request.snippets = config.snippets;
  request.settings = start.settings;
  request.ramble_mode = start.mode == worker_settings::TranscriptionMode::Ramble;
  request.english_accent = start.english_accent;
  request.edit_selection = start.edit_selection;
  // The take's corrections reached the service in its settings when it captures context.
  request.local_corrections =
      config.capture_context ? transcription::LocalCorrections::Skip : transcription::LocalCorrections::Apply;
  request.meeting = transcription::MeetingMode::Off;
  // A failure returns here with the client's own error, before any transcript is built.
  auto result = TRY(client_.transcribe_online(request, central_auth::OwnerContext::unbound()));
  FileTranscript out;
  out.text = std::move(result.text);
  out.duration_ms = result.duration;
  // The edit instruction is optional extra data: missing metadata, metadata that is not an object,
  // or a value that is not a string leaves the field at its default, and the text is still
  // returned.
  if (result.metadata && result.metadata->is_object())
    if (const json::Value* edit = result.metadata->find("editInstruction"); edit && edit->is_string())
      out.edit_instruction = edit->as_string();
  return out;
}

}  // namespace zarn::dictation
