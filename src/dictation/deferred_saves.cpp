#include "dictation/deferred_saves.hpp"

#include <fmt/format.h>

#include <exception>

#include "base/logging/log.hpp"

namespace zarn::dictation {
namespace {

constexpr std::string_view kTarget = "zarn_lib::recording_actor";

}  // namespace

DeferredAudioSaves::~DeferredAudioSaves() { savers_.join_all(); }

std::string DeferredAudioSaves::register_save(EncodedTake encoding) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms =
      std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
  auto slot = std::make_shared<Slot>();
  std::lock_guard lock(mu_);
  expire(clock_.now());
  std::string id = fmt::format("audio-save-{}-{}", ms, counter_++);
  entries_.insert_or_assign(id, Entry{slot, std::nullopt});
  savers_.spawn(
      [this, id, encoding = std::move(encoding), slot]() mutable { save(id, std::move(encoding), slot); });
  return id;
}

void DeferredAudioSaves::save(std::string id, EncodedTake encoding, std::shared_ptr<Slot> slot) {
  DeferredAudioSaveEvent event{id, std::nullopt, std::nullopt};
  try {
    auto written = encoding.get();
    if (written) {
      event.audioPath = std::move(*written);
    } else {
      ZARN_LOG_ERROR(kTarget, "[recording-actor] Failed to save audio file: {}", written.error());
      event.error = std::move(written.error());
    }
  } catch (const std::exception& e) {
    event.error = fmt::format("Audio encoding task panicked: {}", e.what());
  }
  {
    std::lock_guard lock(slot->mu);
    slot->outcome = event;
    slot->writer_gone = true;
  }
  slot->changed.notify_all();
  {
    // The lingering starts now, before the announcement; an entry already read (or replaced) is
    // left alone.
    std::lock_guard lock(mu_);
    if (auto it = entries_.find(id); it != entries_.end() && it->second.slot == slot)
      it->second.ended_at = clock_.now();
  }
  if (announce_) announce_(event);
}

void DeferredAudioSaves::expire(Steady::time_point now) {
  std::erase_if(entries_,
                [&](const auto& kv) { return kv.second.ended_at && now - *kv.second.ended_at >= linger_; });
}

void DeferredAudioSaves::remove(const std::string& id) {
  std::lock_guard lock(mu_);
  entries_.erase(id);
}

Result<std::string> DeferredAudioSaves::wait(const std::string& save_id) {
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard lock(mu_);
    expire(clock_.now());
    auto it = entries_.find(save_id);
    if (it == entries_.end()) return std::unexpected(std::string("Deferred audio save not found"));
    slot = it->second.slot;
  }
  std::optional<DeferredAudioSaveEvent> outcome;
  {
    std::unique_lock lock(slot->mu);
    const bool settled =
        slot->changed.wait_for(lock, linger_, [&] { return slot->outcome.has_value() || slot->writer_gone; });
    if (!settled) {
      lock.unlock();
      remove(save_id);
      return std::unexpected(std::string("Timed out waiting for deferred audio save"));
    }
    if (!slot->outcome)
      return std::unexpected(std::string("Deferred audio save completed before result was observed"));
    outcome = slot->outcome;
  }
  remove(save_id);
  if (outcome->audioPath) return *outcome->audioPath;
  if (outcome->error) return std::unexpected(*outcome->error);
  return std::unexpected(std::string("Deferred audio save failed"));
}

}  // namespace zarn::dictation
