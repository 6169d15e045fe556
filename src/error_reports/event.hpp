#pragma once

// The pieces of the Sentry wire format this client sends: events and the envelopes that carry them.

#include <chrono>
#include <string>
#include <string_view>

#include "base/result/result.hpp"

namespace zarn::error_reports {

enum class Level { Debug, Info, Warning, Error, Fatal };

std::string_view level_name(Level level);

// 32 lower-case hex digits of a random (version 4) UUID; an error when the system's random
// source fails.
Result<std::string> make_event_id();

// RFC 3339 in UTC with milliseconds, e.g. "2026-01-02T03:04:05.678Z".
std::string format_timestamp(std::chrono::system_clock::time_point at);

struct EventFields {
  std::string event_id;
  std::chrono::system_clock::time_point timestamp;
  Level level = Level::Error;
  std::string message;
  std::string release;
};

// The event as JSON. Text that is not valid UTF-8 is replaced, never refused.
std::string event_json(const EventFields& fields);

// One envelope carrying one event item.
std::string event_envelope(const EventFields& fields);

// The "X-Sentry-Auth" header value.
std::string auth_header(std::string_view public_key);

// "zarn/VERSION".
std::string_view client_name();

}  // namespace zarn::error_reports
