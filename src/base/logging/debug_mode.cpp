/*
 * Keeps one process-wide debug flag, taken from the environment on first use, and logs the
 * platform and executable path while it is on. Readers go through ensure_initialised, which fills
 * the empty optional; a set_debug_enabled call that comes first fills it instead, so the
 * environment is then not consulted. The shared mutex lets readers run side by side.
 */
#include "base/logging/debug_mode.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "base/logging/targets.hpp"
#include "base/logging/text.hpp"

namespace zarn::logging {
namespace {

std::shared_mutex g_mu;
std::optional<bool> g_debug;  // empty until first use

bool initial_value() {
  const char* v = std::getenv("ENABLE_DEBUG_LOGGING");
  // Only the exact text "true" counts; "1", "TRUE" or an unset variable give false.
  return v != nullptr && std::strcmp(v, "true") == 0;
}

bool ensure_initialised() {
  {
    std::shared_lock lock(g_mu);
    if (g_debug) return *g_debug;
  }
  std::unique_lock lock(g_mu);
  // Tested again because another thread may have filled the flag between the two locks.
  if (!g_debug) g_debug = initial_value();
  return *g_debug;
}

constexpr std::string_view kOsName =
#if defined(__linux__)
    "linux";
#elif defined(__APPLE__)
    "macos";
#else
    "unknown";
#endif

constexpr std::string_view kArch =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#else
    "unknown";
#endif

constexpr std::string_view kFamily =
#if defined(__unix__) || defined(__APPLE__)
    "unix";
#else
    "unknown";
#endif

std::optional<std::string> executable_path() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  // readlink cuts a long path without an error, so a completely filled buffer counts as a failure.
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

}  // namespace

bool is_debug_enabled() { return ensure_initialised(); }

void set_debug_enabled(bool enabled) {
  std::unique_lock lock(g_mu);
  g_debug = enabled;
}

void log_system_info() {
  if (!is_debug_enabled()) return;
  info(targets::kLogging, "[debug] System: {} {} ({})", kOsName, kArch, kFamily);
  auto exe = executable_path();
  if (!exe) return;
  info(targets::kLogging, "[debug] Executable: {}", debug_quoted(*exe));
}

#ifdef ZARN_TEST_SEAMS
namespace test_seams {
void reset_debug_mode() {
  std::unique_lock lock(g_mu);
  g_debug.reset();
}
}  // namespace test_seams
#endif

}  // namespace zarn::logging
