#pragma once

// What the meeting actor needs of a capture session: the recording of one meeting, from its start
// to the stop that turns it into files. The capture subsystem implements it; the actor holds at
// most one session at a time.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "base/result/result.hpp"
#include "meeting_types/config.hpp"
#include "meeting_types/records.hpp"

namespace zarn::shell {
class AppHandle;
}

namespace zarn::meeting_actor {

class CaptureSession {
 public:
  virtual ~CaptureSession() = default;
  // The recovery session's identifier, which the front end names the meeting by.
  virtual const std::string& session_id() const = 0;
  // The configuration the session started with (its owner set by the actor).
  virtual const meeting_types::MeetingRecordingConfig& config() const = 0;
  virtual bool is_paused() const = 0;
  // The start in Unix milliseconds, moved later by the time spent paused.
  virtual std::uint64_t started_at_ms() const = 0;
  virtual Result<void> pause() = 0;
  virtual Result<void> resume() = 0;
  // Ends the recording and hands it over; the session is spent afterwards unless the stop failed
  // while `holds_unsaved_audio`.
  virtual boost::asio::awaitable<Result<meeting_types::MeetingRecordingResult>> stop(
      shell::AppHandle& app) = 0;
  // After a failed stop: audio that could not be written (a full disk) is still held, and a stop
  // tried again may save it.
  virtual bool holds_unsaved_audio() const { return false; }
};

class CaptureStarter {
 public:
  virtual ~CaptureStarter() = default;
  // Awaited on the actor's thread: the tasks a session spawns run on the executor it is awaited
  // on. A failure leaves nothing running.
  virtual boost::asio::awaitable<Result<std::unique_ptr<CaptureSession>>> start(
      meeting_types::MeetingRecordingConfig config) = 0;
};

}  // namespace zarn::meeting_actor
