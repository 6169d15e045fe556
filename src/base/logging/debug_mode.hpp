#pragma once

// The process-wide debug flag. It starts as ENABLE_DEBUG_LOGGING == "true", read once on first
// use (after the configuration has loaded ".env" and the entry has applied "--debug").

#include "base/logging/log.hpp"

namespace zarn::logging {

bool is_debug_enabled();
// Writes the flag only; the facade's maximum level is the caller's business.
void set_debug_enabled(bool enabled);

// In debug mode, the build's platform and the executable's path; otherwise nothing.
void log_system_info();

#ifdef ZARN_TEST_SEAMS
namespace test_seams {
// Forgets the flag, so the next use reads ENABLE_DEBUG_LOGGING again.
void reset_debug_mode();
}  // namespace test_seams
#endif

}  // namespace zarn::logging

// Diagnostics written only in debug mode (and only when the facade admits debug records).
#define ZARN_DEBUG_LOG(target, ...)                                                                       \
  do {                                                                                                    \
    if (::zarn::logging::is_debug_enabled() &&                                                            \
        ::zarn::logging::enabled(::zarn::logging::Level::Debug, (target)))                                \
      ::zarn::logging::detail::emit(::zarn::logging::Level::Debug, (target), ::fmt::format(__VA_ARGS__)); \
  } while (0)
