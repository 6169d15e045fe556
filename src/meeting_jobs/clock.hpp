#pragma once

#include <cstdint>

namespace zarn::runtime {
class Clock;
}

namespace zarn::meeting_jobs {

// Wall-clock milliseconds since the Unix epoch from the installed clock; 0 when it reads before
// 1970.
std::int64_t now_ms();

// The clock of every job operation (back-off times, `updated_at`, the list cut-off); nullptr
// restores the system clock. Tests install a manual clock here. The clock must outlive its use.
void set_clock(const runtime::Clock* clock);

}  // namespace zarn::meeting_jobs
