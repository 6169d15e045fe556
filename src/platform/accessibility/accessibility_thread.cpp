/*
 * Runs closures one at a time on a thread with a GLib main context of its own. `post` queues a
 * closure and makes sure a GLib source is attached; that source calls `drain`, which runs the
 * front closure and attaches the next source if more wait. `post_after` goes around the queue with
 * a timer of its own, and `run_and_wait` posts and blocks. The mutex guards the queue and the two
 * flags, and is not held while a closure runs.
 */
#include "platform/accessibility/accessibility_thread.hpp"

#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <future>
#include <memory>

namespace zarn::platform::accessibility {

namespace {

struct Timed {
  std::function<void()> fn;
};

}  // namespace

AccessibilityThread::AccessibilityThread(std::string name) {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  std::promise<std::thread::id> started;
  auto ready = started.get_future();
  // The name is cut to 15 bytes because Linux refuses longer thread names. The constructor waits
  // for the promise below, so `id_` is set before `is_main_thread` can be asked.
  thread_ = std::thread([this, name = std::move(name), &started] {
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
    g_main_context_push_thread_default(context_);
    started.set_value(std::this_thread::get_id());
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
  id_ = ready.get();
}

AccessibilityThread::~AccessibilityThread() {
  stop();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

// Call it from another thread, since a thread cannot join itself. A second call returns at once.
void AccessibilityThread::stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    stopped_ = true;
    dropped.swap(queue_);
  }
  // Destroyed outside the lock: a dropped closure tells its waiting caller so as it goes.
  dropped.clear();
  // The loop ends from inside, so a closure in progress completes first.
  g_main_context_invoke(
      context_,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_);
  if (thread_.joinable()) thread_.join();
}

void AccessibilityThread::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    queue_.push_back(std::move(fn));
    if (scheduled_) return;
    scheduled_ = true;
  }
  schedule();
}

// One idle source stands for the whole queue while `scheduled_` is set.
void AccessibilityThread::schedule() {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer self) -> gboolean {
        static_cast<AccessibilityThread*>(self)->drain();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_source_attach(source, context_);
  g_source_unref(source);
}

// One closure per turn, so bus events that arrived in between are dispatched between closures.
void AccessibilityThread::drain() {
  std::function<void()> fn;
  bool more = false;
  {
    std::lock_guard lock(mu_);
    if (queue_.empty()) {
      scheduled_ = false;
      return;
    }
    fn = std::move(queue_.front());
    queue_.pop_front();
    // Decided before the closure runs. With A and B queued, A's turn leaves `scheduled_` set, so a
    // post during A only queues. With A alone the flag is cleared first, and a post during A
    // attaches its own source.
    more = !queue_.empty();
    if (!more) scheduled_ = false;
  }
  // An exception must not unwind through GLib's C frames.
  try {
    fn();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "accessibility thread: a closure failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "accessibility thread: a closure failed\n");
  }
  fn = nullptr;
  if (more) schedule();
}

bool AccessibilityThread::is_main_thread() const { return std::this_thread::get_id() == id_; }

void AccessibilityThread::post_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
  }
  // A negative delay would wrap to a huge unsigned value, so -5 ms becomes 0.
  GSource* source = g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(0, delay.count())));
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* timed = static_cast<Timed*>(data);
        try {
          timed->fn();
        } catch (...) {
          std::fprintf(stderr, "accessibility thread: a timed closure failed\n");
        }
        return G_SOURCE_REMOVE;
      },
      new Timed{std::move(fn)}, [](gpointer data) { delete static_cast<Timed*>(data); });
  g_source_attach(source, context_);
  g_source_unref(source);
}

void AccessibilityThread::run_and_wait(const std::function<void()>& fn) {
  if (is_main_thread()) {
    fn();
    return;
  }
  struct Waiter {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  // Released when the closure has run, failed or been dropped unrun, so the caller never hangs.
  struct Release {
    std::shared_ptr<Waiter> waiter;
    ~Release() {
      std::lock_guard lock(waiter->mu);
      waiter->done = true;
      waiter->cv.notify_all();
    }
  };
  auto waiter = std::make_shared<Waiter>();
  // `std::function` needs a copyable closure, so the copies share one `Release`, which fires when
  // the last of them goes. Until then the caller stays blocked, which keeps the `fn` captured by
  // reference alive.
  post([&fn, release = std::shared_ptr<Release>(new Release{waiter})] { fn(); });
  std::unique_lock lock(waiter->mu);
  waiter->cv.wait(lock, [&] { return waiter->done; });
}

}  // namespace zarn::platform::accessibility
