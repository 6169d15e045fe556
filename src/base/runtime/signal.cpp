/*
 * Backs Signal with a channel whose single buffer slot keeps a notify that arrives before the
 * wait.
 */
#include "base/runtime/signal.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace zarn::runtime::detail {

struct Signal::Channel {
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> channel;
};

Signal::Signal(const boost::asio::any_io_executor& ex) : channel_(new Channel{{ex, 1}}) {}

// Defaulted here, where Channel is complete, because unique_ptr's deleter cannot compile against
// the header's forward declaration.
Signal::~Signal() = default;

void Signal::notify() noexcept { channel_->channel.try_send(boost::system::error_code{}); }

boost::asio::awaitable<void> Signal::wait() {
  co_await channel_->channel.async_receive(boost::asio::use_awaitable);
}

}  // namespace zarn::runtime::detail
