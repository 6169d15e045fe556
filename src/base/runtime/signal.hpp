#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>

namespace zarn::runtime::detail {

// Wakes one parked coroutine. Built on a one-slot channel because channel receives support
// per-operation cancellation, so an `op || timer` around a wait really ends at the time-out.
// Notifying is thread-safe, never resumes the waiter inline, and a second notify before the
// wait is consumed is a no-op. The owner of a Signal must outlive every notify on it; the
// primitives here guarantee that by notifying only under the lock that unregisters waiters.
// The channel lives in signal.cpp: this header is in most of the tree, and the channel's
// templates cost every unit that includes them a second or more to compile.
class Signal {
 public:
  explicit Signal(const boost::asio::any_io_executor& ex);
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  ~Signal();

  void notify() noexcept;

  // Throws boost::system::system_error when the waiting operation is cancelled.
  boost::asio::awaitable<void> wait();

 private:
  struct Channel;
  std::unique_ptr<Channel> channel_;
};

}  // namespace zarn::runtime::detail
