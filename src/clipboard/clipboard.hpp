#pragma once

// Text into another application by way of the clipboard: snapshots of what the user had there,
// the synthesised paste, Return and Delete keys, the wait until the clipboard holds the text,
// the target's text before the caret just before the paste, and the confirmation after it, which
// classifies the paste and puts the user's clipboard back unless someone changed it since.

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "accessibility/edit_probes.hpp"
#include "accessibility/one_value.hpp"
#include "accessibility/paste_window.hpp"
#include "base/json/record.hpp"
#include "base/result/result.hpp"
#include "base/runtime/clock.hpp"
#include "base/runtime/main_loop.hpp"
#include "platform/keystrokes/keystrokes.hpp"
#include "platform/pasteboard/pasteboard.hpp"

namespace zarn::clipboard {

inline constexpr std::string_view kLogTarget = "zarn_lib::clipboard";

// The longest a key press waits for the windows' loop to have posted it.
inline constexpr std::chrono::seconds kKeystrokeWait{2};

// The clipboard content saved before a paste, by the first kind it holds.
struct Files {
  std::vector<std::string> paths;  // never empty
  friend bool operator==(const Files&, const Files&) = default;
};
struct Text {
  std::string text;
  friend bool operator==(const Text&, const Text&) = default;
};
struct Empty {
  friend bool operator==(const Empty&, const Empty&) = default;
};
using ClipboardSnapshot = std::variant<Files, platform::pasteboard::Image, Text, Empty>;

enum class PasteOutcome { Applied, ConfidentFailure, Ambiguous, HiddenTextTarget };
std::string_view to_string(PasteOutcome outcome);

// The verdict as the pages read it in "paste-outcome".
constexpr auto describe(json::Tag<PasteOutcome>) {
  return json::enumeration<PasteOutcome>("PasteOutcome",
                                         {{"applied", PasteOutcome::Applied},
                                          {"confident_failure", PasteOutcome::ConfidentFailure},
                                          {"ambiguous", PasteOutcome::Ambiguous},
                                          {"hidden_text_target", PasteOutcome::HiddenTextTarget}});
}

struct PasteConfirmation {
  PasteOutcome outcome = PasteOutcome::Ambiguous;
  // The frontmost application's bundle identifier at the first probe after the paste.
  std::optional<std::string> target_app;
  friend bool operator==(const PasteConfirmation&, const PasteConfirmation&) = default;
};

// A text-before-caret read in progress.
struct PendingPasteTargetCapture {
  accessibility::OneValueReceiver<std::optional<std::string>> receiver;
  std::chrono::steady_clock::time_point started_at;

  // Waits at most what is left of `budget` since the read started.
  std::optional<std::string> wait_with_budget(std::chrono::milliseconds budget) &&;
};

enum class EnterMode { Off, On };

// One probe against the text before the caret from before the paste.
PasteOutcome classify_paste_probe(const accessibility::PasteTargetProbe& probe,
                                  const std::optional<std::string>& pre_paste_text);

enum class SameApplication { No, Yes };
enum class TargetChanged { No, Yes };
enum class HadPrePasteText { No, Yes };

PasteOutcome resolve_enter_mode_paste_outcome(PasteOutcome verdict,
                                              const std::optional<std::string>& target_app,
                                              SameApplication same_application, TargetChanged target_changed,
                                              EnterMode enter_mode, HadPrePasteText had_pre_paste_text,
                                              const std::optional<std::string>& final_role);

class Clipboard {
 public:
  // `windows_loop` runs the keystrokes (the windows' main loop); the probes run on the
  // accessibility thread. `own_bundle_id` is this application's. `clock` paces the confirmation's
  // probes and the restore.
  Clipboard(platform::pasteboard::Pasteboard& pasteboard, platform::keystrokes::Keystrokes& keystrokes,
            runtime::MainLoop& windows_loop, accessibility::EditProbes& probes, std::string own_bundle_id,
            runtime::Clock& clock);
  // Shuts down, then waits for the confirmations still under way.
  ~Clipboard();
  Clipboard(const Clipboard&) = delete;
  Clipboard& operator=(const Clipboard&) = delete;

  // From the moment the windows' loop has ended: a confirmation under way stops waiting, still
  // answers its verdict and puts nothing back on the clipboard (nothing could hand it on).
  void shut_down();

  // Each posts key-down and key-up on the windows' loop and waits for it, at most
  // `kKeystrokeWait`; not on that loop.
  Result<void> perform_paste();
  Result<void> press_return();
  Result<void> press_delete();

  ClipboardSnapshot capture_snapshot();
  Result<void> restore_snapshot(const ClipboardSnapshot& snapshot);
  // Until the clipboard holds `expected` byte for byte, for at most 400 ms.
  Result<void> wait_for_clipboard_text(std::string_view expected);
  PendingPasteTargetCapture begin_paste_target_capture();

  // Until no confirmation is under way (each has answered its verdict and put the clipboard back
  // or chosen not to), at most `bound`; false when one still is.
  bool wait_for_confirmations(std::chrono::steady_clock::duration bound);

  // Starts the confirmation of a paste that has just been sent and returns at once; the one
  // confirmation arrives on the channel. Takes over the paste window.
  accessibility::OneValueReceiver<PasteConfirmation> restore_snapshot_after_autopaste(
      std::optional<ClipboardSnapshot> snapshot, std::string pasted_text,
      std::optional<std::string> pre_paste_text, accessibility::PasteWindowGuard guard, EnterMode enter_mode);

 private:
  Result<void> press(platform::keystrokes::VirtualKey key, platform::keystrokes::EventFlags flags);
  accessibility::PasteTargetProbe probe();
  // Sleeps `delay` on the clock, or less once shut down; false when shut down.
  bool pause(std::chrono::steady_clock::duration delay);
  void confirm(std::optional<ClipboardSnapshot> snapshot, std::string pasted_text,
               std::optional<std::string> pre_paste_text, accessibility::PasteWindowGuard guard,
               EnterMode enter_mode, accessibility::OneValueSender<PasteConfirmation> reply);

  platform::pasteboard::Pasteboard& pasteboard_;
  platform::keystrokes::Keystrokes& keystrokes_;
  runtime::MainLoop& windows_loop_;
  accessibility::EditProbes& probes_;
  std::string own_bundle_id_;
  runtime::Clock& clock_;

  std::mutex confirmations_mu_;
  std::condition_variable confirmations_cv_;
  int confirmations_ = 0;
  bool shut_down_ = false;
  // The loops the confirmations are pausing on, stopped at shut-down.
  std::vector<boost::asio::io_context*> pausing_;
};

}  // namespace zarn::clipboard
