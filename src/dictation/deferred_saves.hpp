#pragma once

// Take files still being encoded after the stop replied (the realtime road). Each save has an
// identifier "audio-save-{unix ms}-{n}"; once the encoding ends its outcome is kept in the table,
// where `wait_for_deferred_recording_audio` finds it, and announced as "recording-audio-saved".
// The first wait that reads the outcome (or times out) removes the entry; otherwise it goes ten
// minutes after the save ended. The file itself is never deleted here.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json/event.hpp"
#include "base/result/result.hpp"
#include "base/runtime/clock.hpp"
#include "dictation/task_threads.hpp"

namespace zarn::dictation {

// The encoding of a take: the written file's path or why it was not written. A broken promise
// or a stored exception is an encoding that ended abnormally.
using EncodedTake = std::shared_future<Result<std::string>>;

inline constexpr std::chrono::milliseconds kDeferredSaveLinger{600'000};

// "recording-audio-saved", to every window, as a deferred save ends. Exactly one of `audioPath`
// and `error` is present.
struct DeferredAudioSaveEvent {
  std::string audioSaveId;
  std::optional<std::string> audioPath;
  std::optional<std::string> error;
  friend bool operator==(const DeferredAudioSaveEvent&, const DeferredAudioSaveEvent&) = default;
};

constexpr auto describe(json::Tag<DeferredAudioSaveEvent>) {
  return json::record<DeferredAudioSaveEvent>(
      "DeferredAudioSaveEvent", json::field("audioSaveId", &DeferredAudioSaveEvent::audioSaveId),
      json::field("audioPath", &DeferredAudioSaveEvent::audioPath),
      json::field("error", &DeferredAudioSaveEvent::error));
}
constexpr auto describe_event(json::Tag<DeferredAudioSaveEvent>) {
  return json::event<DeferredAudioSaveEvent>("recording-audio-saved")
      .doc("A take's deferred audio save ended: the file's path or why it was not written.");
}

class DeferredAudioSaves {
 public:
  using Announce = std::function<void(const DeferredAudioSaveEvent&)>;
  // `linger` is both how long an unread outcome is kept and how long a wait waits. `clock` dates
  // the ends of saves and their lingering; a wait's own bound is real time.
  explicit DeferredAudioSaves(Announce announce = {}, std::chrono::milliseconds linger = kDeferredSaveLinger,
                              const runtime::Clock& clock = runtime::system_clock())
      : announce_(std::move(announce)), linger_(linger), clock_(clock) {}
  // Waits for the saves still running; each ends with its encoding.
  ~DeferredAudioSaves();
  DeferredAudioSaves(const DeferredAudioSaves&) = delete;
  DeferredAudioSaves& operator=(const DeferredAudioSaves&) = delete;

  // Registers the encoding and returns its identifier at once.
  std::string register_save(EncodedTake encoding);
  // The saved file's path, waiting for the encoding when it still runs.
  Result<std::string> wait(const std::string& save_id);

 private:
  using Steady = runtime::Clock::Steady;
  struct Slot {
    std::mutex mu;
    std::condition_variable changed;
    std::optional<DeferredAudioSaveEvent> outcome;
    bool writer_gone = false;
  };
  struct Entry {
    std::shared_ptr<Slot> slot;
    std::optional<Steady::time_point> ended_at;
  };
  void save(std::string id, EncodedTake encoding, std::shared_ptr<Slot> slot);
  // Drops the entries whose outcome has lingered long enough; under `mu_`.
  void expire(Steady::time_point now);
  void remove(const std::string& id);

  Announce announce_;
  const std::chrono::milliseconds linger_;
  const runtime::Clock& clock_;
  std::mutex mu_;
  std::map<std::string, Entry> entries_;
  std::uint64_t counter_ = 0;
  TaskThreads savers_;
};

}  // namespace zarn::dictation
