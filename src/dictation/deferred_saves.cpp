#include "dictation/deferred_saves.hpp"

#include <fmt/format.h>

namespace zarn::dictation {

DeferredAudioSaves::~DeferredAudioSaves() {
  for (auto& t : announcers_)
    if (t.joinable()) t.join();
}

std::string DeferredAudioSaves::register_save(EncodedTake encoding) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  std::lock_guard lock(mu_);
  std::string id = fmt::format("audio-save-{}-{}", ms, counter_++);
  pending_.emplace(id, encoding);
  if (announce_) {
    announcers_.emplace_back([announce = announce_, id, encoding] { announce(id, encoding.get()); });
  }
  return id;
}

Result<std::string> DeferredAudioSaves::wait(const std::string& save_id, std::chrono::milliseconds limit) {
  EncodedTake encoding;
  {
    std::lock_guard lock(mu_);
    auto it = pending_.find(save_id);
    if (it == pending_.end()) return std::unexpected(std::string("Unknown deferred recording audio save"));
    encoding = it->second;
  }
  if (encoding.wait_for(limit) != std::future_status::ready)
    return std::unexpected(std::string("Timed out waiting for deferred recording audio"));
  {
    std::lock_guard lock(mu_);
    pending_.erase(save_id);
  }
  return encoding.get();
}

}  // namespace zarn::dictation
