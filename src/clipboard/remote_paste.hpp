#pragma once

// A text sent from another device ("Zarn Connect"): put on the clipboard and, when asked, pasted
// into the focused application with a dictation's confirmation and clipboard restore.

#include <string>

#include "accessibility/paste_window.hpp"
#include "base/json/record.hpp"
#include "base/result/result.hpp"
#include "clipboard/clipboard.hpp"
#include "platform/pasteboard/pasteboard.hpp"

namespace zarn::clipboard {

enum class RemotePasteStatus { Applied, ClipboardOnly };

constexpr auto describe(json::Tag<RemotePasteStatus>) {
  return json::enumeration<RemotePasteStatus>(
      "RemotePasteStatus",
      {{"APPLIED", RemotePasteStatus::Applied}, {"CLIPBOARD_ONLY", RemotePasteStatus::ClipboardOnly}});
}

struct RemotePasteResult {
  // ClipboardOnly also when the paste was made but did not land.
  RemotePasteStatus status = RemotePasteStatus::ClipboardOnly;
  friend bool operator==(const RemotePasteResult&, const RemotePasteResult&) = default;
};

constexpr auto describe(json::Tag<RemotePasteResult>) {
  return json::record<RemotePasteResult>("RemotePasteResult",
                                         json::field("status", &RemotePasteResult::status));
}

enum class AutoPaste { Off, On };

// Blocks on the clipboard, the pre-paste read, the keystroke and up to 2 s for the verdict: run it
// on the blocking pool. Empty or blank text is refused with the clipboard untouched; with
// auto-paste off, or when the keystroke cannot be sent, the text stays on the clipboard
// (ClipboardOnly). The user's clipboard is put back by the confirmation, on its own schedule.
Result<RemotePasteResult> paste_remote_text(Clipboard& clipboard,
                                            platform::pasteboard::Pasteboard& pasteboard,
                                            accessibility::PasteWindow& window, const std::string& text,
                                            AutoPaste auto_paste, EnterMode enter_mode);

}  // namespace zarn::clipboard
