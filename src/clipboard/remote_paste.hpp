#pragma once

// The answer of "paste_remote_text": whether a text the front end handed over was pasted or only
// left on the clipboard.

#include "base/json/record.hpp"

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

}  // namespace zarn::clipboard
