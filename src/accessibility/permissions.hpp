#pragma once

// Whether this process may read and drive other applications. The desktop grants that in two
// places: the accessibility bus must answer for its applications, and the X server must let this
// client synthesise input (an untrusted client of its security extension may not). Reading other
// windows' titles, which the meeting detector needs, takes only a display.

#include "base/result/result.hpp"
#include "platform/accessibility/element.hpp"
#include "platform/keystrokes/keystrokes.hpp"
#include "platform/workspace/workspace.hpp"

namespace zarn::accessibility {

enum class AskUser { No, Yes };

class Permissions {
 public:
  Permissions(platform::accessibility::AccessibilityApi& api, platform::keystrokes::Keystrokes& keystrokes,
              platform::workspace::Workspace& workspace);

  // Any thread: the bus is asked on the accessibility thread. With AskUser::Yes the bus is asked
  // to turn accessibility on where it is off. Never fails: a thread that has stopped is no.
  bool check_permission(AskUser prompt);
  // Not on the accessibility thread. Whether other windows' titles and owners can be read.
  Result<bool> check_automation_permission_impl(AskUser ask);

 private:
  platform::accessibility::AccessibilityApi& api_;
  platform::keystrokes::Keystrokes& keystrokes_;
  platform::workspace::Workspace& workspace_;
};

}  // namespace zarn::accessibility
