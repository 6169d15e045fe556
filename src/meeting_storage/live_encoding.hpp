#pragma once

// A meeting's three Ogg Opus files (the microphone track, the system track and the stereo file)
// encoded while it records, from what its raw track files hold, so that the stop only encodes the
// tail. A thread of the lowest priority reads each raw file up to what the checkpoint has
// written for good and feeds the encoders; the files grow beside the raw tracks in the recovery
// folder under in-progress names. The raw tracks stay the record: start-up recovery ignores the
// in-progress files and encodes from the raw tracks, and a stop takes a file only when its
// encoding went through, encoding the others from the raw tracks as before.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "base/result/result.hpp"
#include "meeting_audio/meeting_audio.hpp"
#include "meeting_storage/storage.hpp"

namespace zarn::meeting_storage {

// The in-progress files, in the recording's recovery folder.
inline constexpr std::string_view kLiveMicFile = "mic.opus.partial";
inline constexpr std::string_view kLiveSystemFile = "system.opus.partial";
inline constexpr std::string_view kLiveStereoFile = "stereo.opus.partial";
inline constexpr auto kLiveEncodeInterval = std::chrono::seconds(1);
// How far one stereo channel may be read ahead of the other, in 48 kHz samples, while the other
// has nothing new: a track that stops delivering holds the stereo back, not the memory up.
inline constexpr std::uint64_t kStereoLead = 2 * 48000;

// The samples of a track that have reached its raw file for good (an append that failed is taken
// back, so bytes past this count can still change). Raised by the writer after each append.
using CommittedSamples = std::shared_ptr<std::atomic<std::uint64_t>>;
// The stereo head pads (microphone, system) once nothing can change them any more; none before.
using HeadPadProbe = std::function<std::optional<std::pair<std::uint64_t, std::uint64_t>>()>;

class LiveMeetingEncoder {
 public:
  // Thread: a worker of the lowest priority catches up every interval. Manual: only the calls
  // of `catch_up` do (tests and benchmarks).
  enum class Run { Thread, Manual };
  static std::unique_ptr<LiveMeetingEncoder> start(const MeetingRecoverySession& session,
                                                   CommittedSamples mic_committed,
                                                   CommittedSamples system_committed, HeadPadProbe head_pads,
                                                   Run run = Run::Thread);

  // Encodes what has been committed since the last call. A failing encoder is given up; its
  // file is encoded from the raw track at the stop.
  void catch_up();

  struct Track {
    std::filesystem::path path;
    std::uint64_t source_samples = 0;
  };
  struct Finished {
    Result<Track> mic = std::unexpected(std::string());
    Result<Track> system = std::unexpected(std::string());
    Result<std::filesystem::path> stereo = std::unexpected(std::string());
    // Source samples read by the finish: what the worker had not encoded yet.
    std::uint64_t tail_samples = 0;
  };
  // Ends the worker, encodes what the raw files hold beyond what was encoded (every append is
  // over by now) and closes the files; the stereo file only when it was begun with these pads.
  // A file that failed is removed and its error returned. Once.
  Finished finish(std::uint64_t mic_head_pad, std::uint64_t system_head_pad);
  // The finish's `tail_samples`, 0 before it.
  std::uint64_t tail_samples() const { return tail_samples_; }

  // Ends the worker; the in-progress files that were not handed over go.
  ~LiveMeetingEncoder();
  LiveMeetingEncoder(const LiveMeetingEncoder&) = delete;
  LiveMeetingEncoder& operator=(const LiveMeetingEncoder&) = delete;

  struct Feed;
  struct MonoTrack;

 private:
  LiveMeetingEncoder(const MeetingRecoverySession& session, CommittedSamples mic_committed,
                     CommittedSamples system_committed, HeadPadProbe head_pads);
  void run_worker();
  void stop_worker();
  // The stereo encoder from the two feeds; `to_end` reads both files to their end and ends it.
  Result<> feed_stereo(bool to_end);

  std::unique_ptr<MonoTrack> mic_;
  std::unique_ptr<MonoTrack> system_;
  std::unique_ptr<Feed> stereo_mic_;
  std::unique_ptr<Feed> stereo_system_;
  std::uint32_t mic_rate_;
  std::uint32_t system_rate_;
  std::filesystem::path stereo_path_;
  std::optional<meeting_audio::StereoOpusStream> stereo_;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> stereo_pads_;
  std::optional<std::string> stereo_failure_;
  HeadPadProbe head_pads_;
  std::string session_id_;
  bool finished_ = false;
  std::uint64_t tail_samples_ = 0;

  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace zarn::meeting_storage
