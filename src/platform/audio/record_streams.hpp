#pragma once

// The sound server's record streams of every client, with the process that owns each: the
// question "who else is capturing audio input". Streams on the monitor of an output (what the
// computer plays) and paused streams capture no input and are left out.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/audio_system.hpp"

namespace zarn::audio {

struct RecordStreamInfo {
  std::uint32_t index = 0;
  std::int32_t pid = 0;        // 0 when the client did not say
  std::string process_binary;  // the client's executable name, as it reported it
  std::string application_name;
  std::string application_id;  // a reverse-domain id when the client gave one
  friend bool operator==(const RecordStreamInfo&, const RecordStreamInfo&) = default;
};

class RecordStreams {
 public:
  virtual ~RecordStreams() = default;
  // The running input record streams. Fails with the step that failed as the error's text and
  // the server's code as its status.
  virtual AudioResult<std::vector<RecordStreamInfo>> record_streams() = 0;
  // Whether the list may differ from the one `record_streams` last answered. Never blocks; true
  // when the source cannot tell (no server watched, no listing yet).
  virtual bool changed_since_listing() { return true; }
};

// Through libpulse on a connection of its own, driven on the caller's thread, each listing bounded
// by `timeout`. Made again on the next call after the server went away. The connection subscribes
// to the server's record stream events, so a caller can ask whether anything changed without a
// listing.
class PulseRecordStreams final : public RecordStreams {
 public:
  explicit PulseRecordStreams(std::optional<std::string> server = std::nullopt,
                              std::chrono::milliseconds timeout = std::chrono::milliseconds(1500));
  ~PulseRecordStreams() override;
  PulseRecordStreams(const PulseRecordStreams&) = delete;
  PulseRecordStreams& operator=(const PulseRecordStreams&) = delete;

  // One caller at a time.
  AudioResult<std::vector<RecordStreamInfo>> record_streams() override;
  // Reads the events the server sent since, without waiting for any.
  bool changed_since_listing() override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Streams a test sets, or a listing a test makes fail; each of both is a change, as a watched
// server would report it, unless the test makes the streams unwatched.
class SimulatedRecordStreams final : public RecordStreams {
 public:
  void set(std::vector<RecordStreamInfo> streams) {
    std::lock_guard lock(mu_);
    streams_ = std::move(streams);
    error_.reset();
    changed_ = true;
  }
  void fail(AudioError error) {
    std::lock_guard lock(mu_);
    error_ = std::move(error);
    changed_ = true;
  }
  // Unwatched: every question says the list may have changed.
  void set_watched(bool watched) {
    std::lock_guard lock(mu_);
    watched_ = watched;
  }
  AudioResult<std::vector<RecordStreamInfo>> record_streams() override {
    std::lock_guard lock(mu_);
    ++reads_;
    changed_ = false;
    if (error_) return std::unexpected(*error_);
    return streams_;
  }
  bool changed_since_listing() override {
    std::lock_guard lock(mu_);
    return changed_ || !watched_;
  }
  // How often the list was asked for.
  std::size_t reads() {
    std::lock_guard lock(mu_);
    return reads_;
  }

 private:
  std::mutex mu_;
  std::size_t reads_ = 0;
  bool changed_ = true;
  bool watched_ = true;
  std::vector<RecordStreamInfo> streams_;
  std::optional<AudioError> error_;
};

}  // namespace zarn::audio
