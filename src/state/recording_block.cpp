/*
 * Keeps a set of named reasons under a mutex and mirrors whether it is empty in an atomic flag.
 * Later changes go through one setter, which also notes when a block begins on two clocks: the
 * system clock gives the moment, the steady clock an elapsed time that clock adjustments cannot
 * distort.
 */
#include "state/recording_block.hpp"

#include "base/logging/log.hpp"
#include "base/logging/targets.hpp"

namespace zarn::state {

std::shared_ptr<RecordingBlock> RecordingBlock::new_blocked(std::string reason) {
  // Filled without the lock, since no other thread can hold the block before it is returned.
  auto block = std::make_shared<RecordingBlock>();
  block->reasons_.insert(std::move(reason));
  block->since_ = std::chrono::system_clock::now();
  block->steady_since_ = std::chrono::steady_clock::now();
  block->blocked_.store(true, std::memory_order_release);
  return block;
}

void RecordingBlock::set(const std::string& reason, bool blocked) {
  std::lock_guard lock(mu_);
  // A reason counts once however often it is added: after "a", "a" and "b", removing "a" leaves
  // "b", and the block keeps its first start time.
  const bool set_changed = blocked ? reasons_.insert(reason).second : reasons_.erase(reason) > 0;
  const bool now_blocked = !reasons_.empty();
  const bool was_blocked = blocked_.exchange(now_blocked);
  if (!now_blocked) {
    since_.reset();
    steady_since_.reset();
  } else if (!was_blocked || !since_) {
    // The block begins; further reasons joining it leave its start alone.
    since_ = std::chrono::system_clock::now();
    steady_since_ = std::chrono::steady_clock::now();
  }
  if (!set_changed && was_blocked == now_blocked) return;
  std::string listed;
  for (const auto& r : reasons_) listed += (listed.empty() ? "\"" : ", \"") + r + "\"";
  logging::info(logging::targets::kApp, "[recording-block] {} '{}' -> blocked={} reasons={{{}}}",
                blocked ? "added" : "removed", reason, now_blocked, listed);
}

std::optional<std::chrono::steady_clock::duration> RecordingBlock::blocked_for() const {
  std::lock_guard lock(mu_);
  if (!steady_since_) return std::nullopt;
  return std::chrono::steady_clock::now() - *steady_since_;
}

std::vector<std::string> RecordingBlock::reasons() const {
  std::lock_guard lock(mu_);
  return {reasons_.begin(), reasons_.end()};
}

std::optional<std::chrono::system_clock::time_point> RecordingBlock::blocked_since() const {
  std::lock_guard lock(mu_);
  return since_;
}

}  // namespace zarn::state
