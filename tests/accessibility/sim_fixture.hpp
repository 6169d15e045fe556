#pragma once

// A scripted desktop for the accessibility readers: one frontmost application (pid 42) in the
// workspace and the element layer, and a helper to run code on the accessibility thread.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "accessibility/app_context.hpp"
#include "accessibility/main_thread.hpp"
#include "accessibility/text_context.hpp"
#include "platform/accessibility/simulated_accessibility.hpp"
#include "platform/workspace/simulated_workspace.hpp"

namespace zarn::accessibility::testing {

using Sim = platform::accessibility::SimulatedAccessibility;

inline constexpr std::int32_t kPid = 42;

class SimDesktop : public ::testing::Test {
 protected:
  SimDesktop() {
    workspace_.add({kPid, "com.example.editor", "Editor app", "/usr/bin/editor"}, "Editor window");
    workspace_.set_frontmost(kPid);
    sim_.set_focused_application(kPid);
    sim_.set(app_, "AXTitle", Sim::ok(std::string("Editor")));
  }

  // The thread stops before what its queued work uses goes.
  ~SimDesktop() override { thread_.stop(); }

  template <class F>
  auto on_thread(F fn) {
    auto r = on_main_thread(thread_, std::move(fn));
    EXPECT_TRUE(r.has_value());
    return std::move(*r);
  }

  // A focused text element of the frontmost application.
  Sim::NodeId focused_text(const std::string& text, platform::accessibility::Range selection,
                           const std::string& role = "AXTextField") {
    auto node = sim_.add_element(kPid);
    sim_.set_text(node, text, selection);
    sim_.set(node, "AXRole", Sim::ok(role));
    sim_.set(app_, "AXFocusedUIElement", Sim::ok(Sim::NodeRef{node}));
    return node;
  }

  platform::accessibility::AccessibilityThread thread_;
  Sim sim_{thread_};
  platform::workspace::SimulatedWorkspace workspace_;
  Sim::NodeId app_ = sim_.application(kPid);
  AppContextReader apps_{sim_, workspace_};
  TextContextReader text_{apps_};
};

}  // namespace zarn::accessibility::testing
