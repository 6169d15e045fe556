#include "base/runtime/runtime.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/runtime/thread_name.hpp"

namespace zarn::runtime {
namespace {

thread_local bool t_runtime_thread = false;

using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

struct Shared {
  std::mutex mu;
  std::unique_ptr<boost::asio::io_context> context;
  std::optional<WorkGuard> guard;
  std::vector<std::thread> threads;
  std::unique_ptr<boost::asio::thread_pool> pool;
};

Shared& shared() {
  // Never destroyed: threads may still reach it while static objects are torn down at exit.
  static Shared* s = new Shared;
  return *s;
}

std::size_t runtime_threads() { return std::max<std::size_t>(2, std::thread::hardware_concurrency()); }

// Long transfers (streamed uploads) hold a pool thread for their whole length, so the pool is
// sized for many concurrent holders rather than for the core count.
std::size_t blocking_threads() { return std::max<std::size_t>(16, 2 * std::thread::hardware_concurrency()); }

void start_locked(Shared& s) {
  if (s.context) return;
  const std::size_t n = runtime_threads();
  s.context = std::make_unique<boost::asio::io_context>(static_cast<int>(n));
  s.guard.emplace(s.context->get_executor());
  s.threads.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    s.threads.emplace_back([ctx = s.context.get()] {
      t_runtime_thread = true;
      set_current_thread_name("zarn-runtime");
      ctx->run();
    });
  }
}

}  // namespace

boost::asio::any_io_executor executor() {
  Shared& s = shared();
  std::lock_guard lock(s.mu);
  start_locked(s);
  return s.context->get_executor();
}

std::size_t worker_count() { return runtime_threads(); }
std::size_t blocking_worker_count() { return blocking_threads(); }

bool on_runtime_thread() { return t_runtime_thread; }

void spawn(boost::asio::awaitable<void> task) {
  boost::asio::co_spawn(executor(), std::move(task), [](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      fmt::print(stderr, "[runtime] detached task failed: {}\n", e.what());
    } catch (...) {
      fmt::print(stderr, "[runtime] detached task failed with a non-standard exception\n");
    }
  });
}

boost::asio::thread_pool::executor_type blocking_executor() {
  Shared& s = shared();
  std::lock_guard lock(s.mu);
  if (!s.pool) s.pool = std::make_unique<boost::asio::thread_pool>(blocking_threads());
  return s.pool->get_executor();
}

void shutdown() {
  if (on_runtime_thread()) throw std::logic_error("runtime shutdown called on a runtime thread");
  Shared& s = shared();
  std::unique_ptr<boost::asio::io_context> context;
  std::vector<std::thread> threads;
  std::unique_ptr<boost::asio::thread_pool> pool;
  {
    std::lock_guard lock(s.mu);
    s.guard.reset();
    context = std::move(s.context);
    threads = std::move(s.threads);
    pool = std::move(s.pool);
  }
  if (context) context->stop();
  for (auto& t : threads) t.join();
  // Pool work finishes first; its completions land in the stopped context and are destroyed
  // with it below, so no blocking call is cut off halfway.
  if (pool) pool->join();
  context.reset();
  pool.reset();
}

}  // namespace zarn::runtime
