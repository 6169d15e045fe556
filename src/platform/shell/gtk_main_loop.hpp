#pragma once

#include <thread>

#include "base/runtime/main_loop.hpp"

namespace zarn::shell {

// The GTK default main context as the application's main loop. Built on the thread that runs
// gtk_main; posted closures run from idle sources in the order they were posted.
class GtkMainLoop final : public runtime::MainLoop {
 public:
  GtkMainLoop();
  void post(std::function<void()> fn) override;
  bool is_main_thread() const override;

 private:
  std::thread::id owner_;
};

}  // namespace zarn::shell
