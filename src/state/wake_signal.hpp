#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <list>
#include <mutex>

#include "base/runtime/signal.hpp"

namespace zarn::state {

// Wakes one waiting task. A notify with nobody waiting is kept as one permit, so a wake-up
// that lands between two waits is not lost; several such notifies still make one permit.
class WakeSignal {
 public:
  void notify_one() {
    std::lock_guard lock(mu_);
    if (!waiters_.empty()) {
      waiters_.front()->notify();
      waiters_.pop_front();
      return;
    }
    permit_ = true;
  }

  // Completes on the next notify (or at once on a stored permit). Cancellable.
  boost::asio::awaitable<void> notified() {
    auto ex = co_await boost::asio::this_coro::executor;
    runtime::detail::Signal signal(ex);
    {
      std::lock_guard lock(mu_);
      if (permit_) {
        permit_ = false;
        co_return;
      }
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
    return permit_;
  }

 private:
  std::mutex mu_;
  bool permit_ = false;
  std::list<runtime::detail::Signal*> waiters_;
};

}  // namespace zarn::state
