#pragma once

// The wait for the worker's next text message, written once for the session and the warm-up: a
// Ping is answered with its Pong, Pong and Binary messages are passed over, and every other way
// the wait ends (time-out, end of stream, read fault, Close, failed Pong) comes back as one fault
// in the caller's own words.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "realtime/websocket.hpp"

namespace zarn::realtime {

// The caller's texts for each way the wait ends without a text; `read_failed`, `pong_failed` and
// `closed` hold one "{}" for the read's error, the Pong's error and the Close reason ("none" for
// a Close without a status code).
struct WorkerReadTexts {
  std::string_view timed_out;
  std::string_view ended;
  std::string_view read_failed;
  std::string_view pong_failed;
  std::string_view closed;
};

struct WorkerReadFault {
  enum class Kind { TimedOut, Ended, ReadFailed, PongFailed, Closed };
  Kind kind = Kind::ReadFailed;
  std::string text;  // from WorkerReadTexts
};

// The next text message before `deadline`; each Pong is sent within `pong_limit`, or within the
// time left when none is given.
std::expected<std::string, WorkerReadFault> read_worker_text(
    WebSocket& socket, std::chrono::steady_clock::time_point deadline,
    std::optional<std::chrono::milliseconds> pong_limit, const WorkerReadTexts& texts);

}  // namespace zarn::realtime
