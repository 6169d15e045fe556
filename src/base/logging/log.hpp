#pragma once

// The one process-wide logging facade. A record is a level, a target (module-path style, see
// targets.hpp) and a message. It goes, in this order, to standard output, to the web pages (once
// the shell installs its sink) and to "zarn.log" in the log directory, each as one line:
//   [YYYY-MM-DD][HH:MM:SS][target][LEVEL] message      (UTC)
// The level check comes before any formatting, so a suppressed record costs one atomic load.

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result/result.hpp"

namespace zarn::logging {

// From most to least severe.
enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// The process-wide maximum: records less severe than it are dropped.
enum class LevelFilter : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

inline constexpr std::string_view kLogFileName = "zarn.log";
// The file is replaced by an empty one before a line would take it past this size.
inline constexpr std::uint64_t kMaxLogFileBytes = 10 * 1024 * 1024;
// Lines kept for the file while it is not yet installed; older ones give way beyond this.
inline constexpr std::size_t kMaxPendingBytes = 1024 * 1024;
// Records waiting for the web pages; older ones give way beyond this (stdout and the file have them).
inline constexpr std::size_t kMaxWebQueue = 10000;

// Library targets capped at warn whatever the maximum level: noisy third-party output that the
// modules bridging those libraries route into the log under these names. A target is capped when
// it equals a name or starts with the name followed by "::".
struct TargetCap {
  std::string_view target;
  std::string_view source;
};
inline constexpr std::array<TargetCap, 6> kCappedTargets{{
    {"gtk", "GTK, GDK and GLib messages of the windows and the event loop"},
    {"webkit", "WebKitGTK messages of the web views"},
    {"sqlite", "the SQLite error log (SQL access)"},
    {"curl", "libcurl's debug output (the HTTP stack, HTTP/1.1 and HTTP/2)"},
    {"openssl", "TLS errors reported by OpenSSL"},
    {"websocket", "the WebSocket frame layer"},
}};

std::string_view level_name(Level level);  // "ERROR", "WARN", "INFO", "DEBUG", "TRACE"
int web_level_number(Level level);         // 1 trace ... 5 error

void set_max_level(LevelFilter filter);
LevelFilter max_level();

namespace detail {
extern std::atomic<std::uint8_t> g_max_level;
bool target_capped(std::string_view target);
// Writes the record to every target, without checking the level.
void emit(Level level, std::string_view target, std::string_view message);
}  // namespace detail

inline bool enabled(Level level, std::string_view target) {
  if (static_cast<std::uint8_t>(level) > detail::g_max_level.load(std::memory_order_relaxed)) return false;
  return level <= Level::Warn || !detail::target_capped(target);
}

// A message taken as it is (never as a format string).
inline void log_message(Level level, std::string_view target, std::string_view message) {
  if (enabled(level, target)) detail::emit(level, target, message);
}

template <typename... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(level, target)) detail::emit(level, target, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Error, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Info, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Trace, target, format, std::forward<Args>(args)...);
}

// The line as every text target writes it, without its line feed. Invalid UTF-8 in the target or
// the message becomes U+FFFD, so the file always reads back as text.
std::string format_line(Level level, std::string_view target, std::string_view message,
                        std::chrono::system_clock::time_point when);

// Installs the file target at `file` (its folder is created when missing) and writes into it
// the lines logged so far. Replaces an earlier file target.
Result<void> install_file_target(const std::filesystem::path& file);
// The same at "zarn.log" in the log directory; returns the file's path.
Result<std::filesystem::path> install_file_target();

// The shell's hook to the web pages ("log://log"): called with the line and the level number on
// a dispatcher thread of its own, never on the logging thread and never under the logger's locks.
// Records logged from inside the sink do not come back to it. An empty function removes the sink
// and returns once a call in progress has ended, so the sink's captures may go right after (called
// from inside the sink, it returns at once).
using WebSink = std::function<void(std::string message, int level)>;
void set_web_sink(WebSink sink);

#ifdef ZARN_TEST_SEAMS
namespace test_seams {
// Back to the state of a fresh process: no file target, nothing pending, no sinks, level trace.
void reset();
// Waits until every record queued for the web sink has been delivered.
void wait_web_idle();
}  // namespace test_seams
#endif

}  // namespace zarn::logging

// Macros for call sites whose arguments are costly to compute: nothing is evaluated when the
// record would be dropped.
#define ZARN_LOG_AT(level, target, ...)                                             \
  do {                                                                              \
    if (::zarn::logging::enabled((level), (target)))                                \
      ::zarn::logging::detail::emit((level), (target), ::fmt::format(__VA_ARGS__)); \
  } while (0)
#define ZARN_LOG_ERROR(target, ...) ZARN_LOG_AT(::zarn::logging::Level::Error, target, __VA_ARGS__)
#define ZARN_LOG_WARN(target, ...) ZARN_LOG_AT(::zarn::logging::Level::Warn, target, __VA_ARGS__)
#define ZARN_LOG_INFO(target, ...) ZARN_LOG_AT(::zarn::logging::Level::Info, target, __VA_ARGS__)
#define ZARN_LOG_DEBUG(target, ...) ZARN_LOG_AT(::zarn::logging::Level::Debug, target, __VA_ARGS__)
#define ZARN_LOG_TRACE(target, ...) ZARN_LOG_AT(::zarn::logging::Level::Trace, target, __VA_ARGS__)
