#pragma once

// The workspace of a process that could not reach a display: no application is frontmost, none
// is known, and other windows cannot be read.

#include "platform/workspace/workspace.hpp"

namespace zarn::platform::workspace {

class NoDisplayWorkspace final : public Workspace {
 public:
  std::optional<RunningApplication> frontmost_application() override { return std::nullopt; }
  std::optional<RunningApplication> running_application(std::int32_t) override { return std::nullopt; }
  std::optional<FrontmostWindow> frontmost_window() override { return std::nullopt; }
  std::vector<WindowFrame> window_frames(std::int32_t) override { return {}; }
  WindowAccess window_access() override { return WindowAccess::NoDisplay; }
};

}  // namespace zarn::platform::workspace
