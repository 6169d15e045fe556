#pragma once

#include <cstdint>
#include <functional>

namespace zarn::meeting_jobs {

// Wall-clock milliseconds since the Unix epoch; 0 when the clock is set before 1970.
std::int64_t now_ms();

// Replaces the wall clock of every job operation (back-off times, `updated_at`, the list cut-off).
// An empty function restores the system clock. Tests install a manual clock here.
void set_wall_clock(std::function<std::int64_t()> source);

}  // namespace zarn::meeting_jobs
