/*
 * Fakes that let a test choose how each upload and the checkpoint thread end, then read back what
 * happened to them. The spawners are set up first; each successful spawn puts a shared record in
 * `tracks` or `threads` and gives the session objects that write to the same record, so it can
 * still be read after the session has destroyed them. On the upload side, samples and close go
 * through the sink and the wait goes through the task. On the checkpoint side, a real thread
 * sleeps until `send_stop`, and `join` then hands back the scripted leftovers.
 */
#pragma once

// Scripted stand-ins for the checkpoint thread and the realtime uploads, recording what the
// capture session did with them.

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "meeting_capture/neighbours.hpp"
#include "meeting_storage/files.hpp"

namespace zarn::meeting_capture::testing {

// How a fake upload ends.
enum class Answer { Transcript, Error, Throw, Never };

// One track's upload as the session drove it.
struct TrackRecord {
  MeetingTrackUpload upload;
  Answer answer = Answer::Transcript;
  // Guards the two sample counts and the two closed flags; the atomics below are read and written
  // without it.
  std::mutex mu;
  std::size_t samples = 0;       // pushed while open
  std::size_t late_samples = 0;  // pushed after close
  bool closed = false;
  // Taken on entry to `outcome()`, so a test can tell whether the session closed the sink before
  // it began to wait for the transcript.
  bool closed_before_await = false;
  std::atomic<bool> awaited{false};
  std::atomic<bool> aborted{false};
};

class FakeSink final : public MeetingStreamSink {
 public:
  explicit FakeSink(std::shared_ptr<TrackRecord> record) : record_(std::move(record)) {}
  void try_queue_meeting_samples(Samples samples, std::string_view) override {
    // The count and the closed flag share one lock, so a batch racing with `close()` lands wholly
    // in `samples` or wholly in `late_samples`.
    std::lock_guard lock(record_->mu);
    (record_->closed ? record_->late_samples : record_->samples) += samples.size();
  }
  void close() override {
    std::lock_guard lock(record_->mu);
    record_->closed = true;
  }

 private:
  std::shared_ptr<TrackRecord> record_;
};

class FakeTask final : public MeetingRealtimeTask {
 public:
  FakeTask(std::shared_ptr<TrackRecord> record, std::function<void()> on_await)
      : record_(std::move(record)), on_await_(std::move(on_await)) {}
  boost::asio::awaitable<Result<meeting_types::TranscriptionResultJson>> outcome() override {
    {
      std::lock_guard lock(record_->mu);
      record_->closed_before_await = record_->closed;
    }
    // The lock is already released here, so the hook may push samples or close the sink without
    // deadlocking on `mu`. The exchange lets only the first wait on this track run it.
    if (!record_->awaited.exchange(true) && on_await_) on_await_();
    switch (record_->answer) {
      case Answer::Transcript: {
        auto transcript = json::Value::object();
        transcript.push("text", json::Value("said on " + record_->upload.label));
        co_return transcript;
      }
      case Answer::Error:
        co_return std::unexpected("Realtime meeting transcription API error 502 Bad Gateway: upstream");
      case Answer::Throw:
        throw std::runtime_error("upload task panicked");
      case Answer::Never:
        break;
    }
    // `Never` parks the coroutine on a day-long timer instead of blocking, so the executor keeps
    // running and the session's own timeout or abort can be exercised.
    boost::asio::steady_timer never(co_await boost::asio::this_coro::executor, std::chrono::hours(24));
    co_await never.async_wait(boost::asio::use_awaitable);
    co_return std::unexpected("never");
  }
  void abort() override { record_->aborted = true; }

 private:
  std::shared_ptr<TrackRecord> record_;
  std::function<void()> on_await_;
};

class FakeUploads final : public MeetingRealtimeUploads {
 public:
  Answer mic_answer = Answer::Transcript;
  Answer system_answer = Answer::Transcript;
  // Called once, when the stop first waits for a transcript.
  std::function<void()> on_first_await;

