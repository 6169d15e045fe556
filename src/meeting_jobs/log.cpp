/*
 * Maps the module's levels onto the process log's and forwards the message under one fixed target;
 * whatever is not Error, Warn or Info becomes Debug.
 */
#include "meeting_jobs/log.hpp"

#include "base/logging/log.hpp"

namespace zarn::meeting_jobs::detail {

void log(LogLevel level, std::string_view message) {
  const logging::Level mapped = level == LogLevel::Error  ? logging::Level::Error
                                : level == LogLevel::Warn ? logging::Level::Warn
                                : level == LogLevel::Info ? logging::Level::Info
                                                          : logging::Level::Debug;
  logging::log_message(mapped, "zarn_lib::meeting_jobs", message);
}

}  // namespace zarn::meeting_jobs::detail
