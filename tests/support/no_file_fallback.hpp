#pragma once

// A file transcriber for runs whose takes all stream to the worker: a file fallback there is a
// fault of the run, so it answers with an error.

#include <filesystem>
#include <string>

#include "dictation/recording_actor.hpp"

namespace zarn::testing {

class NoFileFallback final : public dictation::FileTranscriber {
 public:
  Result<dictation::FileTranscript> transcribe(const std::filesystem::path&, const std::string&,
                                               const dictation::RecordingConfig&) override {
    return std::unexpected(std::string("no file fallback in this run"));
  }
};

}  // namespace zarn::testing
