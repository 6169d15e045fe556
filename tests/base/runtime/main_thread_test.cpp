/*
 * Sends closures to a designated main thread and checks what the caller gets back: the value, the
 * closure's exception, a time-out or a failure. The fixture tests use a real loop on its own
 * thread; the others use FakeLoop, which holds closures without running them, or no loop at all.
 * The installed loop is state shared between threads, so a test that sets one must reset it to
 * null before that loop is destroyed.
 */
#include "base/runtime/main_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime/runtime.hpp"

namespace zarn::runtime {
namespace {

using namespace std::chrono_literals;

// A plain main loop run by its own thread, installed for the duration of a test.
class MainThreadTest : public ::testing::Test {
 protected:
  // The first posted closure hands over the loop thread's id. Waiting for it also proves that the
  // loop is running before the loop is installed for the test to use.
  void SetUp() override {
    loop_ = std::make_unique<PlainMainLoop>();
    std::promise<std::thread::id> started;
    auto id = started.get_future();
    main_ = std::thread([this, &started] {
      loop_->post([&started] { started.set_value(std::this_thread::get_id()); });
      loop_->run();
    });
    main_id_ = id.get();
    set_main_loop(loop_.get());
  }
  // The order matters: uninstall the loop so new calls cannot find it, ask it to quit, join its
  // thread, and only then destroy it, since the thread is inside run() until the join returns.
  void TearDown() override {
    set_main_loop(nullptr);
    loop_->quit();
    main_.join();
    loop_.reset();
  }

