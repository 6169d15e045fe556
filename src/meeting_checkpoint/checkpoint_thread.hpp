#pragma once

// The checkpoint thread of one meeting recording, "meeting-checkpoint-<session id>": every 250 ms
// it takes each track's pending samples out of the buffer the capture callbacks fill (the lock
// held only for the exchange of two lists), appends them to the recovery session's "mic.pcm" and
// "system.pcm", and hands them to the track's realtime upload. A failing append keeps the samples
// in the buffer, in capture order, for the next pass; past 2,880,000 held samples the newest are
// owed back as silence and the track's error flag is set. It also keeps the system track's peak
// and watches the microphone for missing callbacks. A stop message (or the loss of every sender)
// ends it after one last pass; the capture session's stop then joins it and drains what is left.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/fs/syscalls.hpp"
#include "base/result/result.hpp"
#include "base/runtime/clock.hpp"
#include "meeting_checkpoint/bounded_pcm.hpp"
#include "meeting_storage/files.hpp"
#include "meeting_storage/storage.hpp"

namespace zarn::meeting_checkpoint {

inline constexpr std::string_view kLogTarget = "zarn_lib::meeting_checkpoint";
inline constexpr auto kCheckpointInterval = std::chrono::milliseconds(250);
inline constexpr auto kWatchdogInterval = std::chrono::seconds(10);
// Longer than this without a microphone callback means the microphone has stopped.
inline constexpr std::uint64_t kMicSilenceLimitMs = 5000;
// One second at 48 kHz: the room of each scratch list, so the callbacks rarely grow a buffer.
inline constexpr std::size_t kScratchSamples = 48'000;

// The sending side of one track's realtime queue. Never blocks: a full or closed queue drops and
// counts the list on its side. Shared by the capture session and the checkpoint thread; the queue
// closes once both have let go of it.
class MeetingSampleSink {
 public:
  virtual ~MeetingSampleSink() = default;
  virtual void try_queue_meeting_samples(std::vector<std::int16_t> samples, std::string_view track_name) = 0;
};
using SharedSampleSink = std::shared_ptr<MeetingSampleSink>;

using SharedFlag = std::shared_ptr<std::atomic<bool>>;
using SharedMillis = std::shared_ptr<std::atomic<std::uint64_t>>;
using SharedPeak = std::shared_ptr<std::atomic<std::uint16_t>>;

namespace detail {
struct StopChannelState {
  std::mutex mu;
  std::condition_variable changed;
  std::size_t senders = 0;
  bool stopped = false;
};
}  // namespace detail

// One end of the checkpoint stop channel. Copies are further senders; the receiver sees the
// channel end once a message was sent or the last sender is gone.
class CheckpointStopSender {
 public:
  CheckpointStopSender() = default;
  explicit CheckpointStopSender(std::shared_ptr<detail::StopChannelState> state);
  CheckpointStopSender(const CheckpointStopSender& other);
  CheckpointStopSender& operator=(const CheckpointStopSender& other);
  CheckpointStopSender(CheckpointStopSender&& other) noexcept = default;
  CheckpointStopSender& operator=(CheckpointStopSender&& other) noexcept;
  ~CheckpointStopSender();

  void send() const;

 private:
  void release();
  std::shared_ptr<detail::StopChannelState> state_;
};

enum class StopWait { TimedOut, Stopped };

class CheckpointStopReceiver {
 public:
  CheckpointStopReceiver() = default;
  explicit CheckpointStopReceiver(std::shared_ptr<detail::StopChannelState> state)
      : state_(std::move(state)) {}
  // Stopped when a message has come or no sender is left (at once if so already).
  StopWait wait_until(std::chrono::steady_clock::time_point deadline) const;

