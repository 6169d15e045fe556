#pragma once

// What edit mode and the paste confirmation read of the other application: the selection an
// edit-mode take starts from, whether that target is still there just before the replacement,
// and, around a paste, the text before the caret and what kind of element has the focus.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "accessibility/app_context.hpp"
#include "accessibility/one_value.hpp"
#include "accessibility/text_context.hpp"

namespace zarn::accessibility {

inline constexpr std::size_t kMinSelectionChars = 3;       // trimmed
inline constexpr std::size_t kMaxSelectionChars = 20'000;  // untrimmed
inline constexpr std::chrono::milliseconds kWakeRetryDelay{200};
inline constexpr std::chrono::milliseconds kWakeRetryLimit{150};

struct EditSelection {
  std::string bundle_id;
  std::string text;  // as read, untrimmed
  std::int32_t pid = 0;
  // Unicode scalar values of `text`.
  std::size_t char_count() const;
  friend bool operator==(const EditSelection&, const EditSelection&) = default;
};

struct ProbeFound {
  EditSelection selection;
};
struct ProbeNoFocusedElement {
  std::string bundle_id;
  std::int32_t pid = 0;
  bool woke = false;  // this read woke the application's tree
};
struct ProbeSkipped {};
using SelectionProbeOutcome = std::variant<ProbeFound, ProbeNoFocusedElement, ProbeSkipped>;

enum class EditTargetVerification { Match, Mismatch, Unreadable };
std::string_view to_string(EditTargetVerification verdict);

struct PasteTargetProbe {
  std::optional<std::string> text_before_cursor;
  std::optional<std::string> focused_role;
  std::optional<std::string> frontmost_bundle_id;
  bool has_focused_element = false;
  bool accepts_text = false;
  friend bool operator==(const PasteTargetProbe&, const PasteTargetProbe&) = default;
};

enum class Retry { No, Yes };

class EditProbes {
 public:
  EditProbes(AppContextReader& apps, TextContextReader& text);

  AppContextReader& apps() const { return apps_; }

  // On the accessibility thread.
  SelectionProbeOutcome read_frontmost_selection_hop(const std::string& own_bundle_id, Retry retry,
                                                     std::int32_t expected_pid);
  EditTargetVerification verify_edit_target_impl(const std::string& bundle_id, const std::string& text,
                                                 std::int32_t pid);
  PasteTargetProbe probe_paste_target();

  // Any thread but the accessibility thread: it sleeps and waits for it.
  std::optional<EditSelection> read_frontmost_selection_fresh(const std::string& own_bundle_id);
  // Blocks at most `budget`.
  EditTargetVerification verify_edit_target(const EditSelection& selection, std::chrono::milliseconds budget);

  // Any thread; returns at once. The text arrives on the channel (none when it cannot be read).
  OneValueReceiver<std::optional<std::string>> capture_text_before_cursor_async();

 private:
  AppContextReader& apps_;
  TextContextReader& text_;
};

}  // namespace zarn::accessibility
