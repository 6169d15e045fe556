#pragma once

// Delivery of a take's text into the focused application: the text goes onto the clipboard
// (also with auto-paste off, so the user can paste it by hand); with auto-paste on, Command+V
// follows once the clipboard shows it, and the paste confirmation classifies the paste, puts the
// user's clipboard back and is reported to the pages as "paste-outcome". An edit-mode take's
// replacement is pasted over the selection it started from instead, and reports nothing.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "accessibility/edit_probes.hpp"
#include "accessibility/paste_window.hpp"
#include "base/json/event.hpp"
#include "base/runtime/clock.hpp"
#include "clipboard/clipboard.hpp"
#include "dictation/recording_actor.hpp"
#include "platform/pasteboard/pasteboard.hpp"

namespace zarn::dictation {

inline constexpr std::chrono::milliseconds kPrePasteBudget{300};
inline constexpr std::chrono::milliseconds kPauseBeforePaste{15};
inline constexpr std::chrono::seconds kPasteOutcomeWait{5};
inline constexpr std::chrono::milliseconds kEditTargetBudget{300};

// "paste-outcome", to every window, once a take's paste is classified.
struct PasteOutcomeEvent {
  std::string request_id;  // "paste-<unix ms>-<counter>"
  clipboard::PasteOutcome outcome = clipboard::PasteOutcome::Ambiguous;
  bool auto_paste = true;         // only auto-pastes are reported
  std::uint64_t text_length = 0;  // characters, not bytes
  // None when the confirmation saw no application, or one whose name is only blanks.
  std::optional<std::string> target_app;
};

constexpr auto describe(json::Tag<PasteOutcomeEvent>) {
  return json::record<PasteOutcomeEvent>(
      "PasteOutcomeEvent", json::field("requestId", &PasteOutcomeEvent::request_id),
      json::field("outcome", &PasteOutcomeEvent::outcome),
      json::field("autoPaste", &PasteOutcomeEvent::auto_paste),
      json::field("textLength", &PasteOutcomeEvent::text_length).doc("Characters, not bytes"),
      json::field("targetApp", &PasteOutcomeEvent::target_app)
          .doc("The application pasted into, when known"));
}
constexpr auto describe_event(json::Tag<PasteOutcomeEvent>) {
  return json::event<PasteOutcomeEvent>("paste-outcome").doc("A take's auto-paste, once it is classified.");
}

class ClipboardDelivery final : public TranscriptDelivery {
 public:
  // `pasteboard` is the clipboard that `clipboard` reads and restores; `window` is the focus
  // observer's paste window; `probes` check an edit's target; `clock` stamps the request
  // identifiers.
  ClipboardDelivery(clipboard::Clipboard& clipboard, platform::pasteboard::Pasteboard& pasteboard,
                    accessibility::PasteWindow& window, accessibility::EditProbes& probes, EventEmitter emit,
                    const runtime::Clock& clock);

  TakeClipboard begin_take(const RecordingConfig& config) override;
  boost::asio::awaitable<void> deliver(TakeClipboard start, std::string text, AutoPaste auto_paste,
                                       PressReturn press_return) override;
  boost::asio::awaitable<bool> apply_edit_replacement(TakeClipboard start,
                                                      const accessibility::EditSelection& selection,
                                                      std::string replacement) override;

 private:
  std::string next_request_id();

  clipboard::Clipboard& clipboard_;
  platform::pasteboard::Pasteboard& pasteboard_;
  accessibility::PasteWindow& window_;
  accessibility::EditProbes& probes_;
  EventEmitter emit_;
  const runtime::Clock& clock_;
  // One per auto-paste sent: identifiers stay distinct when two pastes share a millisecond.
  std::atomic<std::uint64_t> pastes_sent_{0};
};

}  // namespace zarn::dictation
