/*
 * Pastes through the system clipboard by sending Command-V, then finds out whether the text
 * arrived and puts the earlier clipboard content back. Keystrokes run as tasks on the windows loop
 * while the caller waits for their result. restore_snapshot_after_autopaste starts a detached
 * thread that runs confirm: it probes the paste target on a timeline, sends the verdict, and later
 * restores the snapshot unless the paste failed, the clipboard changed or shut-down began.
 * confirmations_mu_ guards the count of such threads, the shut-down flag and the loops they sleep
 * on; the destructor uses them to await every confirmation.
 */
#include "clipboard/clipboard.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>

#include "accessibility/main_thread.hpp"
#include "base/logging/log.hpp"

namespace zarn::clipboard {

namespace {

namespace keys = platform::keystrokes;
using Steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kBeforeKeyDown{5};
constexpr milliseconds kKeyHold{15};
// The timeout text in wait_for_clipboard_text spells out 400ms, so the two must change together.
constexpr milliseconds kClipboardWait{400};
constexpr milliseconds kClipboardPoll{20};
constexpr milliseconds kSlowPrePasteRead{50};
// The confirmation's timeline, from its start.
constexpr milliseconds kFirstProbeDelay{150};
constexpr milliseconds kSlowProbe{100};
// The two retry delays are added after the previous probe, whereas kLateProbeAt and kRestoreAt are
// measured from the start: without probe time the probes fall at 150, 400, 800 and 900 ms and the
// restore at 1200 ms.
constexpr milliseconds kFirstRetryDelay{250};
constexpr milliseconds kSecondRetryDelay{400};
constexpr milliseconds kLateProbeAt{900};
constexpr milliseconds kRestoreAt{1200};

std::int64_t whole_ms(Steady::duration d) { return std::chrono::duration_cast<milliseconds>(d).count(); }

// An optional value as the log lines write it.
template <class T>
std::string optional_text(const std::optional<T>& v) {
  return v ? fmt::format("Some({})", *v) : std::string("None");
}

std::string optional_quoted(const std::optional<std::string>& v) {
  return v ? fmt::format("Some(\"{}\")", *v) : std::string("None");
}

}  // namespace

std::string_view to_string(PasteOutcome outcome) {
  switch (outcome) {
    case PasteOutcome::Applied:
      return "Applied";
    case PasteOutcome::ConfidentFailure:
      return "ConfidentFailure";
    case PasteOutcome::Ambiguous:
      return "Ambiguous";
    case PasteOutcome::HiddenTextTarget:
      break;
  }
  return "HiddenTextTarget";
}

// Judges one probe against the text that stood before the cursor ahead of the paste. "Hi" turning
// into "Hi there" is Applied, an unchanged "Hi" is Ambiguous, and so is a missing text on either
// side. Only a probe without a focused element that accepts text is a ConfidentFailure.
PasteOutcome classify_paste_probe(const accessibility::PasteTargetProbe& probe,
                                  const std::optional<std::string>& pre_paste_text) {
  if (!probe.has_focused_element || !probe.accepts_text) return PasteOutcome::ConfidentFailure;
  if (!probe.text_before_cursor || !pre_paste_text) return PasteOutcome::Ambiguous;
  if (*probe.text_before_cursor == *pre_paste_text) return PasteOutcome::Ambiguous;
  return PasteOutcome::Applied;
}

// Can only turn a ConfidentFailure into HiddenTextTarget, and only when every condition holds;
// otherwise the verdict passes through. The change matters to confirm, which leaves the transcript
// on the clipboard for a ConfidentFailure but goes on to restore the snapshot for
// HiddenTextTarget.
PasteOutcome resolve_enter_mode_paste_outcome(PasteOutcome verdict,
                                              const std::optional<std::string>& target_app,
                                              SameApplication same_application, TargetChanged target_changed,
                                              EnterMode enter_mode, HadPrePasteText had_pre_paste_text,
                                              const std::optional<std::string>& final_role) {
  if (had_pre_paste_text == HadPrePasteText::Yes) return verdict;
  static constexpr std::string_view kControls[] = {
      "AXButton",      "AXSlider",      "AXCheckBox",           "AXMenuItem",
      "AXMenuButton",  "AXPopUpButton", "AXRadioButton",        "AXMenuBarItem",
      "AXIncrementor", "AXLink",        "AXDisclosureTriangle",
  };
  if (final_role && std::find(std::begin(kControls), std::end(kControls), *final_role) != std::end(kControls))
    return verdict;
  if (verdict == PasteOutcome::ConfidentFailure && same_application == SameApplication::Yes &&
      target_changed == TargetChanged::Yes && enter_mode == EnterMode::On && target_app == "com.openai.codex")
    return PasteOutcome::HiddenTextTarget;
  return verdict;
}

// The budget counts from started_at, not from this call: with 100 ms allowed and 30 ms gone it
// waits 70 ms more. Once the budget is used up the receiver is still asked, with a zero wait. The
// && qualifier marks the capture as used up by the call.
std::optional<std::string> PendingPasteTargetCapture::wait_with_budget(milliseconds budget) && {
  auto elapsed = Steady::now() - started_at;
  auto wait = elapsed >= budget ? Steady::duration::zero() : budget - elapsed;
  auto value = receiver.receive_for(wait);
  if (!value) {
    logging::debug(kLogTarget, "[clipboard] pre-paste AX snapshot exceeded its budget and was skipped");
    return std::nullopt;
  }
  if (auto took = Steady::now() - started_at; took > kSlowPrePasteRead)
    logging::debug(kLogTarget, "[clipboard] pre-paste AX snapshot took {}ms", whole_ms(took));
  return std::move(*value);
}

Clipboard::Clipboard(platform::pasteboard::Pasteboard& pasteboard, keys::Keystrokes& keystrokes,
                     runtime::MainLoop& windows_loop, accessibility::EditProbes& probes,
                     std::string own_bundle_id, runtime::Clock& clock)
    : pasteboard_(pasteboard),
      keystrokes_(keystrokes),
      windows_loop_(windows_loop),
      probes_(probes),
      own_bundle_id_(std::move(own_bundle_id)),
      clock_(clock) {}

// Confirmation threads are detached and use this object, so it stays alive until their count is
// zero. shut_down comes first to cut their pauses short; otherwise this wait could last through
// the rest of the timeline.
Clipboard::~Clipboard() {
  shut_down();
  std::unique_lock lock(confirmations_mu_);
  confirmations_cv_.wait(lock, [&] { return confirmations_ == 0; });
}

bool Clipboard::wait_for_confirmations(Steady::duration bound) {
  std::unique_lock lock(confirmations_mu_);
  return confirmations_cv_.wait_for(lock, bound, [&] { return confirmations_ == 0; });
}

void Clipboard::shut_down() {
  std::lock_guard lock(confirmations_mu_);
  shut_down_ = true;
  // A loop stopped before its run() starts returns from run() at once, so the stop is not lost
  // between registration and running.
  for (auto* io : pausing_) io->stop();
  confirmations_cv_.notify_all();
}

// Sleeps for delay and returns false if shut-down came before or during the wait. Checking the
// flag and registering io happen under one lock, so shut_down either finds the loop in pausing_ or
// has already set the flag.
bool Clipboard::pause(Steady::duration delay) {
  // The confirmation has its own thread: it waits out each step on the clock, on a loop of its
  // own that shut-down stops.
  boost::asio::io_context io;
  {
    std::lock_guard lock(confirmations_mu_);
    if (shut_down_) return false;
    pausing_.push_back(&io);
  }
  boost::asio::co_spawn(io, clock_.sleep_for(delay), boost::asio::detached);
  io.run();
  std::lock_guard lock(confirmations_mu_);
  // io leaves the list before it goes out of scope, so shut_down cannot stop a destroyed loop.
  std::erase(pausing_, &io);
  return !shut_down_;
}

// ---- keystrokes ----

Result<void> Clipboard::press(keys::VirtualKey key, keys::EventFlags flags) {
  // Posts key-down and key-up as one task to the windows loop, and blocks the caller for up to
  // kKeystrokeWait until the task's result comes through the channel.
  auto [tx, rx] = accessibility::one_value_channel<Result<void>>();
  windows_loop_.post([this, key, flags, tx = std::make_shared<decltype(tx)>(std::move(tx))] {
    auto post = [&]() -> Result<void> {
      auto source = keystrokes_.create_event_source();
      if (!source) return std::unexpected(std::string("Failed to create CGEventSource: ()"));
      std::this_thread::sleep_for(kBeforeKeyDown);
      auto down = (*source)->create_keyboard_event(key, keys::KeyDirection::Down);
      if (!down) return std::unexpected(std::string("Failed to create keydown event: ()"));
      down->flags = flags;
      if (auto posted = (*source)->post(*down); !posted)
        return std::unexpected("Failed to post keydown event: " + posted.error());
      std::this_thread::sleep_for(kKeyHold);
      auto up = (*source)->create_keyboard_event(key, keys::KeyDirection::Up);
      if (!up) return std::unexpected(std::string("Failed to create keyup event: ()"));
      up->flags = flags;
      if (auto posted = (*source)->post(*up); !posted)
        return std::unexpected("Failed to post keyup event: " + posted.error());
      return {};
    };
    tx->send(post());
  });
  auto result = rx.receive_for(kKeystrokeWait);
  if (!result)
    return std::unexpected(std::string("Failed to receive result from main thread: channel closed"));
  return std::move(*result);
}

Result<void> Clipboard::perform_paste() { return press(keys::VirtualKey::V, keys::EventFlags::Command); }
Result<void> Clipboard::press_return() { return press(keys::VirtualKey::Return, keys::EventFlags::None); }
Result<void> Clipboard::press_delete() { return press(keys::VirtualKey::Delete, keys::EventFlags::None); }

// ---- snapshots ----

ClipboardSnapshot Clipboard::capture_snapshot() {
  // The first kind found wins, in the order files, image, text, and the others are not saved. An
  // empty file list counts as no files and falls through.
  if (auto files = pasteboard_.read_files(); files && !files->empty()) return Files{std::move(*files)};
  if (auto image = pasteboard_.read_image()) return std::move(*image);
  if (auto text = pasteboard_.read_text()) return Text{std::move(*text)};
  return Empty{};
}

Result<void> Clipboard::restore_snapshot(const ClipboardSnapshot& snapshot) {
  auto with_prefix = [](Result<void> r, std::string_view prefix) -> Result<void> {
    if (!r) return std::unexpected(std::string(prefix) + r.error());
    return {};
  };
  if (auto* files = std::get_if<Files>(&snapshot))
    return with_prefix(pasteboard_.write_files(files->paths), "Failed to restore file clipboard data: ");
  if (auto* image = std::get_if<platform::pasteboard::Image>(&snapshot))
    return with_prefix(pasteboard_.write_image(*image), "Failed to restore image clipboard: ");
  if (auto* text = std::get_if<Text>(&snapshot))
    return with_prefix(pasteboard_.write_text(text->text), "Failed to restore text clipboard: ");
  // What is left is Empty: the capture found none of the three kinds, so putting it back means
  // clearing the clipboard.
  return with_prefix(pasteboard_.clear(), "Failed to clear clipboard during restore: ");
}

Result<void> Clipboard::wait_for_clipboard_text(std::string_view expected) {
  const auto deadline = Steady::now() + kClipboardWait;
  for (;;) {
    // Reading comes before the deadline check, so the text is looked for at least once and once
    // more after the last sleep.
    if (auto text = pasteboard_.read_text(); text && *text == expected) return {};
    if (Steady::now() >= deadline)
      return std::unexpected(
          std::string("Timed out waiting for clipboard to contain transcript after 400ms"));
    std::this_thread::sleep_for(kClipboardPoll);
  }
}

PendingPasteTargetCapture Clipboard::begin_paste_target_capture() {
  auto receiver = probes_.capture_text_before_cursor_async();
  // The start time is taken here, so whatever the caller does before wait_with_budget uses up part
  // of the budget.
  return PendingPasteTargetCapture{std::move(receiver), Steady::now()};
}

// ---- confirmation ----

accessibility::PasteTargetProbe Clipboard::probe() {
  auto start = Steady::now();
  auto probe = accessibility::on_main_thread(probes_.apps().main_loop(),
                                             [this] { return probes_.probe_paste_target(); });
  if (auto took = Steady::now() - start; took > kSlowProbe)
    logging::debug(kLogTarget, "[clipboard] post-paste AX confirmation check took {}ms", whole_ms(took));
  // A probe that never ran found nothing.
  return probe ? std::move(*probe) : accessibility::PasteTargetProbe{};
}

// Starts the confirmation and returns without waiting for it; the receiver gets the verdict before
// the clipboard is restored, so its arrival does not mean the restore is over.
accessibility::OneValueReceiver<PasteConfirmation> Clipboard::restore_snapshot_after_autopaste(
    std::optional<ClipboardSnapshot> snapshot, std::string pasted_text,
    std::optional<std::string> pre_paste_text, accessibility::PasteWindowGuard guard, EnterMode enter_mode) {
  auto [tx, rx] = accessibility::one_value_channel<PasteConfirmation>();
  {
    std::lock_guard lock(confirmations_mu_);
    // Counted before the thread exists, so a destructor that runs right afterwards already waits
    // for it.
    ++confirmations_;
  }
  std::thread([this, snapshot = std::move(snapshot), pasted_text = std::move(pasted_text),
               pre_paste_text = std::move(pre_paste_text), guard = std::move(guard), enter_mode,
               tx = std::move(tx)]() mutable {
    confirm(std::move(snapshot), std::move(pasted_text), std::move(pre_paste_text), std::move(guard),
            enter_mode, std::move(tx));
    // Count and notification share the lock: the destructor can return from its wait only after
    // this lock is released, by which time the condition variable is no longer used here.
    std::lock_guard lock(confirmations_mu_);
    --confirmations_;
    confirmations_cv_.notify_all();
  }).detach();
  return std::move(rx);
}

void Clipboard::confirm(std::optional<ClipboardSnapshot> snapshot, std::string pasted_text,
                        std::optional<std::string> pre_paste_text, accessibility::PasteWindowGuard guard,
                        EnterMode enter_mode, accessibility::OneValueSender<PasteConfirmation> reply) {
  // The results of the pauses before the verdict are ignored: after shut-down they return at once
  // and the probes follow without delay, while the last pause, before the restore, is the one that
  // ends the job.
  const auto t0 = clock_.now();
  (void)pause(kFirstProbeDelay);
  // Return is sent before the first probe, so in Enter mode the probes see the target as it is
  // after that key press.
  if (enter_mode == EnterMode::On) {
    if (auto r = press_return(); !r)
      logging::warn(kLogTarget, "[clipboard] Failed to press Enter mode Return: {}", r.error());
  }
  auto p = probe();
  int probes = 1;
  auto verdict = classify_paste_probe(p, pre_paste_text);
  const auto target_app = p.frontmost_bundle_id;
  bool same_application = true;

  // A retry counts only while the same application is in front.
  auto retry = [&](milliseconds delay, std::string_view different_app_line) {
    (void)pause(delay);
    auto next = probe();
    ++probes;
    // On an app switch neither p nor verdict is touched, so both still describe the last probe
    // that saw the first application in front.
    if (next.frontmost_bundle_id != target_app) {
      logging::log_message(logging::Level::Debug, kLogTarget, different_app_line);
      same_application = false;
      return;
    }
    p = std::move(next);
    verdict = classify_paste_probe(p, pre_paste_text);
  };
  constexpr std::string_view kRetryOtherApp =
      "[clipboard] paste retry probe saw a different frontmost app; keeping the failure verdict";
  if (verdict == PasteOutcome::ConfidentFailure) retry(kFirstRetryDelay, kRetryOtherApp);
  if (same_application && verdict == PasteOutcome::ConfidentFailure) retry(kSecondRetryDelay, kRetryOtherApp);
  // The late probe is made only for a known application other than this one. If the earlier steps
  // ended at 820 ms, the pause is 80 ms; past 900 ms there is none.
  if (verdict == PasteOutcome::ConfidentFailure && same_application && target_app &&
      *target_app != own_bundle_id_) {
    if (auto since = clock_.now() - t0; since < kLateProbeAt) (void)pause(kLateProbeAt - since);
    auto late = probe();
    ++probes;
    if (late.frontmost_bundle_id != target_app) {
      logging::debug(
          kLogTarget,
          "[clipboard] late paste probe saw a different frontmost app; keeping the failure verdict");
    } else {
      p = std::move(late);
      if (auto rescued = classify_paste_probe(p, pre_paste_text); rescued != PasteOutcome::ConfidentFailure) {
        logging::info(kLogTarget,
                      "[clipboard] late probe rescued classification={} at {}ms after paste (app={})",
                      to_string(rescued), whole_ms(clock_.now() - t0), optional_quoted(target_app));
        verdict = rescued;
      }
    }
  }
  // Must be read before guard is moved into the closing scope below.
  const bool target_changed = guard.target_changed();
  verdict = resolve_enter_mode_paste_outcome(
      verdict, target_app, same_application ? SameApplication::Yes : SameApplication::No,
      target_changed ? TargetChanged::Yes : TargetChanged::No, enter_mode,
      pre_paste_text ? HadPrePasteText::Yes : HadPrePasteText::No, p.focused_role);
  auto length = [](const std::optional<std::string>& s) {
    return s ? std::optional<std::size_t>(s->size()) : std::nullopt;
  };
  logging::debug(kLogTarget,
                 "[clipboard] paste probe: outcome={}, pre_len={}, post_len={}, focused={}, accepts_text={}, "
                 "target_changed={}, role={}, app={}, probes={}",
                 to_string(verdict), optional_text(length(pre_paste_text)),
                 optional_text(length(p.text_before_cursor)), p.has_focused_element, p.accepts_text,
                 target_changed, optional_quoted(p.focused_role), optional_quoted(p.frontmost_bundle_id),
                 probes);
  {
    // The paste window closes before the flow that pasted hears the verdict.
    auto closing = std::move(guard);
  }
  reply.send(PasteConfirmation{verdict, target_app});

  if (verdict == PasteOutcome::ConfidentFailure) {
    logging::debug(
        kLogTarget,
        "[clipboard] Paste did not land in a focused text context; keeping the transcript on the clipboard");
    return;
  }
  // No snapshot means nothing to put back, unlike an Empty snapshot, which clears the clipboard.
  if (!snapshot) return;
  const auto since = clock_.now() - t0;
  // At 850 ms the pause is 350 ms. Past 1200 ms it is zero, but pause is still called because it
  // also reports shut-down.
  if (!pause(since < kRestoreAt ? kRestoreAt - since : Steady::duration::zero())) {
    logging::debug(kLogTarget, "[clipboard] Skip restore because the application is quitting");
    return;
  }
  // The user's content goes back only while the clipboard still holds what was pasted.
  if (auto current = pasteboard_.read_text(); current && *current == pasted_text) {
    // The verdict has already been sent, so a failed restore can only be logged.
    if (auto r = restore_snapshot(*snapshot); !r)
      logging::warn(kLogTarget, "[clipboard] Failed to restore clipboard: {}", r.error());
  } else {
    logging::debug(kLogTarget, "[clipboard] Skip restore because clipboard changed after auto-paste");
  }
}

}  // namespace zarn::clipboard
