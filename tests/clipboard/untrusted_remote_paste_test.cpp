// A remote paste from an untrusted X client (the X server's security extension): the keystroke
// is refused, the answer is CLIPBOARD_ONLY with the text left on the clipboard, and the process
// carries on.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "clipboard/remote_paste.hpp"
#include "support/ax_stack.hpp"
#include "support/log_capture.hpp"
#include "support/paste_desk.hpp"

namespace zarn::clipboard {
namespace {

using namespace std::chrono_literals;
using zarn::testing::AsUntrustedClient;
using zarn::testing::AxStack;
using zarn::testing::XSecurity;

TEST(UntrustedRemotePaste, a_refused_keystroke_leaves_the_text_on_the_clipboard) {
  auto& stack = AxStack::get(XSecurity::On);
  ZARN_REQUIRE_AX_STACK(stack);
  zarn::testing::PasteDesk desk(stack);
  zarn::testing::LogCapture log;
  ASSERT_TRUE(desk.pasteboard.write_text("what the user had"));
  AsUntrustedClient untrusted(stack.desktop());
  EXPECT_EQ(paste_remote_text(desk.clipboard, desk.pasteboard, desk.window, "by hand", AutoPaste::On,
                              EnterMode::Off),
            RemotePasteResult{RemotePasteStatus::ClipboardOnly});
  EXPECT_FALSE(desk.window.active());
  EXPECT_EQ(log.matching("[clipboard] Zarn Connect paste failed; keeping transcript on clipboard: Failed to "
                         "create CGEventSource: ()")
                .size(),
            1u);
  // No snapshot is put back: the text waits for the user.
  ASSERT_TRUE(desk.clipboard.wait_for_confirmations(5s));
  auto text = desk.pasteboard.read_text();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "by hand");
}

}  // namespace
}  // namespace zarn::clipboard
