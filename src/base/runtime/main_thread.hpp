#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/result/result.hpp"
#include "base/runtime/main_loop.hpp"
#include "base/runtime/oneshot.hpp"
#include "base/runtime/timeout.hpp"

namespace zarn::runtime {

// The internal-fault text when a posted closure never produced a value (the loop dropped it,
// or no main loop is installed).
inline constexpr std::string_view kMainThreadOperationFailed = "main thread operation failed";

// How an asynchronous main-thread call can end without a value.
enum class MainCallError {
  TimedOut,  // the main thread did not run the closure within the limit
  Failed,    // the closure was dropped without running, or no main loop is installed
};

namespace detail {

template <class R>
using MainValue = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

template <class F>
auto call_for_value(F& fn) {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    fn();
    return std::monostate{};
  } else {
    return fn();
  }
}

template <class R>
struct SyncMainCall {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::optional<MainValue<R>> value;
  std::exception_ptr error;

  void finish() {
    {
      std::lock_guard lock(mu);
      done = true;
    }
    cv.notify_all();
  }
};

// What the main loop holds. Running it, or destroying it unrun, releases the waiting caller.
template <class R, class F>
struct SyncMainTicket {
  SyncMainTicket(std::shared_ptr<SyncMainCall<R>> c, F f) : call(std::move(c)), fn(std::move(f)) {}
  SyncMainTicket(const SyncMainTicket&) = delete;
  SyncMainTicket& operator=(const SyncMainTicket&) = delete;
  ~SyncMainTicket() { call->finish(); }

  void run() {
    if (!fn) return;
    F f = std::move(*fn);
    fn.reset();
    try {
      auto v = call_for_value(f);
      std::lock_guard lock(call->mu);
      call->value.emplace(std::move(v));
    } catch (...) {
      std::lock_guard lock(call->mu);
      call->error = std::current_exception();
    }
    call->finish();
  }

  std::shared_ptr<SyncMainCall<R>> call;
  std::optional<F> fn;
};

template <class R>
using MainPayload = std::variant<MainValue<R>, std::exception_ptr>;

template <class R, class F>
struct AsyncMainTicket {
  AsyncMainTicket(OneshotSender<MainPayload<R>> tx, F f) : reply(std::move(tx)), fn(std::move(f)) {}

  void run() {
    if (!fn) return;
    F f = std::move(*fn);
    fn.reset();
    try {
      reply.send(MainPayload<R>(std::in_place_index<0>, call_for_value(f)));
    } catch (...) {
      reply.send(MainPayload<R>(std::in_place_index<1>, std::current_exception()));
    }
  }

  OneshotSender<MainPayload<R>> reply;
  std::optional<F> fn;
};

}  // namespace detail

// Runs `fn` on the main thread and returns its value: inline when called there, otherwise
// posted behind the loop's queued work while the caller blocks. An exception thrown by `fn` is
// rethrown in the caller. The main loop must never wait for a thread that is inside this call.
template <class F>
auto run_on_main(F&& fn) -> Result<std::invoke_result_t<std::decay_t<F>&>> {
  using Fn = std::decay_t<F>;
  using R = std::invoke_result_t<Fn&>;
  using Out = Result<R>;
  MainLoop* loop = main_loop();
  if (!loop) return Out(std::unexpect, kMainThreadOperationFailed);
  if (loop->is_main_thread()) {
    if constexpr (std::is_void_v<R>) {
      fn();
      return Out{};
    } else {
      return Out(std::in_place, fn());
    }
  }
  auto call = std::make_shared<detail::SyncMainCall<R>>();
  {
    auto ticket = std::make_shared<detail::SyncMainTicket<R, Fn>>(call, Fn(std::forward<F>(fn)));
    loop->post([ticket]() mutable { ticket->run(); });
  }
  std::unique_lock lock(call->mu);
  call->cv.wait(lock, [&] { return call->done; });
  if (call->error) std::rethrow_exception(call->error);
  if (!call->value) return Out(std::unexpect, kMainThreadOperationFailed);
  if constexpr (std::is_void_v<R>) {
    return Out{};
  } else {
    return Out(std::in_place, std::move(*call->value));
  }
}

// The receiving end of a main-thread call that was posted without waiting.
template <class R>
class MainCallReceiver {
 public:
  explicit MainCallReceiver(OneshotReceiver<detail::MainPayload<R>> rx) : rx_(std::move(rx)) {}

  // Waits for the closure's value. TimedOut when `limit` passes first (the closure may still run
  // later; its value is then discarded); Failed when it was dropped unrun. An exception thrown
  // by the closure is rethrown here.
  template <class Rep, class Period>
  boost::asio::awaitable<std::expected<R, MainCallError>> wait(std::chrono::duration<Rep, Period> limit) {
    auto got = co_await with_timeout(rx_.recv(), limit);
    if (!got) co_return std::unexpected(MainCallError::TimedOut);
    co_return unpack(std::move(*got));
  }

  boost::asio::awaitable<std::expected<R, MainCallError>> wait() { co_return unpack(co_await rx_.recv()); }

 private:
  static std::expected<R, MainCallError> unpack(std::expected<detail::MainPayload<R>, OneshotError> got) {
    if (!got) return std::unexpected(MainCallError::Failed);
    if (got->index() == 1) std::rethrow_exception(std::get<1>(*got));
    if constexpr (std::is_void_v<R>) {
      return {};
    } else {
      return std::expected<R, MainCallError>(std::in_place, std::move(std::get<0>(*got)));
    }
  }

  OneshotReceiver<detail::MainPayload<R>> rx_;
};

// Posts `fn` to the main thread without blocking anyone and hands back the receiving end.
// Always posts, even on the main thread.
template <class F>
MainCallReceiver<std::invoke_result_t<std::decay_t<F>&>> post_to_main(F&& fn) {
  using Fn = std::decay_t<F>;
  using R = std::invoke_result_t<Fn&>;
  auto [tx, rx] = oneshot<detail::MainPayload<R>>();
  if (MainLoop* loop = main_loop()) {
    auto ticket = std::make_shared<detail::AsyncMainTicket<R, Fn>>(std::move(tx), Fn(std::forward<F>(fn)));
    loop->post([ticket]() mutable { ticket->run(); });
  }
  return MainCallReceiver<R>(std::move(rx));
}

// Posts `fn` to the main thread and awaits its value for at most `limit`.
template <class F, class Rep, class Period>
boost::asio::awaitable<std::expected<std::invoke_result_t<std::decay_t<F>&>, MainCallError>>
run_on_main_async(F fn, std::chrono::duration<Rep, Period> limit) {
  auto receiver = post_to_main(std::move(fn));
  co_return co_await receiver.wait(limit);
}

}  // namespace zarn::runtime
