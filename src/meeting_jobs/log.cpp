#include "meeting_jobs/log.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <mutex>

namespace zarn::meeting_jobs::detail {

void log(LogLevel level, std::string_view message) {
  static std::mutex mutex;
  const char* name = level == LogLevel::Error  ? "ERROR"
                     : level == LogLevel::Warn ? "WARN"
                     : level == LogLevel::Info ? "INFO"
                                               : "DEBUG";
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  std::lock_guard lock(mutex);
  fmt::print(stdout, "[{:%Y-%m-%d}][{:%H:%M:%S}][zarn_lib::meeting_jobs][{}] {}\n", now, now, name, message);
  std::fflush(stdout);
}

}  // namespace zarn::meeting_jobs::detail
