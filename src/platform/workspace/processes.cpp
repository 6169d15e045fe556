/*
 * Lists and looks up processes, either from a proc-style folder or from a table held in memory. In
 * ProcProcessTable the numeric folder names give the pids, and read_process turns a pid into a
 * ProcessInfo, leaving fields empty where nothing could be read. Both tables hide the process with
 * own_pid_ from listings and lookups alike. SimulatedProcessTable guards its map and read counter
 * with one mutex, while ProcProcessTable goes back to the folder on every call.
 */
#include "platform/workspace/processes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

namespace zarn::platform::workspace {

namespace {

// A whole small file, at most `limit` bytes; empty when it cannot be read.
std::string read_small(const std::filesystem::path& path, std::size_t limit) {
  std::string out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  std::array<char, 4096> buf{};
  while (out.size() < limit) {
    // A read may return less than asked, hence the loop; with a limit of 64 the first round asks
    // for 64 bytes, not 4096.
    ssize_t n = ::read(fd, buf.data(), std::min(buf.size(), limit - out.size()));
    if (n <= 0) break;
    out.append(buf.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::optional<std::int32_t> parse_pid(std::string_view s) {
  std::int32_t pid = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), pid);
  // The whole name must be a positive number that fits: "1234" passes, while "self", "12a", "0"
  // and an overflowing value do not.
  if (ec != std::errc() || end != s.data() + s.size() || pid <= 0) return std::nullopt;
  return pid;
}

// The "name=" of the "[Application]" group of a flatpak's info file.
std::string flatpak_id(std::string_view info) {
  bool in_application = false;
  while (!info.empty()) {
    auto eol = info.find('\n');
    std::string_view line = info.substr(0, eol);
    // A last line without a newline empties `info`, which ends the loop after that line is
    // handled.
    info = eol == std::string_view::npos ? std::string_view{} : info.substr(eol + 1);
    if (line.starts_with('[')) {
      // Every group header sets this anew, so a "name=" in a later group is not taken.
      in_application = line == "[Application]";
    } else if (in_application && line.starts_with("name=")) {
      return std::string(line.substr(5));
    }
  }
  return {};
}

// Snaps run from /snap/<name>/<revision>/….
std::string snap_name(std::string_view exe) {
  constexpr std::string_view kSnaps = "/snap/";
  if (!exe.starts_with(kSnaps)) return {};
  auto rest = exe.substr(kSnaps.size());
  auto slash = rest.find('/');
  // "/snap/foo/12/bin/foo" gives "foo"; a path with no slash after the name gives an empty string.
  return slash == std::string_view::npos ? std::string{} : std::string(rest.substr(0, slash));
}

std::optional<ProcessInfo> read_process(const std::filesystem::path& root, std::int32_t pid) {
  const auto dir = root / std::to_string(pid);
  ProcessInfo p{.pid = pid};
  // A process that has gone has no command name left to read.
  if (::access(dir.c_str(), F_OK) != 0) return std::nullopt;
  p.name = read_small(dir / "comm", 64);
  if (!p.name.empty() && p.name.back() == '\n') p.name.pop_back();
  std::array<char, 4096> link{};
  ssize_t n = ::readlink((dir / "exe").c_str(), link.data(), link.size());
  // readlink writes no terminator, so the length must come from its result; on failure (-1) the
  // executable stays empty.
  if (n > 0) p.executable.assign(link.data(), static_cast<std::size_t>(n));
  // Kernel threads and processes we may not inspect have no executable to read, and no sandbox
  // file we could read either: half the table, spared a lookup through their root.
  if (p.executable.empty()) return p;
  p.sandbox_id = flatpak_id(read_small(dir / "root/.flatpak-info", 16 * 1024));
  // The snap name is only a fallback, so a flatpak id wins when both could be found.
  if (p.sandbox_id.empty()) p.sandbox_id = snap_name(p.executable);
  return p;
}

}  // namespace

// Derives the pids from the full listing. ProcProcessTable builds its full listing on
// running_pids, so it needs its own version of this or the two would call each other without end.
std::vector<std::int32_t> ProcessTable::running_pids() {
  std::vector<std::int32_t> pids;
  for (const auto& p : running_processes()) pids.push_back(p.pid);
  return pids;
}

ProcProcessTable::ProcProcessTable(std::int32_t own_pid, std::filesystem::path proc_root)
    : own_pid_(own_pid), root_(std::move(proc_root)) {}

std::vector<std::int32_t> ProcProcessTable::running_pids() {
  std::vector<std::int32_t> pids;
  DIR* dir = ::opendir(root_.c_str());
  // A folder that cannot be opened looks the same to the caller as one without processes.
  if (!dir) return pids;
  while (dirent* e = ::readdir(dir)) {
    if (auto pid = parse_pid(e->d_name); pid && *pid != own_pid_) pids.push_back(*pid);
  }
  ::closedir(dir);
  // readdir promises no order; sorting makes the listing ascending, and running_processes keeps
  // that order.
  std::sort(pids.begin(), pids.end());
  return pids;
}

std::vector<ProcessInfo> ProcProcessTable::running_processes() {
  std::vector<ProcessInfo> out;
  const std::vector<std::int32_t> pids = running_pids();
  out.reserve(pids.size());
  for (auto pid : pids) {
    // A process that ends between the listing and its reads is simply not there.
    if (auto p = read_process(root_, pid)) out.push_back(std::move(*p));
  }
  return out;
}

std::optional<ProcessInfo> ProcProcessTable::process(std::int32_t pid) {
  if (pid <= 0 || pid == own_pid_) return std::nullopt;
  return read_process(root_, pid);
}

void SimulatedProcessTable::add(ProcessInfo p) {
  std::lock_guard lock(mu_);
  // Adding a pid that is already present replaces its entry.
  processes_[p.pid] = std::move(p);
}

void SimulatedProcessTable::remove(std::int32_t pid) {
  std::lock_guard lock(mu_);
  processes_.erase(pid);
}

std::vector<ProcessInfo> SimulatedProcessTable::running_processes() {
  std::lock_guard lock(mu_);
  std::vector<ProcessInfo> out;
  for (const auto& [pid, p] : processes_)
    if (pid != own_pid_) out.push_back(p);
  // Counts each entry handed out, so a listing of three processes adds 3 and a successful single
  // lookup adds 1.
  reads_ += out.size();
  return out;
}

// Leaves reads_ alone, so the counter shows only how many full entries were fetched, not how often
// pids were listed.
std::vector<std::int32_t> SimulatedProcessTable::running_pids() {
  std::lock_guard lock(mu_);
  std::vector<std::int32_t> out;
  for (const auto& [pid, p] : processes_)
    if (pid != own_pid_) out.push_back(pid);
  return out;
}

std::optional<ProcessInfo> SimulatedProcessTable::process(std::int32_t pid) {
  std::lock_guard lock(mu_);
  auto it = processes_.find(pid);
  if (it == processes_.end() || pid == own_pid_) return std::nullopt;
  ++reads_;
  return it->second;
}

std::size_t SimulatedProcessTable::reads() {
  std::lock_guard lock(mu_);
  return reads_;
}

}  // namespace zarn::platform::workspace
