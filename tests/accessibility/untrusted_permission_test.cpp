// The refused permission as the desktop really refuses it: this process as an untrusted client
// of the X server's security extension gets no synthesised input, so accessibility counts as not
// granted, while window titles stay readable.

#include <gtest/gtest.h>

#include "accessibility/permissions.hpp"
#include "platform/keystrokes/xtest_keystrokes.hpp"
#include "support/ax_stack.hpp"

namespace zarn::accessibility {
namespace {

using zarn::testing::AsUntrustedClient;
using zarn::testing::AxStack;
using zarn::testing::XSecurity;

TEST(UntrustedPermission, an_untrusted_client_is_refused_accessibility_but_may_read_window_titles) {
  auto& stack = AxStack::get(XSecurity::On);
  ZARN_REQUIRE_AX_STACK(stack);
  platform::keystrokes::XTestKeystrokes keys;
  Permissions permissions(stack.api(), keys, stack.workspace());
  EXPECT_TRUE(permissions.check_permission(AskUser::No));
  {
    AsUntrustedClient untrusted(stack.desktop());
    EXPECT_FALSE(permissions.check_permission(AskUser::No));
    EXPECT_FALSE(permissions.check_permission(AskUser::Yes));
    EXPECT_EQ(permissions.check_automation_permission_impl(AskUser::No), true);
  }
  EXPECT_TRUE(permissions.check_permission(AskUser::No));
}

}  // namespace
}  // namespace zarn::accessibility
