#include "dictation/delivery.hpp"

#include <fmt/format.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <utility>

#include "base/logging/log.hpp"
#include "base/runtime/runtime.hpp"
#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"

namespace zarn::dictation {
namespace {

namespace asio = boost::asio;
constexpr std::string_view kTarget = "zarn_lib::recording_actor";

asio::awaitable<void> pause_before_paste() {
  asio::steady_timer pause(co_await asio::this_coro::executor, kPauseBeforePaste);
  co_await pause.async_wait(asio::use_awaitable);
}

// What a failed step of the paste logs, before its error.
struct PasteFailureLines {
  std::string_view never_shown;   // warning: the clipboard never showed the text
  std::string_view paste_failed;  // error: Command+V could not be sent
};

// The road of both branches once their text is on the clipboard: the paste window, the pre-paste
// read, the wait for the clipboard, the pause and Command+V, then the confirmation that restores
// the take's clipboard. None, with its line logged, when a step fails; the snapshot is then
// dropped unrestored and the paste window closes.
asio::awaitable<std::optional<accessibility::OneValueReceiver<clipboard::PasteConfirmation>>>
paste_and_confirm(clipboard::Clipboard& clipboard, accessibility::PasteWindow& window, TakeClipboard start,
                  const std::string& text, clipboard::EnterMode enter_mode, PasteFailureLines lines) {
  accessibility::PasteWindowGuard guard(window);
  auto capture = clipboard.begin_paste_target_capture();
  if (auto shown = clipboard.wait_for_clipboard_text(text); !shown) {
    ZARN_LOG_WARN(kTarget, "{}: {}", lines.never_shown, shown.error());
    co_return std::nullopt;
  }
  auto pre_paste_text = std::move(capture).wait_with_budget(kPrePasteBudget);
  // The one yield of the delivery: the actor's loop may serve other work meanwhile.
  co_await pause_before_paste();
  guard.mark_paste_sent();
  if (auto pasted = clipboard.perform_paste(); !pasted) {
    ZARN_LOG_ERROR(kTarget, "{}: {}", lines.paste_failed, pasted.error());
    co_return std::nullopt;
  }
  co_return clipboard.restore_snapshot_after_autopaste(
      std::move(start.snapshot), text, std::move(pre_paste_text), std::move(guard), enter_mode);
}

}  // namespace

ClipboardDelivery::ClipboardDelivery(clipboard::Clipboard& clipboard,
                                     platform::pasteboard::Pasteboard& pasteboard,
                                     accessibility::PasteWindow& window, accessibility::EditProbes& probes,
                                     EventEmitter emit, const runtime::Clock& clock)
    : clipboard_(clipboard),
      pasteboard_(pasteboard),
      window_(window),
      probes_(probes),
      emit_(std::move(emit)),
      clock_(clock) {}

TakeClipboard ClipboardDelivery::begin_take(const RecordingConfig& config) {
  if (config.auto_paste == AutoPaste::Off && config.edit_mode == EditMode::Off) return {};
  return TakeClipboard{clipboard_.capture_snapshot()};
}

std::string ClipboardDelivery::next_request_id() {
  const auto since_epoch = clock_.system_now().time_since_epoch();
  const auto ms = since_epoch.count() < 0
                      ? std::int64_t{0}
                      : std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return fmt::format("paste-{}-{}", ms, pastes_sent_.fetch_add(1));
}

asio::awaitable<void> ClipboardDelivery::deliver(TakeClipboard start, std::string text, AutoPaste auto_paste,
                                                 PressReturn press_return) {
  // An empty take leaves the clipboard as it is; its snapshot is dropped unrestored.
  if (text.empty()) co_return;
  // Also with auto-paste off: the text waits on the clipboard for the user.
  if (auto written = pasteboard_.write_text(text); !written) {
    ZARN_LOG_ERROR(kTarget, "[recording-actor] Failed to write to clipboard: {}", written.error());
    co_return;
  }
  if (auto_paste == AutoPaste::Off) co_return;

  auto confirmation = co_await paste_and_confirm(
      clipboard_, window_, std::move(start), text,
      press_return == PressReturn::Yes ? clipboard::EnterMode::On : clipboard::EnterMode::Off,
      {"[recording-actor] Skipping auto-paste because clipboard never reflected the new transcript",
       "[recording-actor] Failed to auto-paste"});
  if (!confirmation) co_return;
  const auto text_length = static_cast<std::uint64_t>(zarn::text::code_point_count(text));
  auto request_id = next_request_id();

  // The wait for the verdict never holds the actor; nobody waits for the reporter.
  asio::post(runtime::blocking_executor(),
             [receiver = std::make_shared<decltype(confirmation)::value_type>(std::move(*confirmation)),
              emit = emit_, request_id = std::move(request_id), text_length] {
               auto verdict = receiver->receive_for(kPasteOutcomeWait);
               if (!verdict) return;
               std::optional<std::string> target_app;
               if (verdict->target_app && !zarn::text::trim_white_space(*verdict->target_app).empty())
                 target_app = verdict->target_app;
               emit(json::EventMessage::of(PasteOutcomeEvent{.request_id = request_id,
                                                             .outcome = verdict->outcome,
                                                             .text_length = text_length,
                                                             .target_app = std::move(target_app)}));
             });
}

asio::awaitable<bool> ClipboardDelivery::apply_edit_replacement(TakeClipboard start,
                                                                const accessibility::EditSelection& selection,
                                                                std::string replacement) {
  const auto verification = probes_.verify_edit_target(selection, kEditTargetBudget);
  const bool matches = verification == accessibility::EditTargetVerification::Match;
  const auto& app = selection.bundle_id;
  if (replacement.empty()) {
    if (!matches) {
      ZARN_LOG_WARN(
          kTarget,
          "[recording-actor] Edit session outcome=mismatch (deletion skipped), verification={}, app={}",
          accessibility::to_string(verification), app);
      co_return false;
    }
    if (auto deleted = clipboard_.press_delete(); !deleted) {
      ZARN_LOG_ERROR(kTarget,
                     "[recording-actor] Edit session outcome=error, failed to delete the selection: {}",
                     deleted.error());
      co_return false;
    }
    ZARN_LOG_INFO(kTarget, "[recording-actor] Edit session outcome=deleted, selection_chars={}, app={}",
                  selection.char_count(), app);
    co_return true;
  }
  const auto replacement_chars = zarn::text::code_point_count(replacement);
  if (!matches)
    ZARN_LOG_WARN(kTarget,
                  "[recording-actor] Edit session outcome=kept_on_clipboard, verification={}, app={}, "
                  "replacement_chars={}",
                  accessibility::to_string(verification), app, replacement_chars);
  // Also when the target is gone: the user can paste the replacement by hand.
  if (auto written = pasteboard_.write_text(replacement); !written) {
    ZARN_LOG_ERROR(kTarget, "[recording-actor] Failed to write the edit replacement to the clipboard: {}",
                   written.error());
    co_return false;
  }
  if (!matches) co_return false;

  // The paste replaces the selection: no Delete before it. The confirmation still restores the
  // clipboard; an edit reports no outcome, and never presses Return.
  auto confirmation = co_await paste_and_confirm(
      clipboard_, window_, std::move(start), replacement, clipboard::EnterMode::Off,
      {"[recording-actor] Edit session outcome=error, clipboard never reflected the replacement",
       "[recording-actor] Edit session outcome=error, failed to paste the replacement"});
  if (!confirmation) co_return false;
  ZARN_LOG_INFO(
      kTarget, "[recording-actor] Edit session outcome=pasted, verification={}, replacement_chars={}, app={}",
      accessibility::to_string(verification), replacement_chars, app);
  co_return true;
}

}  // namespace zarn::dictation
