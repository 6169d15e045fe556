/*
 * Moves two tracks from their shared buffers to raw files on one background thread, at a fixed
 * interval until a stop message arrives or the last sender goes away. Each pass swaps a buffer out
 * under its lock, appends it to disk without the lock, and only then offers the samples to the
 * track's sink; a failed append puts them back for the next pass. A stop leads to one more pass,
 * after which the thread ends. Whoever joins must have stopped the channel first, or the join
 * waits forever.
 */
#include "meeting_checkpoint/checkpoint_thread.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <system_error>

#include "base/logging/log.hpp"
#include "base/runtime/thread_name.hpp"

namespace zarn::meeting_checkpoint {

namespace stdfs = std::filesystem;
using logging::Level;

// ---- the stop channel ----

CheckpointStopSender::CheckpointStopSender(std::shared_ptr<detail::StopChannelState> state)
    : state_(std::move(state)) {
  // The count is kept under the mutex because the receiver's wait reads it there; an empty sender
  // is not counted.
  if (state_) {
    std::lock_guard guard(state_->mu);
    ++state_->senders;
  }
}

CheckpointStopSender::CheckpointStopSender(const CheckpointStopSender& other)
    : CheckpointStopSender(other.state_) {}

CheckpointStopSender& CheckpointStopSender::operator=(const CheckpointStopSender& other) {
  // The temporary registers itself as a sender before the old state is released, so the count
  // cannot touch zero when both share one channel.
  if (this != &other) *this = CheckpointStopSender(other);
  return *this;
}

CheckpointStopSender& CheckpointStopSender::operator=(CheckpointStopSender&& other) noexcept {
  if (this != &other) {
    release();
    // The moved state brings its place in the count along, so nothing is incremented; the source
    // is left empty and its destructor releases nothing.
    state_ = std::move(other.state_);
  }
  return *this;
}

CheckpointStopSender::~CheckpointStopSender() { release(); }

void CheckpointStopSender::release() {
  if (!state_) return;
  {
    std::lock_guard guard(state_->mu);
    --state_->senders;
  }
  // The last sender to leave must wake the receiver, which would otherwise notice only at its
  // deadline.
  state_->changed.notify_all();
  state_.reset();
}

void CheckpointStopSender::send() const {
  if (!state_) return;
  {
    std::lock_guard guard(state_->mu);
    state_->stopped = true;
  }
  state_->changed.notify_all();
}

StopWait CheckpointStopReceiver::wait_until(std::chrono::steady_clock::time_point deadline) const {
  if (!state_) return StopWait::Stopped;
  std::unique_lock guard(state_->mu);
  // The condition is tested before sleeping and again at the deadline, so a stop sent between two
  // waits is not lost, and it wins over a timeout.
  const bool ended =
      state_->changed.wait_until(guard, deadline, [&] { return state_->stopped || state_->senders == 0; });
  return ended ? StopWait::Stopped : StopWait::TimedOut;
}

std::pair<CheckpointStopSender, CheckpointStopReceiver> checkpoint_stop_channel() {
  auto state = std::make_shared<detail::StopChannelState>();
  return {CheckpointStopSender(state), CheckpointStopReceiver(state)};
}

// ---- the watchdog ----

namespace {

// Unix milliseconds; 0 before 1970.
std::uint64_t unix_ms(runtime::Clock::System::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

}  // namespace

void MicWatchdog::after_pass(const runtime::Clock& clock, bool paused,
                             const std::atomic<std::uint64_t>& mic_last_callback_ms,
                             std::atomic<bool>& mic_stream_error) {
  const auto now = clock.now();
  // The first call always goes on, as no earlier run is recorded; later calls return until enough
  // whole seconds have passed.
  if (last_run_ && std::chrono::floor<std::chrono::seconds>(now - *last_run_) < kWatchdogInterval) return;
  last_run_ = now;
  if (mic_stream_error.load(std::memory_order_acquire)) {
    logging::log(Level::Error, kLogTarget, "[meeting-actor] Mic stream reported an error during session {}",
                 session_id_);
  }
  // An error already flagged is logged even while paused, but silence during a pause is expected
  // and must not raise the flag.
  if (paused) return;
  const std::uint64_t last = mic_last_callback_ms.load(std::memory_order_acquire);
  // Zero means that no callback has been recorded yet, so there is no gap to measure and the time
  // since the start is judged below.
  if (last != 0) {
    const std::uint64_t now_ms = unix_ms(clock.system_now());
    // The system clock can be set back; without this test the unsigned subtraction would wrap to a
    // huge gap and raise a false alarm.
    const std::uint64_t gap = now_ms > last ? now_ms - last : 0;
    if (gap <= kMicSilenceLimitMs) return;
    mic_stream_error.store(true, std::memory_order_release);
    logging::log(Level::Warn, kLogTarget,
                 "[meeting-actor] No mic callback for {}ms in session {} — audio may have stopped", gap,
                 session_id_);
    return;
  }
  const auto since_start = std::chrono::duration_cast<std::chrono::milliseconds>(now - started_).count();
  if (since_start <= static_cast<std::int64_t>(kMicSilenceLimitMs)) return;
  mic_stream_error.store(true, std::memory_order_release);
  logging::log(
      Level::Warn, kLogTarget,
      "[meeting-actor] Mic delivered no callback within {}ms of start in session {} — audio may never "
      "have started",
      since_start, session_id_);
}

// ---- the passes ----

namespace {

void raise_peak(std::atomic<std::uint16_t>& peak, std::span<const std::int16_t> samples) {
  int largest = 0;
  // Widening to int first makes the lowest sample safe: -32768 becomes 32768, which still fits the
  // unsigned 16-bit peak.
  for (const std::int16_t s : samples) largest = std::max(largest, std::abs(static_cast<int>(s)));
  const auto candidate = static_cast<std::uint16_t>(largest);
  auto current = peak.load(std::memory_order_acquire);
  // A failed exchange reloads the current value, so the loop ends once another writer has stored
  // something as large; the peak never goes down here.
  while (candidate > current && !peak.compare_exchange_weak(current, candidate, std::memory_order_acq_rel)) {
  }
}

}  // namespace

Result<void> flush_buffer_to_pcm_file(PcmBuffer& buffer, const stdfs::path& pcm_path,
                                      std::string_view track_name, const SharedSampleSink& sink,
                                      std::atomic<std::uint16_t>* peak, TrackScratch& scratch,
                                      std::atomic<bool>& overflow, fs::Syscalls& sys, FinalPass final_pass) {
  auto& pending = scratch.samples;
  pending.clear();
  // This vector becomes the shared buffer after the swap, so reserving here, before the lock, lets
  // producers append up to that size without allocating.
  if (pending.capacity() < kScratchSamples) pending.reserve(kScratchSamples);
  {
    std::lock_guard guard(buffer.mu);
    std::swap(buffer.samples, pending);
  }
  if (pending.empty()) return {};
  // Samples whose append fails pass through here again on the retry, which is harmless because a
  // maximum does not change when repeated.
  if (peak != nullptr) raise_peak(*peak, pending);

  // The last pass and an unpaid earlier sync both force a data sync; otherwise the track's own
  // flush schedule chooses.
  const auto sync = final_pass == FinalPass::Yes || scratch.flush_owed ? meeting_storage::PcmSync::Data
                                                                       : scratch.flush.next();
  auto appended = meeting_storage::append_pcm_samples(pcm_path, pending, sys, sync);
  if (!appended) {
    // The debt outlives this call, so the next append for this track syncs as well, until one
    // succeeds.
    if (sync == meeting_storage::PcmSync::Data) scratch.flush_owed = true;
    // Room for what arrives during the merge, made before the lock so the merge never reallocates.
    pending.reserve(pending.size() + kScratchSamples);
    {
      std::lock_guard guard(buffer.mu);
      auto& arrived = buffer.samples;
      // The unsaved samples are older and keep their place; new arrivals get what is left under
      // the cap. With 2,879,000 unsaved and 4,800 arrived, 1,000 are kept and 3,800 are owed as
      // silence.
      const std::size_t room =
          kMaxBufferedSamples > pending.size() ? kMaxBufferedSamples - pending.size() : 0;
      const std::size_t kept = std::min(room, arrived.size());
      if (kept < arrived.size()) {
        overflow.store(true, std::memory_order_release);
        // The dropped newest samples come back as silence, so the track keeps its length.
        buffer.owed_silence += arrived.size() - kept;
      }
      pending.insert(pending.end(), arrived.begin(), arrived.begin() + static_cast<std::ptrdiff_t>(kept));
      std::swap(buffer.samples, pending);
    }
    // After the swap this holds the arrivals already merged; clearing drops the duplicates but
    // keeps the storage for the next pass.
    pending.clear();
    return std::unexpected(fmt::format("Failed to append {} checkpoint samples to {}: {}", track_name,
                                       pcm_path.string(), appended.error()));
  }
  if (sync == meeting_storage::PcmSync::Data) scratch.flush_owed = false;
  // Queued only after the write succeeded, so a retried batch is not sent twice. The sink gets a
  // copy because the scratch storage is reused.
  if (sink) sink->try_queue_meeting_samples(std::vector<std::int16_t>(pending), track_name);
  pending.clear();
  return {};
}

void checkpoint_flush_once(const meeting_storage::MeetingRecoverySession& session, PcmBuffer& mic_buffer,
                           PcmBuffer& system_buffer, std::atomic<std::uint16_t>& system_peak,
                           const SharedSampleSink& mic_sink, const SharedSampleSink& system_sink,
                           TrackScratch& mic_scratch, TrackScratch& system_scratch,
                           std::atomic<bool>& mic_stream_error, std::atomic<bool>& system_capture_error,
                           fs::Syscalls& sys, FinalPass final_pass) {
  // A failure is logged and not returned, so the system track is still written in the same pass.
  // The stream error flag doubles as this buffer's overflow flag.
  if (auto r = flush_buffer_to_pcm_file(mic_buffer, session.mic_pcm_path, "mic", mic_sink, nullptr,
                                        mic_scratch, mic_stream_error, sys, final_pass);
      !r) {
    logging::log(Level::Error, kLogTarget,
                 "[meeting-actor] Failed to flush mic checkpoint samples (session={}): {}",
                 session.session_id, r.error());
  }
  if (auto r = flush_buffer_to_pcm_file(system_buffer, session.system_pcm_path, "system", system_sink,
                                        &system_peak, system_scratch, system_capture_error, sys, final_pass);
      !r) {
    logging::log(Level::Error, kLogTarget,
                 "[meeting-actor] Failed to flush system checkpoint samples (session={}): {}",
                 session.session_id, r.error());
  }
}

// ---- the thread ----

namespace {

// The thread's own share of what it works on, which keeps the buffers, flags and sinks alive for
// as long as it runs.
struct Handed {
  SharedPcm mic_buffer;
  SharedPcm system_buffer;
  meeting_storage::MeetingRecoverySession session;
  CheckpointStopReceiver stop;
  SharedMillis mic_last_callback_ms;
  SharedFlag mic_stream_error;
  SharedFlag system_capture_error;
  SharedFlag paused;
  SharedPeak system_peak;
  SharedSampleSink mic_sink;
  SharedSampleSink system_sink;
};

void run_checkpoint_thread(const Handed& h, CheckpointServices services) {
  MicWatchdog watchdog(h.session.session_id, services.clock.now());
  // The scratches live across passes because they carry each track's storage, flush schedule and
  // owed sync.
  TrackScratch mic_scratch(services.clock);
  TrackScratch system_scratch(services.clock);
  // The passes keep a fixed rate on the machine's clock: a late wake-up does not push the later
  // ones back, so no more than one interval of audio is ever only in memory.
  auto deadline = std::chrono::steady_clock::now() + kCheckpointInterval;
  for (;;) {
    const StopWait wait = h.stop.wait_until(deadline);
    deadline += kCheckpointInterval;
    // After a delay longer than a whole interval the schedule restarts from now, instead of
    // running several passes back to back to catch up.
    if (const auto now = std::chrono::steady_clock::now(); deadline < now)
      deadline = now + kCheckpointInterval;
    // A pause does not skip the flush, since audio captured before it may still be waiting; it
    // only quiets the watchdog.
    const bool paused = h.paused->load(std::memory_order_acquire);
    const auto final_pass = wait == StopWait::Stopped ? FinalPass::Yes : FinalPass::No;
    checkpoint_flush_once(h.session, *h.mic_buffer, *h.system_buffer, *h.system_peak, h.mic_sink,
                          h.system_sink, mic_scratch, system_scratch, *h.mic_stream_error,
                          *h.system_capture_error, services.sys, final_pass);
    // The stop is acted on only after the flush, so what the buffers held at that moment gets its
    // write attempt.
    if (final_pass == FinalPass::Yes) return;
    watchdog.after_pass(services.clock, paused, *h.mic_last_callback_ms, *h.mic_stream_error);
  }
}

}  // namespace

CheckpointJoinHandle& CheckpointJoinHandle::operator=(CheckpointJoinHandle&& other) noexcept {
  if (this != &other) {
    // Assigning over a running std::thread would terminate the process, so the old thread is
    // waited for first; its channel must be stopped by then.
    if (thread_.joinable()) thread_.join();
    thread_ = std::move(other.thread_);
    failure_ = std::move(other.failure_);
  }
  return *this;
}

CheckpointJoinHandle::~CheckpointJoinHandle() {
  // This blocks until the thread ends, so a sender that outlives the handle without sending a stop
  // would hang it.
  if (thread_.joinable()) thread_.join();
}

Result<void> CheckpointJoinHandle::join() {
  // Also the answer to a second join, because the first leaves the thread no longer joinable.
  if (!thread_.joinable()) return std::unexpected(std::string("meeting checkpoint thread is not running"));
  thread_.join();
  // The thread's end happens before the join returns, so its failure text can be read without a
  // lock.
  if (failure_ && *failure_) return std::unexpected("meeting checkpoint thread failed: " + **failure_);
  return {};
}

Result<CheckpointJoinHandle> spawn_checkpoint_thread(
    SharedPcm mic_buffer, SharedPcm system_buffer, meeting_storage::MeetingRecoverySession session,
    CheckpointStopReceiver stop, SharedMillis mic_last_callback_ms, SharedFlag mic_stream_error,
    SharedFlag system_capture_error, SharedFlag paused, SharedPeak system_peak, SharedSampleSink mic_sink,
    SharedSampleSink system_sink, CheckpointServices services) {
  CheckpointJoinHandle handle;
  // The text lives on the heap, shared with the thread, so the handle can be moved while the
  // thread may still write to it.
  handle.failure_ = std::make_shared<std::optional<std::string>>();
  auto name = fmt::format("meeting-checkpoint-{}", session.session_id);
  Handed handed{std::move(mic_buffer),
                std::move(system_buffer),
                std::move(session),
                std::move(stop),
                std::move(mic_last_callback_ms),
                std::move(mic_stream_error),
                std::move(system_capture_error),
                std::move(paused),
                std::move(system_peak),
                std::move(mic_sink),
                std::move(system_sink)};
  try {
    handle.thread_ = std::thread([h = std::move(handed), services, failure = handle.failure_,
                                  name = std::move(name)]() mutable {
      runtime::set_current_thread_name(name);
      // An exception leaving a thread's function would terminate the process; caught here, its
      // text is kept for the join to report.
      try {
        run_checkpoint_thread(h, services);
      } catch (const std::exception& e) {
        logging::log(Level::Error, kLogTarget, "[meeting-actor] Checkpoint thread of session {} failed: {}",
                     h.session.session_id, e.what());
        *failure = e.what();
      }
      // Leaving drops this thread's share of every value, the two sinks included.
    });
  } catch (const std::system_error& e) {
    return std::unexpected(fmt::format("failed to spawn meeting checkpoint thread: {}", e.what()));
  }
  return handle;
}

}  // namespace zarn::meeting_checkpoint
