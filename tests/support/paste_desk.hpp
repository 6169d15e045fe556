#pragma once

// The paste road's services on the private desktop, wired as the product wires them: the
// accessibility readers and probes, the paste window, the GTK clipboard, XTEST keys and the
// clipboard over them. Link zarn_clipboard, zarn_platform_keystrokes, zarn_platform_pasteboard
// and zarn_test_ax_stack.

#include "accessibility/edit_probes.hpp"
#include "accessibility/paste_window.hpp"
#include "base/runtime/clock.hpp"
#include "clipboard/clipboard.hpp"
#include "platform/keystrokes/xtest_keystrokes.hpp"
#include "platform/pasteboard/gtk_pasteboard.hpp"
#include "support/ax_stack.hpp"

namespace zarn::testing {

struct PasteDesk {
  explicit PasteDesk(AxStack& desktop) : stack(desktop) {}

  AxStack& stack;
  accessibility::AppContextReader apps{stack.api(), stack.workspace()};
  accessibility::TextContextReader text{apps};
  accessibility::EditProbes probes{apps, text};
  accessibility::PasteWindow window{runtime::system_clock()};
  platform::pasteboard::GtkPasteboard pasteboard{stack.gtk()};
  platform::keystrokes::XTestKeystrokes keys;
  clipboard::Clipboard clipboard{
      pasteboard, keys, stack.gtk(), probes, "ai.zarn.desktop", runtime::system_clock()};
};

}  // namespace zarn::testing