 private:
  std::shared_ptr<detail::StopChannelState> state_;
};

std::pair<CheckpointStopSender, CheckpointStopReceiver> checkpoint_stop_channel();

// A track's scratch list, exchanged with its buffer at every pass, and when its appends next
// flush their data to the device.
struct TrackScratch {
  explicit TrackScratch(const runtime::Clock& clock) : flush(clock) { samples.reserve(kScratchSamples); }
  std::vector<std::int16_t> samples;
  meeting_storage::PcmFlushSchedule flush;
  // A flushing append failed: the next one flushes whatever the schedule says.
  bool flush_owed = false;
};

// What the thread works with besides the shared values. Both must outlive the join.
struct CheckpointServices {
  const runtime::Clock& clock;
  fs::Syscalls& sys;
};

// The microphone watchdog: at most once per 10 s, after a pass that ended with the wait's time-out.
class MicWatchdog {
 public:
  MicWatchdog(std::string session_id, runtime::Clock::Steady::time_point thread_started)
      : session_id_(std::move(session_id)), started_(thread_started) {}

  // `paused` as read before the pass.
  void after_pass(const runtime::Clock& clock, bool paused,
                  const std::atomic<std::uint64_t>& mic_last_callback_ms,
                  std::atomic<bool>& mic_stream_error);

 private:
  std::string session_id_;
  runtime::Clock::Steady::time_point started_;
  std::optional<runtime::Clock::Steady::time_point> last_run_;
};

// The last pass before the thread ends flushes the files' data to the device; the others do so at
// most every 5 s (meeting_storage::PcmFlushSchedule).
enum class FinalPass { No, Yes };

// Moves one track's pending samples to its PCM file and then, when it has one, to its realtime
// queue, raising `peak` when given. On a failed append the samples go back into the buffer ahead
// of those that came since; `overflow` is set when the buffer's cap then drops some.
[[nodiscard]] Result<void> flush_buffer_to_pcm_file(PcmBuffer& buffer, const std::filesystem::path& pcm_path,
                                                    std::string_view track_name, const SharedSampleSink& sink,
                                                    std::atomic<std::uint16_t>* peak, TrackScratch& scratch,
                                                    std::atomic<bool>& overflow, fs::Syscalls& sys,
                                                    FinalPass final_pass);

// One pass over both tracks, the microphone first; a failure is logged and the other track is
// flushed regardless. The final pass flushes both files' data to the device.
void checkpoint_flush_once(const meeting_storage::MeetingRecoverySession& session, PcmBuffer& mic_buffer,
                           PcmBuffer& system_buffer, std::atomic<std::uint16_t>& system_peak,
                           const SharedSampleSink& mic_sink, const SharedSampleSink& system_sink,
                           TrackScratch& mic_scratch, TrackScratch& system_scratch,
                           std::atomic<bool>& mic_stream_error, std::atomic<bool>& system_capture_error,
                           fs::Syscalls& sys, FinalPass final_pass = FinalPass::No);

// The running thread. `join` waits for it; call it after sending the stop (the thread ends within
// one pass of it). Destroying a handle that was not joined joins it.
class CheckpointJoinHandle {
 public:
  CheckpointJoinHandle() = default;
  CheckpointJoinHandle(CheckpointJoinHandle&&) noexcept = default;
  CheckpointJoinHandle& operator=(CheckpointJoinHandle&& other) noexcept;
  ~CheckpointJoinHandle();

  bool joinable() const { return thread_.joinable(); }
  // An error when the thread ended by a failure it could not log and carry on from.
  [[nodiscard]] Result<void> join();

 private:
  friend Result<CheckpointJoinHandle> spawn_checkpoint_thread(
      SharedPcm, SharedPcm, meeting_storage::MeetingRecoverySession, CheckpointStopReceiver, SharedMillis,
      SharedFlag, SharedFlag, SharedFlag, SharedPeak, SharedSampleSink, SharedSampleSink, CheckpointServices);
  std::thread thread_;
  std::shared_ptr<std::optional<std::string>> failure_;
};

// Starts the thread: "failed to spawn meeting checkpoint thread: {}" when the system refuses.
[[nodiscard]] Result<CheckpointJoinHandle> spawn_checkpoint_thread(
    SharedPcm mic_buffer, SharedPcm system_buffer, meeting_storage::MeetingRecoverySession session,
    CheckpointStopReceiver stop, SharedMillis mic_last_callback_ms, SharedFlag mic_stream_error,
    SharedFlag system_capture_error, SharedFlag paused, SharedPeak system_peak, SharedSampleSink mic_sink,
    SharedSampleSink system_sink, CheckpointServices services);

}  // namespace zarn::meeting_checkpoint
