#pragma once

// The threads a dictation owner starts for work that must not hold its loop (an upload, a
// warm-up, a probe, an encoding, a deferred save). They borrow the owner's services, so the owner
// joins every one of them before it goes: none outlives what it borrows. Finished ones are reaped
// at each start.

#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace zarn::dictation {

class TaskThreads {
 public:
  TaskThreads() = default;
  TaskThreads(const TaskThreads&) = delete;
  TaskThreads& operator=(const TaskThreads&) = delete;
  ~TaskThreads() { join_all(); }

  template <typename F>
  void spawn(F&& work) {
    reap();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([work = std::forward<F>(work), done]() mutable {
      struct Mark {
        std::atomic<bool>& d;
        ~Mark() { d.store(true, std::memory_order_release); }
      } mark{*done};
      work();
    });
    tasks_.push_back({std::move(thread), std::move(done)});
  }

  void join_all() {
    for (auto& t : tasks_)
      if (t.thread.joinable()) t.thread.join();
    tasks_.clear();
  }

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reap() {
    std::erase_if(tasks_, [](Task& t) {
      if (!t.done->load(std::memory_order_acquire)) return false;
      t.thread.join();
      return true;
    });
  }
  std::vector<Task> tasks_;
};

}  // namespace zarn::dictation
