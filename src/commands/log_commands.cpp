/*
 * Carries out the front end's log and debug-mode commands: writing front-end lines to the log,
 * reading the log file back, opening its folder and switching debug mode. The file commands find
 * their location through paths::log_dir and return failures as error text. Both ways of switching
 * debug mode store the flag first and then call apply_debug_mode, which brings the level filter
 * into line with it.
 */
#include "commands/log_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/logging/debug_mode.hpp"
#include "base/logging/log.hpp"
#include "base/logging/targets.hpp"
#include "base/logging/text.hpp"
#include "base/paths/paths.hpp"
#include "base/result/result.hpp"
#include "base/text/quoted.hpp"
#include "platform/opener/opener.hpp"

namespace zarn::commands {
namespace {

namespace lg = zarn::logging;
namespace targets = zarn::logging::targets;

// The match is exact and case-sensitive; other text, such as "WARN" or "trace", is logged as Info
// instead of being refused.
lg::Level frontend_level(const std::string& level) {
  if (level == "error") return lg::Level::Error;
  if (level == "warn") return lg::Level::Warn;
  if (level == "debug") return lg::Level::Debug;
  return lg::Level::Info;
}

Result<std::filesystem::path> log_file() {
  auto dir = paths::log_dir();
  if (!dir) return std::unexpected("Failed to get log dir: " + dir.error());
  return *dir / lg::kLogFileName;
}

Result<std::string> read_whole(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal interrupted the read before any data arrived, so it is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may overwrite errno, so it is saved first.
      int err = errno;
      ::close(fd);
      return std::unexpected(std::string(std::strerror(err)));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // The check covers the whole file, so one bad byte fails the read even when a short tail was
  // asked for.
  if (!lg::is_valid_utf8(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

// Returns the last n lines joined by "\n", without a final newline: "a\nb\nc\n" with n = 2 gives
// "b\nc". The views point into text, so no line is copied until the join.
std::string tail(const std::string& text, std::uint64_t n) {
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  // Asking for more lines than exist returns them all, and 0 returns an empty string.
  std::size_t keep = n < lines.size() ? static_cast<std::size_t>(n) : lines.size();
  std::string out;
  const std::size_t first = lines.size() - keep;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i != first) out += '\n';
    out.append(lines[i]);
  }
  return out;
}

void apply_debug_mode(bool enabled) {
  // Reads the stored flag, not the parameter, so callers must set the flag before calling this.
  lg::set_max_level(lg::is_debug_enabled() ? lg::LevelFilter::Trace : lg::LevelFilter::Info);
  lg::info(targets::kApp, "{} {}", lg::kShellPrefix, enabled ? "Debug mode enabled" : "Debug mode disabled");
  if (enabled) lg::log_system_info();
}

}  // namespace

void log_from_frontend(const std::string& level, const std::string& module, const std::string& message,
                       const FrontendErrorReporter& report) {
  lg::Level lvl = frontend_level(level);
  // Renderer errors go on even when the filter drops their level, because the reporter below must
  // still get them.
  if (!lg::enabled(lvl, targets::kCommands) && !(level == "error" && module == kRendererErrorModule)) {
    return;
  }
  // A page's text cannot end the line: "\n" and the like are written escaped.
  std::string line =
      "[fe:" + text::escape_control_characters(module) + "] " + text::escape_control_characters(message);
  lg::log_message(lvl, targets::kCommands, line);
  if (level == "error" && module == kRendererErrorModule && report) report(line);
}

Result<std::string> get_log_file_path() { return lg::to_valid_utf8(TRY(log_file()).native()); }

Result<std::string> read_log_file(std::optional<std::uint64_t> tail_lines) {
  const auto file = TRY(log_file());
  struct stat st{};
  // A log file that cannot be found yields empty text, not an error.
  if (::stat(file.c_str(), &st) != 0) return std::string();
  auto text = read_whole(file);
  if (!text) return std::unexpected("Failed to read log file: " + text.error());
  // Without a limit the text is returned unchanged, final newline included.
  if (!tail_lines) return std::move(*text);
  return tail(*text, *tail_lines);
}

Result<void> open_log_folder() {
  auto dir = paths::log_dir();
  if (!dir) return std::unexpected("Failed to get log dir: " + dir.error());
  if (auto r = opener::open(dir->string()); !r) return std::unexpected("Failed to open folder: " + r.error());
  return {};
}

void set_debug_mode(bool enabled) {
  // Setting the current state again does nothing, so the system information is not logged twice.
  if (lg::is_debug_enabled() == enabled) return;
  lg::set_debug_enabled(enabled);
  apply_debug_mode(enabled);
}

bool get_debug_mode() { return lg::is_debug_enabled(); }

bool toggle_debug_mode() {
  bool next = !lg::is_debug_enabled();
  lg::set_debug_enabled(next);
  apply_debug_mode(next);
  return next;
}

void test_log_levels() {
  lg::trace(targets::kApp, "Log self-test: this is a TRACE line");
  lg::debug(targets::kApp, "Log self-test: this is a DEBUG line");
  lg::info(targets::kApp, "Log self-test: this is an INFO line");
  lg::warn(targets::kApp, "Log self-test: this is a WARN line");
  lg::error(targets::kApp, "Log self-test: this is an ERROR line");
  ZARN_DEBUG_LOG(targets::kApp, "[test] This line comes from ZARN_DEBUG_LOG and appears only in debug mode");
}

}  // namespace zarn::commands
