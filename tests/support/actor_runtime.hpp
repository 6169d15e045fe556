#pragma once

// A single-threaded runtime like the meeting actor's, for tests that run its tasks: it is kept
// until no blocking call is still on its way back to it, as the actor base does.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "base/runtime/runtime.hpp"

namespace zarn::testing {

class ActorRuntime {
 public:
  ActorRuntime() : thread_([this] { ctx_.run(); }) {}
  ~ActorRuntime() {
    work_.reset();
    (void)boost::asio::use_service<runtime::detail::PendingResumes>(ctx_).wait_idle(std::chrono::seconds(10));
    ctx_.stop();
    thread_.join();
  }
  ActorRuntime(const ActorRuntime&) = delete;
  ActorRuntime& operator=(const ActorRuntime&) = delete;

  boost::asio::any_io_executor executor() { return ctx_.get_executor(); }
  template <class T>
  std::future<T> spawn(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(ctx_, std::move(task), boost::asio::use_future);
  }

 private:
  boost::asio::io_context ctx_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{ctx_.get_executor()};
  std::thread thread_;
};

}  // namespace zarn::testing
