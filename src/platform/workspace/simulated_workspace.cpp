#include "platform/workspace/simulated_workspace.hpp"

namespace zarn::platform::workspace {

void SimulatedWorkspace::add(RunningApplication app, std::string window_title) {
  std::lock_guard lock(mu_);
  auto pid = app.pid;
  apps_[pid] = Entry{std::move(app), std::move(window_title)};
}

void SimulatedWorkspace::remove(std::int32_t pid) {
  std::lock_guard lock(mu_);
  apps_.erase(pid);
}

void SimulatedWorkspace::set_frontmost(std::int32_t pid) {
  std::lock_guard lock(mu_);
  frontmost_ = pid;
}

void SimulatedWorkspace::set_window_access(WindowAccess access) {
  std::lock_guard lock(mu_);
  access_ = access;
}

std::optional<RunningApplication> SimulatedWorkspace::frontmost_application() {
  std::lock_guard lock(mu_);
  auto it = apps_.find(frontmost_);
  if (it == apps_.end()) return std::nullopt;
  return it->second.app;
}

std::optional<RunningApplication> SimulatedWorkspace::running_application(std::int32_t pid) {
  std::lock_guard lock(mu_);
  auto it = apps_.find(pid);
  if (it == apps_.end()) return std::nullopt;
  return it->second.app;
}

std::optional<FrontmostWindow> SimulatedWorkspace::frontmost_window() {
  std::lock_guard lock(mu_);
  auto it = apps_.find(frontmost_);
  if (it == apps_.end()) return std::nullopt;
  return FrontmostWindow{static_cast<std::uint32_t>(frontmost_), frontmost_, it->second.title};
}

WindowAccess SimulatedWorkspace::window_access() {
  std::lock_guard lock(mu_);
  return access_;
}

}  // namespace zarn::platform::workspace
