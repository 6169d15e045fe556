/*
 * Tests the coroutine runtime shared by these tests: block_on runs a coroutine and hands its
 * result to an ordinary thread, spawn starts one without waiting, spawn_blocking moves a blocking
 * call to a separate pool, and with_timeout limits an await. Promises and shared futures fix the
 * order of events between threads. The runtime starts again on use, so the tests that follow
 * shutdown() need no setup.
 */
#include "base/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime/timeout.hpp"

namespace zarn::runtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Not default-constructible, so the pool's plumbing cannot lean on a default value.
struct Rows {
  explicit Rows(int n) : count(n) {}
  int count;
};

TEST(BlockingPool, work_runs_off_the_runtime_and_its_value_comes_back_to_the_caller) {
  const auto result = block_on([]() -> asio::awaitable<std::pair<Rows, bool>> {
    const auto caller = std::this_thread::get_id();
    std::thread::id worker;
    // The closure may write worker by reference because that variable lives in the coroutine
    // frame, which stays suspended until the work is done.
    Rows rows = co_await spawn_blocking([&] {
      worker = std::this_thread::get_id();
      return Rows(42);
    });
    // Resumed back on a runtime thread after running on a pool thread.
    co_return std::pair<Rows, bool>(rows, worker != caller && on_runtime_thread());
  }());
  EXPECT_EQ(result.first.count, 42);
  EXPECT_TRUE(result.second);

  // Starts as true so that the check below also fails if the closure never ran.
  std::atomic<bool> on_pool_runtime{true};
  block_on(spawn_blocking([&] { on_pool_runtime = on_runtime_thread(); }));
  EXPECT_FALSE(on_pool_runtime.load());
}

TEST(BlockingPool, an_exception_thrown_by_the_work_is_rethrown_in_the_caller) {
  auto failing = []() -> asio::awaitable<std::string> {
    std::string s = co_await spawn_blocking([]() -> std::string { throw std::runtime_error("disk full"); });
    co_return s;
  };
  // Caught by hand so that the message can be checked too: the original exception has to cross
  // from the pool thread to the caller, not just its type.
  try {
    block_on(failing());
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "disk full");
  }
  // The pool survives the failure.
  EXPECT_EQ(block_on(spawn_blocking([] { return 7; })), 7);
}

TEST(BlockingPool, slow_calls_do_not_hold_up_the_runtime) {
  std::promise<void> release;
  auto slow = release.get_future().share();
  std::vector<std::future<int>> held;
  // One call more than there are runtime threads: with 4 threads, 5 calls. If the blocking work
  // ran on those threads, all of them would be stuck and the timer below could not complete.
  for (std::size_t i = 0; i < worker_count() + 1; ++i) {
    held.push_back(std::async(std::launch::async, [slow] {
      return block_on(spawn_blocking([slow] {
        slow.wait();
        return 1;
      }));
    }));
  }
  // Every runtime thread is free while the pool is busy with more calls than there are of them.
  auto timer_done = block_on([]() -> asio::awaitable<bool> {
    asio::steady_timer t(co_await asio::this_coro::executor, 1ms);
    co_await t.async_wait(asio::use_awaitable);
    co_return true;
  }());
  EXPECT_TRUE(timer_done);
  // Has to come before the get() calls, since each held call waits for this promise.
  release.set_value();
  for (auto& h : held) EXPECT_EQ(h.get(), 1);
}

