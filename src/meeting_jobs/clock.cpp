#include "meeting_jobs/clock.hpp"

#include <chrono>
#include <mutex>

namespace zarn::meeting_jobs {

namespace {

std::mutex clock_mutex;
std::function<std::int64_t()> clock_source;

std::int64_t system_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

}  // namespace

std::int64_t now_ms() {
  std::function<std::int64_t()> source;
  {
    std::lock_guard lock(clock_mutex);
    source = clock_source;
  }
  if (!source) return system_now_ms();
  const std::int64_t value = source();
  return value < 0 ? 0 : value;
}

void set_wall_clock(std::function<std::int64_t()> source) {
  std::lock_guard lock(clock_mutex);
  clock_source = std::move(source);
}

}  // namespace zarn::meeting_jobs
