#pragma once

// The accessibility thread call: every read of another application's interface runs on the one
// accessibility thread, and callers elsewhere reach it through this call. It runs the operation
// inline when already there, else queues it and blocks the caller until it has run. That thread
// must never wait for a thread that is inside this call.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/result/result.hpp"
#include "base/runtime/main_loop.hpp"

namespace zarn::accessibility {

// An operation that never ran (the thread dropped it).
inline constexpr std::string_view kMainThreadOperationFailed = "main thread operation failed";

template <class F>
auto on_main_thread(runtime::MainLoop& loop, F&& operation)
    -> Result<std::invoke_result_t<std::decay_t<F>&>> {
  using R = std::invoke_result_t<std::decay_t<F>&>;
  using Out = Result<R>;
  if (loop.is_main_thread()) {
    if constexpr (std::is_void_v<R>) {
      operation();
      return Out{};
    } else {
      return Out(std::in_place, operation());
    }
  }
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
  };
  // Runs the operation once; dropped unrun, it still releases the caller.
  struct Item {
    std::shared_ptr<Shared> shared;
    std::decay_t<F> fn;
    ~Item() {
      std::lock_guard lock(shared->mu);
      shared->released = true;
      shared->cv.notify_all();
    }
  };
  auto shared = std::make_shared<Shared>();
  auto item = std::shared_ptr<Item>(new Item{shared, std::forward<F>(operation)});
  loop.post([item]() mutable {
    if constexpr (std::is_void_v<R>) {
      item->fn();
      std::lock_guard lock(item->shared->mu);
      item->shared->value.emplace(true);
    } else {
      auto v = item->fn();
      std::lock_guard lock(item->shared->mu);
      item->shared->value.emplace(std::move(v));
    }
  });
  item.reset();
  std::unique_lock lock(shared->mu);
  shared->cv.wait(lock, [&] { return shared->released; });
  if (!shared->value) return Out(std::unexpect, std::string(kMainThreadOperationFailed));
  if constexpr (std::is_void_v<R>) {
    return Out{};
  } else {
    return Out(std::in_place, std::move(*shared->value));
  }
}

}  // namespace zarn::accessibility