TEST(Runtime, runs_on_at_least_two_threads_and_carries_exceptions_out_of_block_on) {
  EXPECT_GE(worker_count(), 2u);
  // Two tasks that each block until the other has started can only finish on two threads.
  std::promise<void> a_in, b_in;
  // Shared futures, because each one is waited on by the other task and also checked by the test.
  auto a_fut = a_in.get_future().share();
  auto b_fut = b_in.get_future().share();
  // The promise and future are passed as parameters, not captured. The lambda is a temporary that
  // dies with this statement, while the coroutine frame keeps its own parameters for as long as
  // the task runs.
  spawn([](std::promise<void>& mine, std::shared_future<void> other) -> asio::awaitable<void> {
    mine.set_value();
    other.wait();
    co_return;
  }(a_in, b_fut));
  spawn([](std::promise<void>& mine, std::shared_future<void> other) -> asio::awaitable<void> {
    mine.set_value();
    other.wait();
    co_return;
  }(b_in, a_fut));
  // On a single thread the first task would block it and the second would never start; the 5s
  // limit turns that into a failed check here.
  EXPECT_EQ(a_fut.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(b_fut.wait_for(5s), std::future_status::ready);

  // The unreachable co_return makes the lambda a coroutine, so the throw happens when block_on
  // runs it and not while its argument is being built.
  EXPECT_THROW(block_on([]() -> asio::awaitable<int> {
                 throw std::invalid_argument("bad");
                 co_return 0;
               }()),
               std::invalid_argument);
}

TEST(Runtime, block_on_is_refused_on_a_runtime_thread) {
  // The inner call throws std::logic_error, and its text travels out as the outer coroutine's
  // value, so the check can be made on the test thread.
  auto inner = block_on([]() -> asio::awaitable<std::string> {
    try {
      block_on([]() -> asio::awaitable<void> { co_return; }());
    } catch (const std::logic_error& e) {
      co_return e.what();
    }
    co_return "not refused";
  }());
  EXPECT_EQ(inner, "block_on called on a runtime thread");
}

TEST(Runtime, shutdown_joins_the_threads_drops_pending_tasks_and_a_later_use_starts_again) {
  // Its destructor runs when the coroutine frame is destroyed, which is how the test sees that a
  // task still waiting was dropped.
  struct Flag {
    std::atomic<bool>* destroyed;
    ~Flag() { *destroyed = true; }
  };
  std::atomic<bool> destroyed{false};
  std::promise<void> parked;
  spawn([](std::atomic<bool>* d, std::promise<void>* p) -> asio::awaitable<void> {
    Flag f{d};
    asio::steady_timer t(co_await asio::this_coro::executor, 1h);
    // Signalled once f and t exist, so shutdown() meets a task that has started. The 1h timer will
    // not fire during the test, which leaves shutdown() as the only thing that can end the task.
    p->set_value();
    co_await t.async_wait(asio::use_awaitable);
  }(&destroyed, &parked));
  parked.get_future().wait();
  shutdown();
  EXPECT_TRUE(destroyed.load());
  EXPECT_EQ(block_on([]() -> asio::awaitable<int> { co_return 5; }()), 5);
}

TEST(WithTimeout, gives_the_value_the_time_out_or_the_exception_whichever_comes_first) {
  auto quick = []() -> asio::awaitable<int> {
    asio::steady_timer t(co_await asio::this_coro::executor, 1ms);
    co_await t.async_wait(asio::use_awaitable);
    co_return 9;
  };
  auto slow = []() -> asio::awaitable<int> {
    asio::steady_timer t(co_await asio::this_coro::executor, 1h);
    co_await t.async_wait(asio::use_awaitable);
    co_return 0;
  };
  auto failing = []() -> asio::awaitable<int> {
    throw std::runtime_error("refused");
    co_return 0;
  };
  // Work and limit are far apart, 1ms against 5s and 1h against 10ms, so scheduling delays do not
  // decide the winner.
  EXPECT_EQ(block_on(with_timeout(quick(), 5s)), (std::expected<int, TimedOut>(9)));
  EXPECT_EQ(block_on(with_timeout(slow(), 10ms)), (std::expected<int, TimedOut>(std::unexpect, TimedOut{})));
  // The failure must surface at once, not lose the race to the timer and turn into a time-out.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_THROW(block_on(with_timeout(failing(), 10s)), std::runtime_error);
  // Half of the 10s limit: an exception held back until the timer fired would be caught here.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
}

}  // namespace
}  // namespace zarn::runtime
