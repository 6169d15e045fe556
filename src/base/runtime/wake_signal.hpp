#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <list>
#include <mutex>

#include "base/runtime/signal.hpp"

namespace zarn::runtime {

// Wakes the task that waits on it. A notify leaves one pending wake-up until the task takes it,
// however many notifies came before; waiting does not take it. So a wait that another event wins,
// and that is cancelled just as a notify reaches it, loses nothing: the wake-up is still pending
// at the next wait.
class WakeSignal {
 public:
  void notify_one() {
    std::lock_guard lock(mu_);
    pending_ = true;
    for (auto* waiter : waiters_) waiter->notify();
  }

  // Completes once a wake-up is pending (at once when one is). Cancellable.
  boost::asio::awaitable<void> notified() {
    auto ex = co_await boost::asio::this_coro::executor;
    runtime::detail::Signal signal(ex);
    {
      std::lock_guard lock(mu_);
      if (pending_) co_return;
      waiters_.push_back(&signal);
    }
    struct Unpark {
      WakeSignal& self;
      runtime::detail::Signal* signal;
      ~Unpark() {
        std::lock_guard lock(self.mu_);
        self.waiters_.remove(signal);
      }
    } unpark{*this, &signal};
    co_await signal.wait();
  }

  bool has_permit() {
    std::lock_guard lock(mu_);
    return pending_;
  }

  // Takes the pending wake-up; false when there was none. Only the task that acts on it does so.
  bool take() {
    std::lock_guard lock(mu_);
    const bool was = pending_;
    pending_ = false;
    return was;
  }

 private:
  std::mutex mu_;
  bool pending_ = false;
  std::list<runtime::detail::Signal*> waiters_;
};

}  // namespace zarn::runtime
