#pragma once

// The desktop layers of this process on a private desktop, started once per test program: the
// X server, buses and window manager, then the workspace, the accessibility thread and the
// AT-SPI element layer over them. Building the element layer before any GTK loop runs keeps the
// bus connection on its own thread from the start.

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <memory>

#include "platform/accessibility/accessibility_thread.hpp"
#include "platform/accessibility/atspi_accessibility.hpp"
#include "platform/workspace/x11_workspace.hpp"
#include "support/ax_desktop.hpp"

namespace zarn::testing {

inline constexpr const char* kOwnBundleId = "ai.zarn.desktop";

class AxStack {
 public:
  // The stack of this program; started on first use (a failure fails the calling test).
  static AxStack& get(XSecurity security = XSecurity::Off) {
    static AxStack* stack = [&] {
      auto* s = new AxStack;
      s->start(security);
      // Torn down at exit in reverse order, the bus connection closed before its bus goes.
      std::atexit([] { instance()->stop(); });
      return s;
    }();
    instance() = stack;
    return *stack;
  }

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  AxDesktop& desktop() { return desktop_; }
  platform::workspace::Workspace& workspace() { return *workspace_; }
  platform::accessibility::AccessibilityThread& thread() { return *thread_; }
  platform::accessibility::AtspiAccessibility& api() { return *api_; }

 private:
  static AxStack*& instance() {
    static AxStack* p = nullptr;
    return p;
  }

  void stop() {
    api_.reset();
    thread_.reset();
    workspace_.reset();
    desktop_.stop();
  }

  void start(XSecurity security) {
    std::signal(SIGPIPE, SIG_IGN);
    if (auto e = desktop_.start(security)) {
      error_ = *e;
      return;
    }
    auto ws = platform::workspace::X11Workspace::open({::getpid(), kOwnBundleId, "Zarn"});
    if (!ws) {
      error_ = ws.error();
      return;
    }
    workspace_ = std::move(*ws);
    thread_ = std::make_unique<platform::accessibility::AccessibilityThread>();
    api_ = std::make_unique<platform::accessibility::AtspiAccessibility>(*thread_, *workspace_);
  }

  AxDesktop desktop_;
  std::string error_;
  std::unique_ptr<platform::workspace::X11Workspace> workspace_;
  std::unique_ptr<platform::accessibility::AccessibilityThread> thread_;
  std::unique_ptr<platform::accessibility::AtspiAccessibility> api_;
};

}  // namespace zarn::testing

#define ZARN_REQUIRE_AX_STACK(stack) ASSERT_TRUE((stack).ok()) << "private desktop: " << (stack).error()
