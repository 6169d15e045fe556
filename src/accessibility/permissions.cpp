#include "accessibility/permissions.hpp"

#include "accessibility/main_thread.hpp"

namespace zarn::accessibility {

namespace ax = platform::accessibility;

Permissions::Permissions(ax::AccessibilityApi& api, platform::keystrokes::Keystrokes& keystrokes,
                         platform::workspace::Workspace& workspace)
    : api_(api), keystrokes_(keystrokes), workspace_(workspace) {}

bool Permissions::check_permission(AskUser prompt) {
  auto trusted = on_main_thread(api_.main_loop(), [&] {
    return api_.is_process_trusted(prompt == AskUser::Yes ? ax::Prompt::Yes : ax::Prompt::No);
  });
  // Reading without pasting is no use to a dictation: both halves count.
  return trusted.value_or(false) && keystrokes_.can_post_events();
}

Result<bool> Permissions::check_automation_permission_impl(AskUser /*ask*/) {
  // The desktop has no consent to ask for: the display either lets this client read or it is
  // not there.
  return workspace_.window_access() == platform::workspace::WindowAccess::Permitted;
}

}  // namespace zarn::accessibility
