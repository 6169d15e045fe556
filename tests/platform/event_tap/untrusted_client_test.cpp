// An untrusted X client (the X server's security extension) gets no XInput extension: the
// desktop's refusal of input monitoring, which ends the tap's run with its creation error.

#include <gtest/gtest.h>

#include "platform/event_tap/event_tap.hpp"
#include "platform/event_tap/x11_event_source.hpp"
#include "support/ax_stack.hpp"
#include "support/log_capture.hpp"

namespace zarn::platform::event_tap {
namespace {

using zarn::testing::AsUntrustedClient;
using zarn::testing::AxStack;
using zarn::testing::XSecurity;

class NoSink final : public TapSink {
 public:
  void on_event(const TapEvent&, const ModifierList&) override { ++calls; }
  void on_tick(std::chrono::steady_clock::duration) override { ++calls; }
  void on_desync(std::string_view) override { ++calls; }
  int calls = 0;
};

TEST(UntrustedClient, the_tap_cannot_be_created_while_a_trusted_client_can) {
  auto& stack = AxStack::get(XSecurity::On);
  ZARN_REQUIRE_AX_STACK(stack);
  {
    X11EventSource trusted;
    EXPECT_TRUE(trusted.create_tap().has_value());
  }
  zarn::testing::LogCapture logs;
  AsUntrustedClient untrusted(stack.desktop());
  X11EventSource source;
  NoSink sink;
  TapHealth health;
  auto result = run(source, sink, health, runtime::system_clock());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Failed to create the keyboard event tap. Accessibility permission is required.");
  EXPECT_EQ(logs.matching("the X server offers this client no XInput extension").size(), 1u);
  EXPECT_FALSE(health.tap_enabled.load());
  EXPECT_EQ(sink.calls, 0);
}

}  // namespace
}  // namespace zarn::platform::event_tap
