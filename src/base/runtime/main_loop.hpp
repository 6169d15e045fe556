#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace zarn::runtime {

// The thread that owns windows and the event loop. The GTK shell implements it for the
// application; tests use a plain loop. Calls from other threads hop here through `post`.
class MainLoop {
 public:
  virtual ~MainLoop() = default;
  // Queue `fn` to run on the main thread, after the work already queued. Never runs it inline.
  virtual void post(std::function<void()> fn) = 0;
  // True on the thread that runs the loop.
  virtual bool is_main_thread() const = 0;
};

// The process-wide main loop used by `run_on_main`. Install it before other threads start
// calling, and uninstall it (nullptr) before destroying it.
void set_main_loop(MainLoop* loop);
MainLoop* main_loop();

// A queue drained by whichever thread calls `run()`, for tests and headless runs. Until a
// thread runs it, the thread that built it counts as the main thread.
class PlainMainLoop final : public MainLoop {
 public:
  PlainMainLoop();
  // Closures still queued are destroyed unrun; their callers are told the call failed.
  ~PlainMainLoop() override;

  void post(std::function<void()> fn) override;
  bool is_main_thread() const override;

  // Runs queued closures in order on the calling thread until `quit()`. An exception thrown by
  // a closure leaves `run()`; the loop can be run again.
  void run();
  // Thread-safe. `run()` returns once the closure in progress (if any) has ended.
  void quit();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool quit_ = false;
  std::atomic<std::thread::id> owner_;
};

}  // namespace zarn::runtime
