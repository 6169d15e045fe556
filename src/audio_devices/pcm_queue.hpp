#pragma once

// The realtime queue: a bounded channel of mono i16 chunks from the audio callbacks (which never
// wait) to the realtime packetiser. Senders are copied freely; the channel closes for the
// receiver when the last sender is gone, and for the senders when the receiver is gone.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace zarn::audio_devices {

using PcmChunk = std::vector<std::int16_t>;

enum class TrySend { Sent, Full, Disconnected };

namespace detail {
struct PcmQueueState {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<PcmChunk> items;
  std::size_t capacity = 0;
  std::size_t senders = 0;
  bool receiver_gone = false;
};
}  // namespace detail

class PcmSender {
 public:
  PcmSender() = default;
  explicit PcmSender(std::shared_ptr<detail::PcmQueueState> s) : s_(std::move(s)) { attach(); }
  PcmSender(const PcmSender& o) : s_(o.s_) { attach(); }
  PcmSender& operator=(const PcmSender& o) {
    if (this != &o) {
      detach();
      s_ = o.s_;
      attach();
    }
    return *this;
  }
  PcmSender(PcmSender&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
  PcmSender& operator=(PcmSender&& o) noexcept {
    if (this != &o) {
      detach();
      s_ = std::exchange(o.s_, nullptr);
    }
    return *this;
  }
  ~PcmSender() { detach(); }

  TrySend try_send(PcmChunk chunk) {
    if (!s_) return TrySend::Disconnected;
    {
      std::lock_guard guard(s_->mu);
      if (s_->receiver_gone) return TrySend::Disconnected;
      if (s_->items.size() >= s_->capacity) return TrySend::Full;
      s_->items.push_back(std::move(chunk));
    }
    s_->cv.notify_one();
    return TrySend::Sent;
  }

 private:
  void attach() {
    if (!s_) return;
    std::lock_guard guard(s_->mu);
    ++s_->senders;
  }
  void detach() {
    if (!s_) return;
    {
      std::lock_guard guard(s_->mu);
      --s_->senders;
    }
    s_->cv.notify_all();
    s_.reset();
  }
  std::shared_ptr<detail::PcmQueueState> s_;
};

class PcmReceiver {
 public:
  explicit PcmReceiver(std::shared_ptr<detail::PcmQueueState> s) : s_(std::move(s)) {}
  PcmReceiver(PcmReceiver&&) noexcept = default;
  PcmReceiver& operator=(PcmReceiver&&) noexcept = default;
  ~PcmReceiver() {
    if (!s_) return;
    std::lock_guard guard(s_->mu);
    s_->receiver_gone = true;
    s_->items.clear();
  }

  // The next chunk; none at the deadline, or once every sender is gone and nothing is left.
  std::optional<PcmChunk> receive(std::chrono::milliseconds within) {
    std::unique_lock guard(s_->mu);
    s_->cv.wait_for(guard, within, [&] { return !s_->items.empty() || s_->senders == 0; });
    if (s_->items.empty()) return std::nullopt;
    auto chunk = std::move(s_->items.front());
    s_->items.pop_front();
    return chunk;
  }
  // Every sender is gone (what is queued may still be taken).
  bool closed() const {
    std::lock_guard guard(s_->mu);
    return s_->senders == 0;
  }
  std::size_t pending() const {
    std::lock_guard guard(s_->mu);
    return s_->items.size();
  }

 private:
  std::shared_ptr<detail::PcmQueueState> s_;
};

inline std::pair<PcmSender, PcmReceiver> pcm_queue(std::size_t capacity) {
  auto s = std::make_shared<detail::PcmQueueState>();
  s->capacity = capacity;
  return {PcmSender(s), PcmReceiver(s)};
}

// The recording actor's queue size: bounds what a stalled realtime upload holds.
inline constexpr std::size_t kRealtimeQueueCapacity = 64;

}  // namespace zarn::audio_devices
