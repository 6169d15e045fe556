// An untrusted X client (the X server's security extension) gets no synthesised input: the
// desktop's refusal of the keystroke permission.

#include <gtest/gtest.h>

#include "platform/keystrokes/xtest_keystrokes.hpp"
#include "support/ax_stack.hpp"

namespace zarn::platform::keystrokes {
namespace {

using zarn::testing::AsUntrustedClient;
using zarn::testing::AxStack;
using zarn::testing::XSecurity;

TEST(UntrustedClient, cannot_create_an_event_source_while_a_trusted_one_can) {
  auto& stack = AxStack::get(XSecurity::On);
  ZARN_REQUIRE_AX_STACK(stack);
  XTestKeystrokes keys;
  EXPECT_TRUE(keys.can_post_events());
  AsUntrustedClient untrusted(stack.desktop());
  EXPECT_FALSE(keys.can_post_events());
  auto source = keys.create_event_source();
  ASSERT_FALSE(source.has_value());
  EXPECT_EQ(source.error(), "The X server does not let this client synthesise input");
}

}  // namespace
}  // namespace zarn::platform::keystrokes
