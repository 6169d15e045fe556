#include "settings/launch_at_login.hpp"

#include <fmt/format.h>

#include <sstream>

#include "base/paths/paths.hpp"
#include "base/result/result.hpp"
#include "settings/file_replace.hpp"

namespace zarn::settings {

namespace {

bool needs_quoting(std::string_view arg) {
  if (arg.empty()) return true;
  for (char c : arg) {
    switch (c) {
      case ' ':
      case '\t':
      case '"':
      case '\'':
      case '\\':
      case '>':
      case '<':
      case '~':
      case '|':
      case '&':
      case ';':
      case '$':
      case '*':
      case '?':
      case '#':
      case '(':
      case ')':
      case '`':
        return true;
      default:
        break;
    }
  }
  return false;
}

// Lines of the entry that switch it off without removing it.
bool disables_entry(std::string_view line) {
  auto value_of = [&](std::string_view key) -> std::optional<std::string_view> {
    if (!line.starts_with(key)) return std::nullopt;
    auto rest = line.substr(key.size());
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (rest.empty() || rest.front() != '=') return std::nullopt;
    rest.remove_prefix(1);
    while (!rest.empty() && (rest.front() == ' ')) rest.remove_prefix(1);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\r')) rest.remove_suffix(1);
    return rest;
  };
  if (auto v = value_of("Hidden"); v && *v == "true") return true;
  if (auto v = value_of("X-GNOME-Autostart-enabled"); v && *v == "false") return true;
  return false;
}

}  // namespace

std::expected<std::string, std::string> desktop_exec_value(const std::vector<std::string>& argv) {
  std::string exec;
  for (const auto& arg : argv) {
    std::string quoted;
    for (char c : arg) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
        return std::unexpected("cannot put a control character into an autostart entry");
      }
    }
    if (needs_quoting(arg)) {
      quoted += '"';
      for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
      }
      quoted += '"';
    } else {
      quoted = arg;
    }
    if (!exec.empty()) exec += ' ';
    for (char c : quoted) {
      // The value is a desktop-entry string (backslash escapes) holding field codes (%).
      if (c == '\\') {
        exec += "\\\\";
      } else if (c == '%') {
        exec += "%%";
      } else {
        exec += c;
      }
    }
  }
  return exec;
}

LaunchAtLogin::LaunchAtLogin(std::filesystem::path executable, std::vector<std::string> args)
    : executable_(std::move(executable)), args_(std::move(args)) {}

LaunchAtLogin LaunchAtLogin::for_this_process() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return LaunchAtLogin(ec ? std::filesystem::path("zarn") : exe, {"--hidden"});
}

std::expected<std::filesystem::path, std::string> LaunchAtLogin::entry_path() {
  // The autostart folder sits beside our own folder in the user's configuration directory.
  auto ours = paths::config_dir();
  if (!ours) return std::unexpected("No config dir");
  return ours->parent_path() / "autostart" / "Zarn.desktop";
}

std::expected<void, std::string> LaunchAtLogin::enable() const {
  const auto path = TRY(entry_path());
  std::vector<std::string> argv{executable_.string()};
  argv.insert(argv.end(), args_.begin(), args_.end());
  const auto exec = TRY(desktop_exec_value(argv));
  if (auto made = ensure_dir(path.parent_path()); !made) return made;
  const std::string entry = fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name=Zarn\n"
      "Comment=Start Zarn at login\n"
      "Exec={}\n"
      "Terminal=false\n"
      "StartupNotify=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      exec);
  return replace_file(path, entry, {.missing_dir_text = "autostart dir missing"});
}

std::expected<void, std::string> LaunchAtLogin::disable() const {
  const auto path = TRY(entry_path());
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  return {};
}

std::expected<bool, std::string> LaunchAtLogin::is_enabled() const {
  const auto path = TRY(entry_path());
  auto read = read_whole_file(path);
  if (read.outcome == ReadOutcome::missing) return false;
  if (read.outcome == ReadOutcome::failed) return std::unexpected(read.error);
  std::istringstream lines(read.bytes);
  std::string line;
  bool in_main_group = false;
  while (std::getline(lines, line)) {
    if (line.starts_with('[')) {
      in_main_group = line.starts_with("[Desktop Entry]");
      continue;
    }
    if (in_main_group && disables_entry(line)) return false;
  }
  return true;
}

}  // namespace zarn::settings
