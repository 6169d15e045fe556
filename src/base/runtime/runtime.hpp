#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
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
std::size_t blocking_worker_count();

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

namespace detail {

// Counts the blocking calls whose callers resume on one execution context. The context's owner
// waits for the count to reach zero before destroying it, so a call that finishes late hands its
// resumption to a context that still exists (stopped, it drops it) instead of a freed one.
class PendingResumes : public boost::asio::execution_context::service {
 public:
  using key_type = PendingResumes;
  inline static boost::asio::execution_context::id id;

  explicit PendingResumes(boost::asio::execution_context& context) : service(context) {}

  // One pending call, ended when the last move of it goes: after its resumption is queued and
  // the caller's work released, or when the pool drops the call unrun.
  class Scope {
   public:
    explicit Scope(PendingResumes& pending) : pending_(&pending) { pending_->begin(); }
    Scope(Scope&& other) noexcept : pending_(std::exchange(other.pending_, nullptr)) {}
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    Scope& operator=(Scope&&) = delete;
    ~Scope() {
      if (pending_) pending_->end();
    }

   private:
    PendingResumes* pending_;
  };
  // False when calls were still outstanding at the bound.
  bool wait_idle(std::chrono::milliseconds bound) {
    std::unique_lock lock(mu_);
    return idle_.wait_for(lock, bound, [&] { return count_ == 0; });
  }

 private:
  void shutdown() override {}
  void begin() {
    std::lock_guard lock(mu_);
    ++count_;
  }
  void end() {
    std::lock_guard lock(mu_);
    if (--count_ == 0) idle_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable idle_;
  std::size_t count_ = 0;
};

}  // namespace detail

// Runs `fn` on the blocking pool and resumes the caller on its own executor with fn's value;
// an exception thrown by `fn` is rethrown in the caller. Not cancellable: `fn` runs to its end.
// The call counts as pending on the caller's context until its resumption has been handed over.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> spawn_blocking(F fn) {
  using R = std::invoke_result_t<F&>;
  auto caller = co_await boost::asio::this_coro::executor;
  auto& pending = boost::asio::use_service<detail::PendingResumes>(
      boost::asio::query(caller, boost::asio::execution::context));
  auto box = co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                                  void(std::exception_ptr, detail::Box<R>)>(
      [&pending, &fn](auto handler) {
        auto work = boost::asio::make_work_guard(handler);
        boost::asio::post(
            blocking_executor(), [fn = std::move(fn), handler = std::move(handler), work = std::move(work),
                                  done = detail::PendingResumes::Scope(pending)]() mutable {
              // Ends the pending call at the end of this body, once the resumption is queued.
              auto finished = std::move(done);
              std::exception_ptr error;
              detail::Box<R> value{};
              try {
                if constexpr (std::is_void_v<R>) {
                  fn();
                } else {
                  value.emplace(fn());
                }
              } catch (...) {
                error = std::current_exception();
              }
              boost::asio::post(work.get_executor(),
                                [handler = std::move(handler), error, value = std::move(value)]() mutable {
                                  std::move(handler)(error, std::move(value));
                                });
              work.reset();
            });
      },
      boost::asio::use_awaitable);
  co_return detail::unbox<R>(std::move(box));
}

}  // namespace zarn::runtime
