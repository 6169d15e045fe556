#pragma once

#include <functional>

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

}  // namespace zarn::runtime
