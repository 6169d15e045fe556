#pragma once

// The unbounded channel of fires between the event-tap thread and the shortcut relay thread.
// Sending never blocks, so a slow relay never stalls the tap; the channel closes when the sending
// end is dropped, which ends the relay.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

namespace zarn::keyboard_monitor {

namespace detail {
struct FireQueue {
  std::mutex mu;
  std::condition_variable cv;
  std::size_t pending = 0;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

enum class SendResult { Sent, Closed };
enum class Received { Fire, Closed };

class FireSender {
 public:
  explicit FireSender(std::shared_ptr<detail::FireQueue> q) : q_(std::move(q)) {}
  FireSender(FireSender&&) = default;
  FireSender& operator=(FireSender&&) = default;
  FireSender(const FireSender&) = delete;
  FireSender& operator=(const FireSender&) = delete;
  ~FireSender() {
    if (!q_) return;
    {
      std::lock_guard lock(q_->mu);
      q_->sender_gone = true;
    }
    q_->cv.notify_all();
  }

  // Closed when the receiving end is gone.
  SendResult send() {
    {
      std::lock_guard lock(q_->mu);
      if (q_->receiver_gone) return SendResult::Closed;
      ++q_->pending;
    }
    q_->cv.notify_one();
    return SendResult::Sent;
  }

 private:
  std::shared_ptr<detail::FireQueue> q_;
};

class FireReceiver {
 public:
  explicit FireReceiver(std::shared_ptr<detail::FireQueue> q) : q_(std::move(q)) {}
  FireReceiver(FireReceiver&&) = default;
  FireReceiver& operator=(FireReceiver&&) = default;
  FireReceiver(const FireReceiver&) = delete;
  FireReceiver& operator=(const FireReceiver&) = delete;
  ~FireReceiver() {
    if (!q_) return;
    std::lock_guard lock(q_->mu);
    q_->receiver_gone = true;
  }

  // Blocks until a fire arrives, or the sender is gone and every fire was taken.
  Received recv() {
    std::unique_lock lock(q_->mu);
    q_->cv.wait(lock, [&] { return q_->pending > 0 || q_->sender_gone; });
    if (q_->pending == 0) return Received::Closed;
    --q_->pending;
    return Received::Fire;
  }

 private:
  std::shared_ptr<detail::FireQueue> q_;
};

inline std::pair<FireSender, FireReceiver> fire_channel() {
  auto q = std::make_shared<detail::FireQueue>();
  return {FireSender(q), FireReceiver(q)};
}

}  // namespace zarn::keyboard_monitor