  std::unique_ptr<PlainMainLoop> loop_;
  std::thread main_;
  std::thread::id main_id_;
};

TEST_F(MainThreadTest, a_call_from_another_thread_runs_on_the_main_thread_and_returns_its_value) {
  auto where = run_on_main([] { return std::this_thread::get_id(); });
  EXPECT_EQ(where, (zarn::Result<std::thread::id>(main_id_)));

  // From runtime threads as well, many at once, each getting its own value back.
  std::vector<std::future<zarn::Result<int>>> calls;
  // The index is captured by value at both levels, so each call squares its own number: calls[3]
  // must give 9, whatever order the eight closures run in.
  for (int i = 0; i < 8; ++i) {
    calls.push_back(std::async(std::launch::async, [i] { return run_on_main([i] { return i * i; }); }));
  }
  for (int i = 0; i < 8; ++i) EXPECT_EQ(calls[i].get(), (zarn::Result<int>(i * i)));

  // A closure without a result still yields a Result, whose has_value() says that it ran. The call
  // is synchronous, so the flag is already set when it returns.
  std::atomic<bool> ran{false};
  EXPECT_TRUE(run_on_main([&] { ran = true; }).has_value());
  EXPECT_TRUE(ran.load());
}

TEST_F(MainThreadTest, an_exception_in_the_closure_reaches_the_caller_and_the_loop_goes_on) {
  // The closure throws: there is no result to use.
  EXPECT_THROW((void)run_on_main([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_EQ(run_on_main([] { return 3; }), (zarn::Result<int>(3)));
}

TEST_F(MainThreadTest, the_async_form_times_out_while_the_main_thread_is_busy) {
  // busy tells the test that the main thread is occupied; release keeps it so until the test lets
  // go.
  std::promise<void> release;
  std::promise<void> busy;
  loop_->post([&] {
    busy.set_value();
    release.get_future().wait();
  });
  busy.get_future().wait();

  std::atomic<bool> late_ran{false};
  const auto before = std::chrono::steady_clock::now();
  // The closure queues behind the blocked one and cannot start within 30ms. The time-out ends only
  // the wait: the closure stays queued and writes late_ran after the release, so that variable has
  // to outlive it.
  auto outcome = block_on(run_on_main_async(
      [&] {
        late_ran = true;
        return 1;
      },
      30ms));
  EXPECT_EQ(outcome, (std::expected<int, MainCallError>(std::unexpect, MainCallError::TimedOut)));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  EXPECT_FALSE(late_ran.load());

  release.set_value();
  // The main thread was never blocked by the waiter, and the next call is answered.
  EXPECT_EQ(block_on(run_on_main_async([] { return std::string("ok"); }, 2s)),
            (std::expected<std::string, MainCallError>("ok")));
  // The timed-out closure was queued ahead of the "ok" one, so it has run by the time that answer
  // arrives.
  EXPECT_TRUE(late_ran.load());
}

TEST_F(MainThreadTest, the_async_form_always_posts_and_carries_the_value_back) {
  auto receiver = post_to_main([] { return std::this_thread::get_id(); });
  EXPECT_EQ(block_on(receiver.wait(2s)), (std::expected<std::thread::id, MainCallError>(main_id_)));
  EXPECT_TRUE(block_on(run_on_main_async([] {}, 2s)).has_value());
}

// A main loop that keeps what is posted, never runs it, and lets the test throw it away.
class FakeLoop final : public MainLoop {
 public:
  // The fixed answer selects the path under test: true makes run_on_main call the closure
  // directly, false makes it post.
  explicit FakeLoop(bool caller_is_main) : caller_is_main_(caller_is_main) {}
  void post(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    held_.push_back(std::move(fn));
    cv_.notify_all();
  }
  bool is_main_thread() const override { return caller_is_main_; }
  std::size_t posted() {
    std::lock_guard lock(mu_);
    return held_.size();
  }
  // Blocks until at least n closures are held; post() signals under the same mutex, so no arrival
  // is missed.
  void wait_for_posts(std::size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return held_.size() >= n; });
  }
  // The vector is declared before the lock and is therefore destroyed after it is released. The
  // closures' destructors, which let the waiting callers go on, run without the mutex held.
  void drop_all() {
    std::vector<std::function<void()>> dropped;
    std::lock_guard lock(mu_);
    dropped.swap(held_);
  }

 private:
  const bool caller_is_main_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::function<void()>> held_;
};

TEST(MainThread, a_call_on_the_main_thread_runs_inline_and_never_touches_the_queue) {
  FakeLoop loop(/*caller_is_main=*/true);
  set_main_loop(&loop);
  const auto caller = std::this_thread::get_id();
  EXPECT_EQ(run_on_main([] { return std::this_thread::get_id(); }), (zarn::Result<std::thread::id>(caller)));
  int side_effect = 0;
  EXPECT_TRUE(run_on_main([&] { side_effect = 1; }).has_value());
  EXPECT_EQ(side_effect, 1);
  // The closure throws: there is no result to use.
  EXPECT_THROW((void)run_on_main([]() -> int { throw std::runtime_error("inline"); }), std::runtime_error);
  // Three calls were made, one of them throwing, and none was posted.
  EXPECT_EQ(loop.posted(), 0u);
  set_main_loop(nullptr);
}

TEST(MainThread, a_closure_dropped_unrun_reports_the_failure_instead_of_hanging) {
  FakeLoop loop(/*caller_is_main=*/false);
  set_main_loop(&loop);
  auto sync_call = std::async(std::launch::async, [] { return run_on_main([] { return 1; }); });
  auto async_call =
      std::async(std::launch::async, [] { return block_on(run_on_main_async([] { return 1; }, 5s)); });
  // Both closures must be held before the drop. One posted later would stay in the loop, and its
  // synchronous caller would keep waiting.
  loop.wait_for_posts(2);
  loop.drop_all();
  // The same loss appears as a text in the synchronous form and as Failed in the async form.
  // Failed, not TimedOut, shows that the 5s limit played no part.
  EXPECT_EQ(sync_call.get(), (zarn::Result<int>(std::unexpect, "main thread operation failed")));
  EXPECT_EQ(async_call.get(), (std::expected<int, MainCallError>(std::unexpect, MainCallError::Failed)));
  set_main_loop(nullptr);
}

TEST(MainThread, without_a_main_loop_calls_fail_with_the_fault_text) {
  set_main_loop(nullptr);
  EXPECT_EQ(run_on_main([] { return 1; }),
            (zarn::Result<int>(std::unexpect, "main thread operation failed")));
  EXPECT_EQ(block_on(run_on_main_async([] { return 1; }, 1s)),
            (std::expected<int, MainCallError>(std::unexpect, MainCallError::Failed)));
}

}  // namespace
}  // namespace zarn::runtime
