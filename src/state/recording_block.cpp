#include "state/recording_block.hpp"

#include "base/logging/log.hpp"
#include "base/logging/targets.hpp"

namespace zarn::state {

std::shared_ptr<RecordingBlock> RecordingBlock::new_blocked(std::string reason) {
  auto block = std::make_shared<RecordingBlock>();
  block->reasons_.insert(std::move(reason));
  block->since_ = std::chrono::system_clock::now();
  block->blocked_.store(true, std::memory_order_release);
  return block;
}

void RecordingBlock::set(const std::string& reason, bool blocked) {
  bool changed = false;
  bool now_blocked = false;
  {
    std::lock_guard lock(mu_);
    changed = blocked ? reasons_.insert(reason).second : reasons_.erase(reason) > 0;
    now_blocked = !reasons_.empty();
    if (!now_blocked) {
      since_.reset();
    } else if (!since_) {
      since_ = std::chrono::system_clock::now();
    }
    blocked_.store(now_blocked, std::memory_order_release);
  }
  if (changed) {
    logging::info(logging::targets::kApp, "[recording-block] {} reason '{}' (blocked: {})",
                  blocked ? "added" : "removed", reason, now_blocked);
  }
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
