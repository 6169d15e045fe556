#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zarn::state {

// The named reasons that currently forbid recording, with the moment the block began.
class RecordingBlock {
 public:
  static std::shared_ptr<RecordingBlock> new_blocked(std::string reason);
  RecordingBlock() = default;

  // Adds or removes `reason`; recording stays blocked while any reason remains.
  void set(const std::string& reason, bool blocked);
  // Lock-free: the keyboard tap reads it on every event.
  bool is_blocked() const { return blocked_.load(std::memory_order_acquire); }
  std::vector<std::string> reasons() const;
  std::optional<std::chrono::system_clock::time_point> blocked_since() const;
  // How long recording has been blocked; none while it is not.
  std::optional<std::chrono::steady_clock::duration> blocked_for() const;

 private:
  mutable std::mutex mu_;
  std::set<std::string> reasons_;
  std::optional<std::chrono::system_clock::time_point> since_;
  std::optional<std::chrono::steady_clock::time_point> steady_since_;
  std::atomic<bool> blocked_{false};
};

}  // namespace zarn::state
