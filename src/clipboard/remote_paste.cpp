/*
 * Puts a text on the clipboard and, with auto-paste on, pastes it into the focused application and
 * turns the confirmation's verdict into a status. Three optionals carry the auto-paste state: the
 * saved clipboard, the paste-window guard and the pending caret read, all filled before the write
 * and used up after it. The order is fixed: save, write, wait until the clipboard holds the text,
 * then send the keystroke.
 */
#include "clipboard/remote_paste.hpp"

#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include "base/logging/log.hpp"
#include "base/text/white_space.hpp"

namespace zarn::clipboard {
namespace {

using namespace std::chrono_literals;

constexpr auto kPrePasteBudget = 300ms;
constexpr auto kPauseBeforePaste = 15ms;
// A verdict later than this does not change the answer: the paste is taken as made.
constexpr auto kVerdictWait = 2s;

}  // namespace

Result<RemotePasteResult> paste_remote_text(Clipboard& clipboard,
                                            platform::pasteboard::Pasteboard& pasteboard,
                                            accessibility::PasteWindow& window, const std::string& text,
                                            AutoPaste auto_paste, EnterMode enter_mode) {
  if (text::is_blank(text)) return std::unexpected(std::string("Zarn Connect text is empty"));
  const RemotePasteResult clipboard_only{RemotePasteStatus::ClipboardOnly};

  std::optional<ClipboardSnapshot> snapshot;
  std::optional<accessibility::PasteWindowGuard> guard;
  std::optional<PendingPasteTargetCapture> capture;
  // The snapshot has to come before write_text, or it would save the new text instead of the
  // user's content.
  if (auto_paste == AutoPaste::On) {
    snapshot = clipboard.capture_snapshot();
    guard.emplace(window);
    capture.emplace(clipboard.begin_paste_target_capture());
  }
  // Every return before the keystroke drops the guard (closing the window) and the snapshot
  // unrestored: the text, when it got there, stays on the clipboard.
  if (auto written = pasteboard.write_text(text); !written)
    return std::unexpected("Failed to write Zarn Connect text: " + written.error());
  TRY(clipboard.wait_for_clipboard_text(text));
  if (auto_paste == AutoPaste::Off) return clipboard_only;

  // The budget runs from the start of the read, so time spent on the clipboard counts: after 120
  // ms there, at most 180 ms are left here.
  auto pre_paste_text = std::move(*capture).wait_with_budget(kPrePasteBudget);
  std::this_thread::sleep_for(kPauseBeforePaste);
  guard->mark_paste_sent();
  if (auto pasted = clipboard.perform_paste(); !pasted) {
    logging::warn(kLogTarget, "[clipboard] Zarn Connect paste failed; keeping transcript on clipboard: {}",
                  pasted.error());
    return clipboard_only;
  }
  auto verdict = clipboard
                     .restore_snapshot_after_autopaste(std::move(snapshot), text, std::move(pre_paste_text),
                                                       std::move(*guard), enter_mode)
                     .receive_for(kVerdictWait);
  // Only a confident failure downgrades the answer; no verdict in time, Ambiguous and
  // HiddenTextTarget all report Applied.
  if (verdict && verdict->outcome == PasteOutcome::ConfidentFailure) return clipboard_only;
  return RemotePasteResult{RemotePasteStatus::Applied};
}

}  // namespace zarn::clipboard
