#pragma once

// The bodies of the file-transcription and meeting-summary commands. Blocking: the registry
// runs them on the blocking pool.

#include <functional>
#include <string>

#include "base/net/transport.hpp"
#include "base/result/result.hpp"
#include "transcription/file_transcription.hpp"
#include "transcription/records.hpp"

namespace zarn::auth_storage {
class TokenStore;
}
namespace zarn::transfers {
class Folders;
}

namespace zarn::transcription {

// The user's saved model, or the error of loading the settings.
using SavedModel = std::function<Result<std::string>()>;

class TranscriptionCommands {
 public:
  TranscriptionCommands(net::Transport& http, WorkerAuth& auth, auth_storage::TokenStore& accounts,
                        transfers::Folders& folders, std::string service_url, SavedModel saved_model)
      : http_(http),
        auth_(auth),
        accounts_(accounts),
        folders_(folders),
        transcriber_(http, auth, service_url),
        service_url_(std::move(service_url)),
        saved_model_(std::move(saved_model)) {}

  Result<TranscriptionResult> transcribe_audio_file(const TranscribeFileOptions& options);
  Result<TranscriptionResult> transcribe_audio_file_realtime(const TranscribeFileOptions& options);
  Result<MeetingSummaryResult> generate_meeting_summary(const GenerateMeetingSummaryOptions& options);

 private:
  struct Prepared;
  Result<Prepared> prepare(const TranscribeFileOptions& options);

  net::Transport& http_;
  WorkerAuth& auth_;
  auth_storage::TokenStore& accounts_;
  transfers::Folders& folders_;
  FileTranscriber transcriber_;
  std::string service_url_;
  SavedModel saved_model_;
};

}  // namespace zarn::transcription
