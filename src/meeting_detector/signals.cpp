/*
 * Reads the desktop once per poll and folds running applications, microphone use and window titles
 * into one set of signals. Microphone holders and the window result are kept and reused until a
 * change is reported or a periodic full read comes round. The microphone step asks for recording
 * streams first, less often while they keep failing, and falls back to device states, which tell
 * that input runs but not whose. Window titles come last, because the earlier results help decide
 * whether a scan is worthwhile.
 */
#include "meeting_detector/signals.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/logging/log.hpp"

namespace zarn::meeting_detector {

namespace log = logging;
using platform::workspace::ProcessInfo;
using platform::workspace::WindowListError;

std::expected<std::vector<MicHolderProcess>, std::string> list_mic_holder_processes(
    audio::RecordStreams& streams, platform::workspace::ProcessTable& processes, std::int32_t own_pid) {
  auto listed = streams.record_streams();
  if (!listed)
    return std::unexpected(fmt::format("{} (os status {})", listed.error().text, listed.error().status));
  std::vector<MicHolderProcess> out;
  for (const auto& s : *listed) {
    // Streams with pid 0 are kept even when own_pid is 0, its default; without the first test they
    // would be dropped as this process's own.
    if (s.pid != 0 && s.pid == own_pid) continue;
    std::optional<std::size_t> row;
    if (s.pid > 0) {
      if (auto p = processes.process(s.pid)) row = identify_process(*p);
    }
    // A stream whose process cannot be seen (another namespace, already gone) still says what
    // its client calls itself.
    if (!row)
      row = identify_process(
          ProcessInfo{.pid = s.pid, .name = s.process_binary, .sandbox_id = s.application_id});
    // A stream matching no table row is still listed, with an identifier that may be empty, so
    // unknown applications count as microphone use. A process with two streams appears twice.
    out.push_back({row ? std::string(MEETING_APP_TABLE[*row].bundle_id) : s.application_id, s.pid});
  }
  return out;
}

namespace {

// The scan, with a failed listing told apart from a listing without a meeting.
std::expected<std::optional<MeetingApp>, WindowListError> read_window_titles(
    platform::workspace::WindowList& windows, platform::workspace::ProcessTable& processes) {
  auto listed = windows.list_windows(std::chrono::steady_clock::now() + kWindowScanDeadline);
  if (!listed) {
    if (listed.error() == WindowListError::TimedOut)
      log::debug(kLogTarget, "[meeting-detector] Window scan timed out, skipping this poll");
    return std::unexpected(listed.error());
  }
  struct Line {
    std::size_t owner_rank;
    std::string owner;
    std::string title;
  };
  std::vector<Line> lines;
  for (const auto& w : *listed) {
    if (w.title.empty()) continue;
    std::optional<ProcessInfo> owner;
    if (w.pid > 0) owner = processes.process(w.pid);
    auto row = identify_window(w, owner);
    if (!row) continue;
    std::string_view owner_name = LINUX_APP_IDENTITIES[*row].window_owner;
    if (owner_name.empty()) continue;
    // An owner missing from kWindowOwners gets the rank kWindowOwners.size(), which the loop below
    // never reaches.
    auto rank = std::ranges::find(kWindowOwners, owner_name) - kWindowOwners.begin();
    // Titles are private text: cut before anything reads them, and never logged.
    std::string_view title = std::string_view(w.title).substr(0, platform::workspace::kWindowTitleLimit);
    lines.push_back({static_cast<std::size_t>(rank), ascii_lower(owner_name), ascii_lower(title)});
  }
  // Owner by owner in their order, each owner's windows in the manager's order.
  for (std::size_t rank = 0; rank < kWindowOwners.size(); ++rank) {
    // Rank comes before window order: a match with owner rank 0 wins over one with rank 1 even
    // when listed later.
    for (const auto& l : lines) {
      if (l.owner_rank != rank) continue;
      if (auto app = classify_window_title(l.owner, l.title)) return app;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<MeetingApp> scan_window_titles(platform::workspace::WindowList& windows,
                                             platform::workspace::ProcessTable& processes) {
  return read_window_titles(windows, processes).value_or(std::nullopt);
}

// Each call during back-off uses up one skipped poll, so it must be called at most once per poll.
bool FailingSource::due() {
  if (skip_ == 0) return true;
  --skip_;
  return false;
}

void FailingSource::failed(const std::string& error) {
  ++failures_;
  // A source that fails once or twice (a sound server restarting) is asked again at the next poll.
  if (failures_ <= kFailuresBeforeBackOff) {
    skip_ = 0;
  } else {
    // The third failure in a row skips 1 poll, the next ones 2, 4 and 8; the seventh would skip 16
    // and is capped at 15. Limiting the exponent to 4 keeps the shift in range however long the
    // failures last.
    const std::uint32_t doubling = std::min<std::uint32_t>(failures_ - kFailuresBeforeBackOff - 1, 4);
    skip_ = std::min<std::uint32_t>(1u << doubling, kMaxSkippedPolls);
  }
  if (last_error_ != error) log_failed_(error);
  last_error_ = error;
}

void FailingSource::answered() {
  if (last_error_) log_recovered_();
  failures_ = 0;
  skip_ = 0;
  last_error_.reset();
}

SignalGatherer::SignalGatherer(DetectorLayers layers, std::uint32_t full_read_every)
    : layers_(std::move(layers)),
      record_streams_source_(
          [](const std::string& error) {
            log::debug(kLogTarget, "[meeting-detector] Per-process mic attribution unavailable: {}", error);
          },
          [] { log::debug(kLogTarget, "[meeting-detector] Per-process mic attribution available again"); }),
      devices_source_(
          [](const std::string& error) {
            log::warn(kLogTarget, "[meeting-detector] Failed to read input device statuses: {}", error);
          },
          [] { log::info(kLogTarget, "[meeting-detector] Input device statuses readable again"); }),
      full_read_every_(std::max<std::uint32_t>(full_read_every, 1)) {
  // Reads layers_, since the parameter has been moved from. Without an audio layer devices_ stays
  // empty and there is no fallback.
  if (layers_.audio) devices_.emplace(*layers_.audio, layers_.own_pid);
}

std::expected<std::vector<MicHolderProcess>, std::string> SignalGatherer::mic_holders(bool read_all) {
  if (holders_ && !read_all && !layers_.record_streams->changed_since_listing()) return *holders_;
  auto holders = list_mic_holder_processes(*layers_.record_streams, *layers_.processes, layers_.own_pid);
  if (holders)
    holders_ = *holders;
  else
    holders_.reset();
  return holders;
}

std::optional<MeetingApp> SignalGatherer::windows_meeting(bool worth_scanning, bool read_all) {
  if (!layers_.windows) return std::nullopt;
  // Asked at every poll, scanning or not, so the window server's reports are taken as they come.
  const bool changed = layers_.windows->changed_since_listing();
  if (!worth_scanning) {
    // A scan that starts again after a pause reads afresh.
    window_app_.reset();
    return std::nullopt;
  }
  // The outer optional says whether a scan is kept, the inner one whether it found a meeting, so a
  // kept "no meeting" is reused too.
  if (window_app_ && !read_all && !changed) return *window_app_;
  auto scanned = read_window_titles(*layers_.windows, *layers_.processes);
  if (!scanned) {
    window_app_.reset();
    return std::nullopt;
  }
  window_app_ = *scanned;
  return *scanned;
}

DetectionSignals SignalGatherer::gather(bool detector_idle, bool recording_active) {
  // The counter is read before it grows, so the first poll is a full read; with 15, so are polls
  // 15 and 30. The constructor's minimum of 1 keeps the remainder from dividing by zero.
  const bool read_all = polls_++ % full_read_every_ == 0;
  // Running applications.
  CallAppDetection running = running_.poll(*layers_.processes, read_all);
  std::optional<MeetingApp> running_app = running.app;
  // The zoom_cpt_host flag replaces any other application with Zoom, so running_app is set
  // whenever the flag is and counts as a signal.
  if (running.zoom_cpt_host && (!running_app || running_app->bundle_id != "us.zoom.xos"))
    running_app = MeetingApp::zoom();

  // Microphone.
  bool mic_active = false;
  std::optional<MeetingApp> mic_call_app, mic_browser;
  std::expected<std::vector<MicHolderProcess>, std::string> holders = std::unexpected(std::string());
  if (record_streams_source_.due()) {
    holders = mic_holders(read_all);
    if (holders) {
      record_streams_source_.answered();
    } else {
      record_streams_source_.failed(holders.error());
    }
  }
  if (holders) {
    mic_active = !holders->empty();
    for (const auto& h : *holders) {
      const std::string lower = ascii_lower(h.bundle_id);
      auto call = match_bundle(lower, call_app_rows());
      auto browser = match_bundle(lower, browser_rows());
      if (call || browser)
        log::debug(kLogTarget, "[meeting-detector] Mic held by '{}' (pid {}, bundle '{}')",
                   call ? call->name : browser->name, h.pid, h.bundle_id);
      if (call && !mic_call_app) mic_call_app = std::move(call);
      if (browser && !mic_browser) mic_browser = std::move(browser);
    }
  } else {
    const bool own_capture =
        recording_active || (layers_.own_streams && layers_.own_streams->count.load() != 0);
    // running_somewhere names no process, so this process's own capture could pass for a call; the
    // fallback is then skipped and mic_active stays false. due() comes last so that polls stopped
    // by the earlier tests use up no skip.
    if (!own_capture && devices_ && devices_source_.due()) {
      auto statuses = devices_->input_device_statuses();
      if (!statuses) {
        devices_source_.failed(statuses.error());
      } else {
        devices_source_.answered();
        mic_active = std::ranges::any_of(*statuses, [](const auto& s) { return s.running_somewhere; });
      }
    }
  }
  // Stays false on the fallback path, so a running device alone never confirms a meeting.
  const bool mic_known = mic_call_app.has_value() || mic_browser.has_value();

  // Window titles, only when the cheap signals or a pending meeting justify the scan; without a
  // display to read there is no scan and no log.
  const bool worth_scanning =
      !detector_idle || mic_active || running.zoom_cpt_host || running.app.has_value();
  const std::optional<MeetingApp> window_app = windows_meeting(worth_scanning, read_all);

  DetectionSignals s;
  // Stronger evidence names the application: a browser holding the microphone is preferred to a
  // call application that merely runs, but yields to a window title.
  if (window_app)
    s.app = window_app;
  else if (mic_call_app)
    s.app = mic_call_app;
  else if (running.zoom_cpt_host)
    s.app = MeetingApp::zoom();
  else if (mic_browser)
    s.app = mic_browser;
  else
    s.app = running_app;
  s.mic_active = mic_active;
  s.mic_known = mic_known;
  // Each term adds 0 or 1, for a range of 0 to 3. A known microphone adds nothing extra: a browser
  // holding it with no window match or running application gives 1, but mic_known lets that
  // confirm.
  s.signal_count = static_cast<std::uint8_t>(mic_active + window_app.has_value() + running_app.has_value());
  s.strong = running.zoom_cpt_host || window_app.has_value() || mic_known;
  return s;
}

}  // namespace zarn::meeting_detector
