#pragma once

// One poll's observation: which call application runs, whether another process captures audio
// input (and whether it is a table application), and whether a window title shows a meeting.
// Every failure only removes a signal; nothing here fails the poll.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio_devices/capture.hpp"
#include "audio_devices/device_layer.hpp"
#include "meeting_detector/call_apps.hpp"
#include "platform/audio/audio_system.hpp"
#include "platform/audio/record_streams.hpp"
#include "platform/workspace/processes.hpp"
#include "platform/workspace/window_list.hpp"

namespace zarn::meeting_detector {

// A window scan gives up this long after it began.
inline constexpr auto kWindowScanDeadline = std::chrono::seconds(3);

struct MicHolderProcess {
  std::string bundle_id;  // empty when the process has none
  std::int32_t pid = 0;
  friend bool operator==(const MicHolderProcess&, const MicHolderProcess&) = default;
};

struct DetectionSignals {
  std::optional<MeetingApp> app;
  bool mic_active = false;
  bool mic_known = false;
  bool strong = false;
  std::uint8_t signal_count = 0;
  friend bool operator==(const DetectionSignals&, const DetectionSignals&) = default;
};

// The desktop as the detector reads it. The detector owns its layers, so a poll that is still
// running when the process ends touches nothing another owner has released.
struct DetectorLayers {
  std::unique_ptr<platform::workspace::ProcessTable> processes;
  std::unique_ptr<audio::RecordStreams> record_streams;
  std::unique_ptr<platform::workspace::WindowList> windows;  // null: no display to read
  std::unique_ptr<audio::AudioSystem> audio;                 // the input devices, for the fallback
  std::shared_ptr<const audio_devices::InputStreamCounter> own_streams;  // this process's input streams
  std::int32_t own_pid = 0;
};

// Every process but this one that runs audio input, with its row's canonical identifier (or the
// identifier its stream gave); "{step} (os status {code})" when the listing fails.
std::expected<std::vector<MicHolderProcess>, std::string> list_mic_holder_processes(
    audio::RecordStreams& streams, platform::workspace::ProcessTable& processes, std::int32_t own_pid);

// The application of the first window (in the owners' order) whose title shows a meeting.
std::optional<MeetingApp> scan_window_titles(platform::workspace::WindowList& windows,
                                             platform::workspace::ProcessTable& processes);

// Between changes the desktop reports, a poll reuses what the last one read; every this many
// polls (thirty seconds at the detector's pace) it reads every source again all the same, for
// what no event tells (a process replacing its program, an event the server lost).
inline constexpr std::uint32_t kPollsPerFullRead = 15;

// A desktop source that keeps failing (no sound server in the session, say) is asked less
// often: after kFailuresBeforeBackOff failures in a row it skips 1, 2, 4 … up to
// kMaxSkippedPolls polls. Its failure is logged once, again when its text changes, and when it
// answers again.
inline constexpr std::uint32_t kFailuresBeforeBackOff = 2;
inline constexpr std::uint32_t kMaxSkippedPolls = 15;

class FailingSource {
 public:
  // `failed` and `recovered` write the two lines; the failure's text is their argument.
  FailingSource(std::function<void(const std::string&)> failed, std::function<void()> recovered)
      : log_failed_(std::move(failed)), log_recovered_(std::move(recovered)) {}
  // Whether this poll asks the source; a poll that does not counts as a failed one.
  bool due();
  void failed(const std::string& error);
  void answered();

 private:
  std::function<void(const std::string&)> log_failed_;
  std::function<void()> log_recovered_;
  std::uint32_t failures_ = 0;
  std::uint32_t skip_ = 0;
  std::optional<std::string> last_error_;
};

class SignalGatherer {
 public:
  // `full_read_every` 1 reads every source at every poll.
  explicit SignalGatherer(DetectorLayers layers, std::uint32_t full_read_every = kPollsPerFullRead);
  // `detector_idle`: the detector's state when the poll began; `recording_active`: whether the
  // meeting actor records.
  DetectionSignals gather(bool detector_idle, bool recording_active);
  platform::workspace::ProcessTable& processes() { return *layers_.processes; }

 private:
  std::expected<std::vector<MicHolderProcess>, std::string> mic_holders(bool read_all);
  std::optional<MeetingApp> windows_meeting(bool worth_scanning, bool read_all);

  DetectorLayers layers_;
  std::optional<audio_devices::DeviceLayer> devices_;
  FailingSource record_streams_source_;
  FailingSource devices_source_;
  std::uint32_t full_read_every_;
  std::uint32_t polls_ = 0;
  RunningApplications running_;
  // What the last successful reads answered; none: read at the next poll.
  std::optional<std::vector<MicHolderProcess>> holders_;
  std::optional<std::optional<MeetingApp>> window_app_;
};

}  // namespace zarn::meeting_detector
