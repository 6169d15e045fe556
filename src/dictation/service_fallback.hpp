#pragma once

// The file fallback of a take through the transcription client: the take's file, its settings
// and its vocabulary as one file-transcription request.

#include "dictation/recording_actor.hpp"
#include "transcription/file_transcription.hpp"

namespace zarn::dictation {

class ServiceFileTranscriber final : public FileTranscriber {
 public:
  explicit ServiceFileTranscriber(transcription::FileTranscriber& client) : client_(client) {}
  Result<FileTranscript> transcribe(const std::filesystem::path& audio, const std::string& model,
                                    const RecordingConfig& config) override;

 private:
  transcription::FileTranscriber& client_;
};

}  // namespace zarn::dictation
