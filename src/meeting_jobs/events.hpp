#pragma once

#include <functional>
#include <string>

#include "base/result/result.hpp"

namespace zarn::meeting_jobs {

inline constexpr const char* kJobChangedEvent = "meeting-job-changed";

// Sends one event with its JSON payload text to every window of the front end. An error is the
// shell's own text.
using EventEmitter = std::function<Result<void>(const std::string& event, const std::string& json_payload)>;

}  // namespace zarn::meeting_jobs
