#pragma once

// The process table: every process the desktop runs, as /proc shows it, for the questions "which
// applications run" and "who owns this stream or window". Sandboxed applications (flatpak, snap)
// carry the store's application id, which names them better than their executable does.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zarn::platform::workspace {

struct ProcessInfo {
  std::int32_t pid = 0;
  std::string name;        // the kernel's command name (at most 15 bytes), as the process set it
  std::string executable;  // the executable's path; empty when it cannot be read
  std::string sandbox_id;  // the flatpak application id or the snap name; empty outside a sandbox

  friend bool operator==(const ProcessInfo&, const ProcessInfo&) = default;
};

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // Every process but this one, by ascending pid.
  virtual std::vector<ProcessInfo> running_processes() = 0;
  // Their pids only, by ascending pid: the cheap question whether any started or ended.
  virtual std::vector<std::int32_t> running_pids();
  // The process with this pid; none when it is gone (or is this process).
  virtual std::optional<ProcessInfo> process(std::int32_t pid) = 0;
};

// The kernel's table under `proc_root` (a folder laid out as /proc, for tests).
class ProcProcessTable final : public ProcessTable {
 public:
  explicit ProcProcessTable(std::int32_t own_pid, std::filesystem::path proc_root = "/proc");
  std::vector<ProcessInfo> running_processes() override;
  std::vector<std::int32_t> running_pids() override;
  std::optional<ProcessInfo> process(std::int32_t pid) override;

 private:
  std::int32_t own_pid_;
  std::filesystem::path root_;
};

// A table a test fills; adding a pid already there is that process running another program.
class SimulatedProcessTable final : public ProcessTable {
 public:
  explicit SimulatedProcessTable(std::int32_t own_pid = 1) : own_pid_(own_pid) {}
  void add(ProcessInfo p);
  void remove(std::int32_t pid);
  std::vector<ProcessInfo> running_processes() override;
  std::vector<std::int32_t> running_pids() override;
  std::optional<ProcessInfo> process(std::int32_t pid) override;
  // How many processes were read, one by one or in a whole table.
  std::size_t reads();

 private:
  std::int32_t own_pid_;
  std::size_t reads_ = 0;
  std::mutex mu_;
  std::map<std::int32_t, ProcessInfo> processes_;
};

}  // namespace zarn::platform::workspace
