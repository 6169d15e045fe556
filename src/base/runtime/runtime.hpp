#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <future>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "base/runtime/box.hpp"

namespace zarn::runtime {

// The process-wide task runtime: one io_context run by max(2, hardware concurrency) threads,
// started on first use. Executors taken from it are valid until `shutdown`.
boost::asio::any_io_executor executor();
std::size_t worker_count();

// True on a thread of the shared runtime.
bool on_runtime_thread();

// Runs `task` on the shared runtime without waiting for it. An exception that escapes the task
// is reported on stderr rather than lost.
void spawn(boost::asio::awaitable<void> task);

// Stops the shared runtime and joins its threads, then waits for the blocking pool's work and
// joins it. Tasks still pending are destroyed. The next use starts both again.
void shutdown();

// The pool for blocking work (files, database, curl), separate from the runtime so that a slow
// call never starves the coroutines. Started on first use.
boost::asio::thread_pool::executor_type blocking_executor();

// Runs `task` on the shared runtime and blocks the calling thread until it ends, returning its
// value or rethrowing its exception. For plain code (the entry, tests); refused on a runtime
// thread, where waiting could starve the very threads the task needs.
template <class T>
T block_on(boost::asio::awaitable<T> task) {
  if (on_runtime_thread()) throw std::logic_error("block_on called on a runtime thread");
  // The promise lives in the completion handler: if the runtime is shut down before the task
  // ends, destroying the handler breaks the promise and get() throws instead of hanging.
  auto done = std::make_shared<std::promise<detail::Box<T>>>();
  auto result = done->get_future();
  boost::asio::co_spawn(executor(), detail::boxed(std::move(task)),
                        [done = std::move(done)](std::exception_ptr error, detail::Box<T> value) {
                          if (error) {
                            done->set_exception(error);
                          } else {
                            done->set_value(std::move(value));
                          }
                        });
  return detail::unbox<T>(result.get());
}

// Runs `fn` on the blocking pool and resumes the caller on its own executor with fn's value;
// an exception thrown by `fn` is rethrown in the caller. Not cancellable: `fn` runs to its end.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> spawn_blocking(F fn) {
  using R = std::invoke_result_t<F&>;
  auto box = co_await boost::asio::co_spawn(
      blocking_executor(),
      [fn = std::move(fn)]() mutable -> boost::asio::awaitable<detail::Box<R>> {
        if constexpr (std::is_void_v<R>) {
          fn();
          co_return std::monostate{};
        } else {
          co_return detail::Box<R>(std::in_place, fn());
        }
      },
      boost::asio::use_awaitable);
  co_return detail::unbox<R>(std::move(box));
}

}  // namespace zarn::runtime
