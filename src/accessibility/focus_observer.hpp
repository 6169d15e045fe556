#pragma once

// A current picture of the application the user works in, so that a dictation starts without
// waiting for accessibility reads: the cached context, kept current by a poll of the frontmost
// application every 500 ms and by one observer of that application's focus, selection, value and
// window changes; each new picture goes to the front end as "context-changed".

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>

#include "accessibility/app_context.hpp"
#include "accessibility/caret_tracker.hpp"
#include "accessibility/paste_window.hpp"
#include "accessibility/text_context.hpp"
#include "base/json/event.hpp"
#include "base/json/record.hpp"
#include "base/result/result.hpp"
#include "base/runtime/clock.hpp"
#include "platform/accessibility/element.hpp"

namespace zarn::accessibility {

inline constexpr std::chrono::milliseconds kFocusPollInterval{500};
inline constexpr std::chrono::milliseconds kTextCaptureDebounce{250};
inline constexpr std::chrono::milliseconds kSlowTextCapture{250};
// Notifications come in bursts (one per keystroke): the caret dot follows once the burst pauses.
inline constexpr std::chrono::milliseconds kCaretFollowDelay{80};

// The notifications watched on the frontmost application, in the order they are added. Window
// geometry and layout changes (content laid out anew under the focus) only move the caret dot.
inline constexpr std::string_view kWatchedNotifications[] = {
    "AXFocusedUIElementChanged", "AXSelectedTextChanged", "AXValueChanged", "AXWindowMoved",
    "AXWindowResized",           "AXLayoutChanged"};

// "Full cached context - updated on focus changes".
struct CachedContext {
  std::uint64_t captured_at = 0;  // ms since the epoch; 0 before any capture
  std::optional<AppInfo> app;
  std::optional<std::string> text_before_cursor;
  std::optional<std::string> text_after_cursor;
  std::optional<std::string> selected_text;
  std::optional<std::string> focused_text;
  std::optional<BrowserContext> browser_context;  // without page text
  friend bool operator==(const CachedContext&, const CachedContext&) = default;
};

// Every key is written, absent values as null.
constexpr auto describe(json::Tag<CachedContext>) {
  return json::record<CachedContext>(
      "CachedContext",
      json::field("capturedAt", &CachedContext::captured_at).doc("Unix milliseconds; 0 before any capture"),
      json::field("app", &CachedContext::app),
      json::field("textBeforeCursor", &CachedContext::text_before_cursor),
      json::field("textAfterCursor", &CachedContext::text_after_cursor),
      json::field("selectedText", &CachedContext::selected_text),
      json::field("focusedText", &CachedContext::focused_text),
      json::field("browserContext", &CachedContext::browser_context));
}

// "context-changed", to every window: the focus observer's new picture.
struct ContextChangedEvent {
  CachedContext context;
};
constexpr auto describe_event(json::Tag<ContextChangedEvent>) {
  return json::event("context-changed", &ContextChangedEvent::context)
      .doc("The focused application, window or text changed.");
}

// Where "context-changed" goes: every window of the front end. Before the windows exist the
// sink drops the event.
class ContextEvents {
 public:
  virtual ~ContextEvents() = default;
  virtual Result<void> emit_context_changed(json::EventMessage event) = 0;
};

class FocusObserver {
 public:
  // `own_pid` is this process's: its windows get an observer that only moves the caret dot.
  FocusObserver(AppContextReader& apps, TextContextReader& text, PasteWindow& paste, ContextEvents& events,
                CaretUpdates& caret, const runtime::Clock& clock, std::int32_t own_pid);
  // Stops the poll and, on the accessibility thread, the observer; work still queued there for
  // this object then finds it gone.
  ~FocusObserver();
  FocusObserver(const FocusObserver&) = delete;
  FocusObserver& operator=(const FocusObserver&) = delete;

  // Starts the poll and the first capture; later calls do nothing. Any thread.
  void init_app_focus_observer();
  bool initialized() const { return initialized_.load(); }

  // On the accessibility thread.
  void handle_app_change(std::int32_t pid);
  void handle_ax_observer_notification(std::string_view name);
  std::optional<CachedContext> update_text_context_only();

  // Any thread.
  void set_observer_enabled(bool enabled);
  bool observer_enabled() const { return enabled_.load(); }
  // Never waits for the accessibility thread.
  CachedContext get_cached_context() const;
  // The cached application, else a live read.
  Result<AppInfo> get_cached_app_info();
  // Replaces the cache; emits nothing.
  CachedContext capture_fresh_context();

 private:
  void poll();
  void text_refresh();
  void emit_context_changed(const CachedContext& context);
  void schedule_caret();
  std::uint64_t epoch_ms() const;

  AppContextReader& apps_;
  TextContextReader& text_;
  PasteWindow& paste_;
  ContextEvents& events_;
  CaretUpdates& caret_;
  const runtime::Clock& clock_;
  const std::int32_t own_pid_;

  mutable std::shared_mutex cache_mu_;
  CachedContext cache_;
  mutable std::shared_mutex instant_mu_;
  std::optional<runtime::Clock::Steady::time_point> last_capture_instant_;

  std::once_flag init_once_;
  std::atomic<bool> initialized_{false};
  std::atomic<bool> enabled_{true};
  std::atomic<std::uint64_t> text_capture_generation_{0};

  // Touched on the accessibility thread only. Work queued there holds `alive_` weakly.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::unique_ptr<platform::accessibility::Observer> current_observer_;
  bool current_observer_is_own_app_ = false;

  std::mutex poll_mu_;
  std::condition_variable poll_cv_;
  bool stopping_ = false;
  std::thread poll_thread_;
};

}  // namespace zarn::accessibility
