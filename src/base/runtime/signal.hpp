#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace zarn::runtime::detail {

// Wakes one parked coroutine. Built on a one-slot channel because channel receives support
// per-operation cancellation, so an `op || timer` around a wait really ends at the time-out.
// Notifying is thread-safe, never resumes the waiter inline, and a second notify before the
// wait is consumed is a no-op. The owner of a Signal must outlive every notify on it; the
// primitives here guarantee that by notifying only under the lock that unregisters waiters.
class Signal {
 public:
  explicit Signal(const boost::asio::any_io_executor& ex) : channel_(ex, 1) {}
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  void notify() noexcept { channel_.try_send(boost::system::error_code{}); }

  // Throws boost::system::system_error when the waiting operation is cancelled.
  boost::asio::awaitable<void> wait() { co_await channel_.async_receive(boost::asio::use_awaitable); }

 private:
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> channel_;
};

}  // namespace zarn::runtime::detail
