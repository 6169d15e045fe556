#pragma once

// The paste window: while a paste is in flight the focus observer leaves the cached context
// alone, and value and selection changes of the target within 500 ms after the paste keystroke
// are counted, so the paste confirmation can tell a target that changed unseen.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "base/runtime/clock.hpp"

namespace zarn::accessibility {

inline constexpr std::chrono::milliseconds kPasteChangeWindow{500};

class PasteWindow {
 public:
  explicit PasteWindow(const runtime::Clock& clock) : clock_(clock) {}

  // Open while any paste guard lives: a remote paste and a dictation paste may overlap, and the
  // first to end must not close the window under the other.
  bool active() const { return live_guards_.load() > 0; }
  std::uint64_t target_change_generation() const { return generation_.load(); }
  // A value or selection change of the frontmost application: counted while a paste is in flight
  // and its keystroke was sent at most 500 ms ago.
  void count_target_change();

 private:
  friend class PasteWindowGuard;

  const runtime::Clock& clock_;
  std::atomic<std::uint32_t> live_guards_{0};
  std::atomic<std::uint64_t> generation_{0};
  mutable std::shared_mutex sent_mu_;
  std::optional<runtime::Clock::Steady::time_point> sent_at_;  // never cleared, only overwritten
};

// Marks a paste in flight for as long as it lives. Moved into the paste confirmation, which drops
// it once the paste is classified; a flow that gives up earlier drops it itself.
class PasteWindowGuard {
 public:
  explicit PasteWindowGuard(PasteWindow& window)
      : window_(&window), baseline_generation_(window.generation_.load()) {
    window_->live_guards_.fetch_add(1);
  }
  PasteWindowGuard(PasteWindowGuard&& other) noexcept
      : window_(std::exchange(other.window_, nullptr)), baseline_generation_(other.baseline_generation_) {}
  PasteWindowGuard& operator=(PasteWindowGuard&&) = delete;
  PasteWindowGuard(const PasteWindowGuard&) = delete;
  PasteWindowGuard& operator=(const PasteWindowGuard&) = delete;
  ~PasteWindowGuard() {
    if (window_) window_->live_guards_.fetch_sub(1);
  }

  // Right before the paste keystroke: later changes are this paste's.
  void mark_paste_sent() {
    baseline_generation_ = window_->generation_.load();
    std::unique_lock lock(window_->sent_mu_);
    window_->sent_at_ = window_->clock_.now();
  }

  std::uint64_t baseline_generation() const { return baseline_generation_; }
  // Whether the target changed after the baseline.
  bool target_changed() const { return window_->generation_.load() > baseline_generation_; }

 private:
  PasteWindow* window_;
  std::uint64_t baseline_generation_;
};

inline void PasteWindow::count_target_change() {
  if (!active()) return;
  std::shared_lock lock(sent_mu_);
  if (sent_at_ && clock_.now() - *sent_at_ <= kPasteChangeWindow) generation_.fetch_add(1);
}

}  // namespace zarn::accessibility