  MeetingRealtimeTrackSession spawn_meeting_realtime_upload_task(boost::asio::any_io_executor,
                                                                 MeetingTrackUpload upload) override {
    auto record = std::make_shared<TrackRecord>();
    // The label has to be compared before the next line moves `upload` away. Any label other than
    // "meeting-mic" gets the system answer.
    record->answer = upload.label == "meeting-mic" ? mic_answer : system_answer;
    record->upload = std::move(upload);
    tracks.push_back(record);
    // The task's callback holds a plain `this`, so the `FakeUploads` must outlive the tasks it
    // spawned. `first_await_done_` is shared by the tracks: with mic and system both awaited, the
    // hook runs for whichever comes first.
    return {std::make_shared<FakeSink>(record), std::make_unique<FakeTask>(record, [this] {
              if (!first_await_done_.exchange(true) && on_first_await) on_first_await();
            })};
  }
  std::vector<std::shared_ptr<TrackRecord>> tracks;

 private:
  std::atomic<bool> first_await_done_{false};
};

struct CheckpointRecord {
  std::atomic<bool> stop_sent{false};
  std::atomic<bool> joined{false};
  std::atomic<bool> running{false};
};

// A thread that does nothing until the stop message; with `flush_on_stop` its last pass moves
// both buffers to their PCM files and queues them, as the real thread's last pass does.
class FakeCheckpoint final : public CheckpointThread {
 public:
  FakeCheckpoint(CheckpointInputs inputs, std::shared_ptr<CheckpointRecord> record, bool flush_on_stop,
                 std::chrono::milliseconds last_pass_takes, Result<CheckpointLeftovers> leftovers)
      : record_(std::move(record)), leftovers_(std::move(leftovers)) {
    record_->running = true;
    thread_ = std::thread([this, inputs = std::move(inputs), flush_on_stop, last_pass_takes]() mutable {
      std::unique_lock lock(mu_);
      // The predicate covers a stop sent before the thread got here: `stop_` is already true and
      // the wait returns at once. `mu_` stays held through the last pass.
      wake_.wait(lock, [&] { return stop_; });
      std::this_thread::sleep_for(last_pass_takes);
      if (flush_on_stop) {
        for (auto [buffer, path, sink] :
             {std::tuple{inputs.mic_buffer, inputs.recovery.mic_pcm_path, inputs.mic_sink},
              std::tuple{inputs.system_buffer, inputs.recovery.system_pcm_path, inputs.system_sink}}) {
          auto pending = buffer->take();
          if (pending.empty()) continue;
          // The sink hears only of samples that reached the file; after a failed append the batch
          // is not queued.
          if (meeting_storage::append_pcm_samples(path, pending, fs::system_calls()))
            sink->try_queue_meeting_samples(std::move(pending), "checkpoint");
        }
      }
      // Cleared after the flush, so `running` still reads true while the last pass is under way.
      record_->running = false;
    });
  }
  // Sends the stop itself, since joining a thread still waiting for it would hang. A destroyed
  // fake therefore shows `stop_sent` in any case, while `joined` is set only by an explicit
  // `join()`.
  ~FakeCheckpoint() override {
    send_stop();
    if (thread_.joinable()) thread_.join();
  }
  void send_stop() override {
    record_->stop_sent = true;
    std::lock_guard lock(mu_);
    stop_ = true;
    wake_.notify_all();
  }
  Result<CheckpointLeftovers> join() override {
    // Sends no stop of its own: without an earlier `send_stop()` this blocks. A repeated call
    // skips the thread and returns the same leftovers.
    if (thread_.joinable()) thread_.join();
    record_->joined = true;
    return leftovers_;
  }

 private:
  std::shared_ptr<CheckpointRecord> record_;
  Result<CheckpointLeftovers> leftovers_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

class FakeCheckpoints final : public CheckpointSpawner {
 public:
  std::optional<std::string> spawn_error;
  bool flush_on_stop = false;
  // How long the last pass runs after the stop message (a loaded machine's slow disk).
  std::chrono::milliseconds last_pass_takes{0};
  Result<CheckpointLeftovers> leftovers = CheckpointLeftovers{};

  Result<std::unique_ptr<CheckpointThread>> spawn_checkpoint_thread(CheckpointInputs inputs) override {
    // A scripted failure returns before a record is made, so `threads` counts only the spawns that
    // succeeded.
    if (spawn_error) return std::unexpected(*spawn_error);
    auto record = std::make_shared<CheckpointRecord>();
    threads.push_back(record);
    return std::make_unique<FakeCheckpoint>(std::move(inputs), record, flush_on_stop, last_pass_takes,
                                            leftovers);
  }
  std::vector<std::shared_ptr<CheckpointRecord>> threads;
};

}  // namespace zarn::meeting_capture::testing
