#pragma once

// A workspace whose applications and frontmost window a test sets, for the cases a real desktop
// cannot show on demand (an application that vanishes between two reads, no display at all).

#include <map>
#include <mutex>

#include "platform/workspace/workspace.hpp"

namespace zarn::platform::workspace {

class SimulatedWorkspace final : public Workspace {
 public:
  void add(RunningApplication app, std::string window_title = {});
  void remove(std::int32_t pid);
  // 0: no window has the focus.
  void set_frontmost(std::int32_t pid);
  void set_window_access(WindowAccess access);

  std::optional<RunningApplication> frontmost_application() override;
  std::optional<RunningApplication> running_application(std::int32_t pid) override;
  std::optional<FrontmostWindow> frontmost_window() override;
  // A simulated application shows no real window.
  std::vector<WindowFrame> window_frames(std::int32_t) override { return {}; }
  WindowAccess window_access() override;

 private:
  struct Entry {
    RunningApplication app;
    std::string title;
  };
  std::mutex mu_;
  std::map<std::int32_t, Entry> apps_;
  std::int32_t frontmost_ = 0;
  WindowAccess access_ = WindowAccess::Permitted;
};

}  // namespace zarn::platform::workspace
