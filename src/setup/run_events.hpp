#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/shell/shell.hpp"
#include "setup/steps.hpp"

namespace zarn {
struct AppState;
}

namespace zarn::setup {

// Every run event of the loop, exit included, on the main thread. Never blocks: work that waits
// is started as a task and not awaited.
class RunEvents {
 public:
  // `state` may be null: then only the display-following wake-up and the actors' shutdown are
  // left out. `app_window_closed`, when given, runs each time a close hid the application window.
  RunEvents(std::shared_ptr<AppState> state, ShowAppWindow show_app_window,
            std::function<void()> app_window_closed = {});
  RunEvents(const RunEvents&) = delete;
  RunEvents& operator=(const RunEvents&) = delete;
  ~RunEvents();

  void handle(shell::AppHandle& app, shell::RunEvent& event);

  // Waits up to `grace` for the exit task started by exit-requested; true when it ended (or none
  // was started).
  bool wait_for_exit_task(std::chrono::milliseconds grace);

 private:
  struct ExitTracker {
    std::mutex mu;
    std::condition_variable cv;
    int running = 0;
  };

  void start_exit_task();

  std::shared_ptr<AppState> state_;
  ShowAppWindow show_app_window_;
  std::function<void()> app_window_closed_;
  // Shared with the exit task, which may end after this object.
  std::shared_ptr<ExitTracker> exit_ = std::make_shared<ExitTracker>();
};

}  // namespace zarn::setup
