/*
 * Reads the focused element of the frontmost application and turns what it finds into an edit
 * selection, a verdict on an earlier selection, or a picture of the paste target. The reads run on
 * the accessibility thread; the calls for other threads hand work to it and take the answer back
 * through on_main_thread or a one-value channel. An edit starts with
 * read_frontmost_selection_fresh, whose result verify_edit_target later compares with what is
 * selected by then. Nothing is kept between calls, so each verdict rests on a new read.
 */
#include "accessibility/edit_probes.hpp"

#include <thread>

#include "accessibility/main_thread.hpp"
#include "accessibility/text_rules.hpp"
#include "base/logging/log.hpp"
#include "base/text/utf8.hpp"

namespace zarn::accessibility {

namespace {

// Cuts off the fraction: 1.9 ms gives 1.
std::int64_t whole_ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

// Counts code points rather than bytes, so "añb" is 3 although UTF-8 stores it in 4 bytes. The
// size limit is compared with this number.
std::size_t EditSelection::char_count() const { return text::code_point_count(text); }

// The switch has no default, so a compiler can point out an enumerator added later; a value that
// matches no case reads "Unreadable".
std::string_view to_string(EditTargetVerification verdict) {
  switch (verdict) {
    case EditTargetVerification::Match:
      return "Match";
    case EditTargetVerification::Mismatch:
      return "Mismatch";
    case EditTargetVerification::Unreadable:
      break;
  }
  return "Unreadable";
}

EditProbes::EditProbes(AppContextReader& apps, TextContextReader& text) : apps_(apps), text_(text) {}

// One read in a single visit to the accessibility thread. ProbeNoFocusedElement is the one outcome
// that can lead to a second visit; the other failures end as ProbeSkipped. `expected_pid` counts
// only with Retry::Yes, which is why the first visit can pass 0.
SelectionProbeOutcome EditProbes::read_frontmost_selection_hop(const std::string& own_bundle_id, Retry retry,
                                                               std::int32_t expected_pid) {
  auto app = apps_.get_frontmost_app_impl();
  if (!app) return ProbeSkipped{};
  if (app->bundle_id == own_bundle_id) {
    logging::debug(kLogTarget, "[accessibility] edit selection probe skipped: Zarn is frontmost");
    return ProbeSkipped{};
  }
  // The user may switch applications during the wait before the retry. If the first visit saw pid
  // 40 and pid 41 is in front now, going on would return a selection from the wrong application.
  if (retry == Retry::Yes && app->pid != expected_pid) {
    logging::debug(
        kLogTarget,
        "[accessibility] edit selection probe skipped: the frontmost app changed to {} during the wake retry",
        app->bundle_id);
    return ProbeSkipped{};
  }
  // Waking comes before the focus query, and its result travels in the outcome: without a wake, a
  // second read has no reason to go better.
  bool woke = apps_.wake_ax_tree_for_app(app->pid, app->bundle_id);
  auto element = text_.get_focused_element();
  if (!element) return ProbeNoFocusedElement{app->bundle_id, app->pid, woke};
  // Checked before the selection is read, so the contents of a secure field are never fetched
  // here.
  if (text_.is_secure_text_field(*element)) {
    logging::debug(kLogTarget,
                   "[accessibility] edit selection probe skipped: focused element is a secure text field");
    return ProbeSkipped{};
  }
  auto selected = text_.read_selected_text(*element);
  if (!selected) return ProbeSkipped{};
  return ProbeFound{EditSelection{app->bundle_id, std::move(*selected), app->pid}};
}

// Makes one read and at most one retry, then applies the length limits. None covers every other
// ending, from a stopped accessibility thread to a selection that is too long.
std::optional<EditSelection> EditProbes::read_frontmost_selection_fresh(const std::string& own_bundle_id) {
  const auto start = std::chrono::steady_clock::now();
  auto& loop = apps_.main_loop();
  auto first =
      on_main_thread(loop, [&] { return read_frontmost_selection_hop(own_bundle_id, Retry::No, 0); });
  if (!first) return std::nullopt;
  SelectionProbeOutcome outcome = std::move(*first);
  if (auto* missing = std::get_if<ProbeNoFocusedElement>(&outcome); missing && missing->woke) {
    const auto took = std::chrono::steady_clock::now() - start;
    // Only a quick first read earns the retry: after 120 ms the thread sleeps 200 ms and reads
    // again, after 160 ms it gives up, so a slow application does not hold the caller twice.
    if (took > kWakeRetryLimit) {
      logging::debug(kLogTarget,
                     "[accessibility] skipping the {} wake retry: the first read already took {}ms",
                     missing->bundle_id, whole_ms(took));
    } else {
      std::this_thread::sleep_for(kWakeRetryDelay);
      // Copied out because `missing` points into `outcome`, which is assigned below while the log
      // line still needs the name.
      const auto bundle_id = missing->bundle_id;
      const auto pid = missing->pid;
      auto again =
          on_main_thread(loop, [&] { return read_frontmost_selection_hop(own_bundle_id, Retry::Yes, pid); });
      outcome = again ? std::move(*again) : SelectionProbeOutcome(ProbeSkipped{});
      logging::debug(
          kLogTarget,
          "[accessibility] retried the {} selection read after waking its accessibility tree (found={})",
          bundle_id, std::holds_alternative<ProbeFound>(outcome));
    }
  }
  auto* found = std::get_if<ProbeFound>(&outcome);
  if (!found) return std::nullopt;
  auto& selection = found->selection;
  // The minimum looks at trimmed text, so "  ab " has 2 characters and is refused. The selection
  // itself stays untrimmed, since the later verification compares it exactly with what the
  // application reports.
  if (text::code_point_count(trim_white_space(selection.text)) < kMinSelectionChars) return std::nullopt;
  const auto count = selection.char_count();
  if (count > kMaxSelectionChars) {
    logging::info(
        kLogTarget,
        "[accessibility] edit selection of {} chars exceeds the {} char limit; continuing as plain dictation",
        count, kMaxSelectionChars);
    return std::nullopt;
  }
  logging::debug(kLogTarget, "[accessibility] edit selection probe read {} chars from {} in {}ms", count,
                 selection.bundle_id, whole_ms(std::chrono::steady_clock::now() - start));
  // `selection` is a reference into the variant, so without the move the text would be copied.
  return std::move(selection);
}

// Mismatch means that the target is known to be gone or unsuitable, Unreadable that the element or
// its selection could not be read. Pid and bundle id must both agree, so another instance of the
// same application does not pass, and the text must be equal to the last space.
EditTargetVerification EditProbes::verify_edit_target_impl(const std::string& bundle_id,
                                                           const std::string& text, std::int32_t pid) {
  auto app = apps_.get_frontmost_app_impl();
  if (!app) return EditTargetVerification::Mismatch;
  if (app->pid != pid || app->bundle_id != bundle_id) return EditTargetVerification::Mismatch;
  auto element = text_.get_focused_element();
  if (!element) return EditTargetVerification::Unreadable;
  if (text_.is_secure_text_field(*element)) return EditTargetVerification::Mismatch;
  auto selected = text_.read_selected_text(*element);
  if (!selected) return EditTargetVerification::Unreadable;
  return *selected == text ? EditTargetVerification::Match : EditTargetVerification::Mismatch;
}

EditTargetVerification EditProbes::verify_edit_target(const EditSelection& selection,
                                                      std::chrono::milliseconds budget) {
  auto [tx, rx] = one_value_channel<EditTargetVerification>();
  // A copy travels with the work item, so the selection may go before the item runs.
  apps_.main_loop().post([this, target = selection, tx = std::make_shared<decltype(tx)>(std::move(tx))] {
    tx->send(verify_edit_target_impl(target.bundle_id, target.text, target.pid));
  });
  // Running out of budget gives Unreadable, not Mismatch, because nothing was learnt about the
  // target. The posted work is not cancelled and may still run afterwards.
  if (auto verdict = rx.receive_for(budget)) return *verdict;
  logging::warn(kLogTarget, "[accessibility] edit target verification exceeded its {}ms budget",
                budget.count());
  return EditTargetVerification::Unreadable;
}

OneValueReceiver<std::optional<std::string>> EditProbes::capture_text_before_cursor_async() {
  auto [tx, rx] = one_value_channel<std::optional<std::string>>();
  apps_.main_loop().post([this, tx = std::make_shared<decltype(tx)>(std::move(tx))] {
    // The wake is only an attempt: its result is dropped and the text is read straight after, with
    // no wait or retry.
    if (auto app = apps_.get_frontmost_app_impl()) (void)apps_.wake_ax_tree_for_app(app->pid, app->bundle_id);
    auto text = text_.get_text_before_cursor_impl();
    tx->send(text ? std::optional<std::string>(std::move(*text)) : std::nullopt);
  });
  // A structured binding is not moved from implicitly on return, so the move has to be written
  // out.
  return std::move(rx);
}

// Each field is filled on its own and a failed read leaves its default. With no focused element,
// for instance, the role stays empty while the frontmost bundle id can still be present.
PasteTargetProbe EditProbes::probe_paste_target() {
  PasteTargetProbe probe;
  auto element = text_.get_focused_element();
  if (auto before = text_.get_text_before_cursor_impl()) probe.text_before_cursor = std::move(*before);
  probe.accepts_text = text_.focused_element_accepts_text_impl();
  if (element) {
    if (auto role = element->string_attr("AXRole")) probe.focused_role = std::move(*role);
  }
  if (auto app = apps_.get_frontmost_app_impl()) probe.frontmost_bundle_id = std::move(app->bundle_id);
  probe.has_focused_element = element.has_value();
  return probe;
}

}  // namespace zarn::accessibility
