/*
 * Runs posted functions one at a time, in posting order, on the thread that called run, which
 * becomes the main thread. A mutex guards the queue and quit flag. A separate atomic pointer
 * publishes the process's loop, null until set.
 */
#include "base/runtime/main_loop.hpp"

#include <utility>

namespace zarn::runtime {
namespace {
std::atomic<MainLoop*> g_main_loop{nullptr};
}

void set_main_loop(MainLoop* loop) { g_main_loop.store(loop, std::memory_order_release); }
MainLoop* main_loop() { return g_main_loop.load(std::memory_order_acquire); }

PlainMainLoop::PlainMainLoop() : owner_(std::this_thread::get_id()) {}

PlainMainLoop::~PlainMainLoop() {
  // Outlives the lock, so captured state is destroyed with the mutex free.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    dropped.swap(queue_);
  }
}

void PlainMainLoop::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(fn));
  }
  cv_.notify_one();
}

bool PlainMainLoop::is_main_thread() const { return owner_.load() == std::this_thread::get_id(); }

void PlainMainLoop::run() {
  owner_.store(std::this_thread::get_id());
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return quit_ || !queue_.empty(); });
    // Quit goes ahead of queued functions, which stay queued; a quit made before run ends that run
    // at once.
    if (quit_) {
      quit_ = false;
      return;
    }
    std::function<void()> fn = std::move(queue_.front());
    queue_.pop_front();
    // Lets the function call post or quit without deadlocking.
    lock.unlock();
    fn();
    fn = nullptr;  // released before the next wait, so a finished call's state is freed now
    lock.lock();
  }
}

void PlainMainLoop::quit() {
  {
    std::lock_guard lock(mu_);
    quit_ = true;
  }
  cv_.notify_all();
}

}  // namespace zarn::runtime
