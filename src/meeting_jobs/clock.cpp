/*
 * Gives job code its wall-clock time through an atomically swapped clock pointer, with the system
 * clock as fallback.
 */
#include "meeting_jobs/clock.hpp"

#include <atomic>
#include <chrono>

#include "base/runtime/clock.hpp"

namespace zarn::meeting_jobs {

namespace {

std::atomic<const runtime::Clock*> installed_clock{nullptr};

}  // namespace

std::int64_t now_ms() {
  // Loaded once, so the null test and the call use the same pointer even while set_clock swaps it.
  const runtime::Clock* clock = installed_clock.load();
  const auto now = clock != nullptr ? clock->system_now() : runtime::system_clock().system_now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

void set_clock(const runtime::Clock* clock) { installed_clock.store(clock); }

}  // namespace zarn::meeting_jobs
