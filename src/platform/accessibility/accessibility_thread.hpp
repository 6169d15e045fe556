#pragma once

// The thread on which every accessibility call is made: a GLib main context of its own, so that
// the bus connection, its events and the calls share one thread, and a slow application holds up
// only this thread, never the windows' loop.

#include <glib.h>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "base/runtime/main_loop.hpp"

namespace zarn::platform::accessibility {

class AccessibilityThread final : public runtime::MainLoop {
 public:
  explicit AccessibilityThread(std::string name = "accessibility");
  // Stops the thread (see stop).
  ~AccessibilityThread() override;
  AccessibilityThread(const AccessibilityThread&) = delete;
  AccessibilityThread& operator=(const AccessibilityThread&) = delete;

  // In the order posted, never inline.
  void post(std::function<void()> fn) override;
  bool is_main_thread() const override;
  void post_after(std::chrono::milliseconds delay, std::function<void()> fn);
  // Runs `fn` there and waits for it (inline when already there).
  void run_and_wait(const std::function<void()>& fn);
  // Drops the closures still queued, lets the one in progress end and joins the thread; later
  // posts are dropped. Whoever owns what the closures use stops the thread before dropping it.
  void stop();

  GMainContext* context() const { return context_; }

 private:
  void schedule();
  void drain();

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::mutex mu_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
  bool stopped_ = false;
  std::thread::id id_;
  std::thread thread_;
};

}  // namespace zarn::platform::accessibility
