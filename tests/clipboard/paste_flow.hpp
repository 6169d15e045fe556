#pragma once

// The paste road the dictation takes, in its order, for tests and benchmarks: snapshot, paste
// window, pre-paste read, the text on the clipboard, Command+V and the confirmation.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "accessibility/paste_window.hpp"
#include "clipboard/clipboard.hpp"

namespace zarn::testing {

struct PasteRun {
  std::optional<clipboard::PasteConfirmation> confirmation;  // none when it did not come in time
  std::chrono::steady_clock::duration keystroke_to_verdict{};
  // From the snapshot, where the delivery starts, to the verdict.
  std::chrono::steady_clock::duration delivery_to_verdict{};
  std::string error;  // a step that failed before the keystroke
};

inline PasteRun paste_text(clipboard::Clipboard& clip, platform::pasteboard::Pasteboard& pasteboard,
                           accessibility::PasteWindow& window, const std::string& text,
                           clipboard::EnterMode mode = clipboard::EnterMode::Off,
                           const std::function<void()>& after_keystroke = {}) {
  using namespace std::chrono_literals;
  PasteRun run;
  const auto began = std::chrono::steady_clock::now();
  auto snapshot = clip.capture_snapshot();
  accessibility::PasteWindowGuard guard(window);
  auto capture = clip.begin_paste_target_capture();
  if (auto w = pasteboard.write_text(text); !w) {
    run.error = w.error();
    return run;
  }
  if (auto w = clip.wait_for_clipboard_text(text); !w) {
    run.error = w.error();
    return run;
  }
  auto pre = std::move(capture).wait_with_budget(300ms);
  guard.mark_paste_sent();
  if (auto p = clip.perform_paste(); !p) {
    run.error = p.error();
    return run;
  }
  auto sent = std::chrono::steady_clock::now();
  auto rx = clip.restore_snapshot_after_autopaste(std::move(snapshot), text, std::move(pre), std::move(guard),
                                                  mode);
  if (after_keystroke) after_keystroke();
  run.confirmation = rx.receive_for(5s);
  run.keystroke_to_verdict = std::chrono::steady_clock::now() - sent;
  run.delivery_to_verdict = std::chrono::steady_clock::now() - began;
  return run;
}

}  // namespace zarn::testing
