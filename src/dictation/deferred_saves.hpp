#pragma once

// Take files still being encoded after the stop replied (the realtime road): each has an
// identifier "audio-save-{unix ms}-{n}" that the front end can wait on. A finished save is
// announced by "recording-audio-saved".

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>

#include "base/json/value.hpp"
#include "base/result/result.hpp"

namespace zarn::dictation {

using EncodedTake = std::shared_future<Result<std::string>>;

class DeferredAudioSaves {
 public:
  using Announce = std::function<void(const std::string& save_id, const Result<std::string>& outcome)>;
  explicit DeferredAudioSaves(Announce announce = {}) : announce_(std::move(announce)) {}
  ~DeferredAudioSaves();

  // Registers the encoding and returns its identifier; the announcement follows once it ends.
  std::string register_save(EncodedTake encoding);
  // The saved file's path; "Unknown deferred recording audio save" for an identifier never
  // registered or already collected; the encoding's own error otherwise. Waits at most `limit`.
  Result<std::string> wait(const std::string& save_id, std::chrono::milliseconds limit);

 private:
  std::mutex mu_;
  std::map<std::string, EncodedTake> pending_;
  std::uint64_t counter_ = 0;
  Announce announce_;
  std::vector<std::thread> announcers_;
};

}  // namespace zarn::dictation
