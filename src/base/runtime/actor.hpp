#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result/result.hpp"
#include "base/runtime/oneshot.hpp"
#include "base/runtime/runtime.hpp"
#include "base/runtime/signal.hpp"
#include "base/runtime/thread_name.hpp"

namespace zarn::runtime {

// What a handle operation reports when the actor's receiving side is gone, and when the actor
// let the reply sender go without answering. Callers take these texts to mean "respawn".
inline constexpr std::string_view kActorNotRunning = "Actor not running";
inline constexpr std::string_view kActorStopped = "Actor stopped";

// What a command handler tells the loop.
enum class ActorStep { Continue, Stop };
// Why `serve` returned.
enum class ActorExit { ChannelClosed, Stopped };
// Why an actor thread ended early.
enum class ActorFailure { RuntimeUnavailable, HandlerFailed };

struct ActorOptions {
  std::string thread_name;  // cut to 15 bytes
  std::size_t capacity = 16;
  std::string not_running_text = std::string(kActorNotRunning);
  std::string stopped_text = std::string(kActorStopped);
  // Called on the actor thread when its runtime cannot be built or its body throws.
  std::function<void(ActorFailure, std::string_view what)> on_failure;
};

namespace detail {

// A bounded multi-producer queue with one consumer. Unlike Asio 1.81's channel, closing keeps
// what is queued for the consumer to drain, and the consumer's end wakes blocked senders.
template <class Command>
class CommandQueue {
 public:
  CommandQueue(std::size_t capacity, std::string not_running, std::string stopped)
      : capacity_(capacity == 0 ? 1 : capacity),
        not_running_(std::move(not_running)),
        stopped_(std::move(stopped)) {}

  const std::string& not_running_text() const { return not_running_; }
  const std::string& stopped_text() const { return stopped_; }

  // True once queued; false when the consumer is gone. Waits for room while the queue is full;
  // blocked senders are taken in the order they blocked.
  static boost::asio::awaitable<bool> send(std::shared_ptr<CommandQueue> q, Command command) {
    auto ex = co_await boost::asio::this_coro::executor;
    std::optional<Signal> signal;
    Blocked blocked;
    {
      std::lock_guard lock(q->mu_);
      if (q->receiver_closed_) co_return false;
      if (q->items_.size() < q->capacity_ && q->blocked_.empty()) {
        q->items_.push_back(std::move(command));
        if (q->receiver_waiter_) q->receiver_waiter_->notify();
        co_return true;
      }
      signal.emplace(ex);
      blocked.signal = &*signal;
      blocked.command.emplace(std::move(command));
      q->blocked_.push_back(&blocked);
    }
    struct Unpark {
      CommandQueue& q;
      Blocked* b;
      ~Unpark() {
        std::lock_guard lock(q.mu_);
        std::erase(q.blocked_, b);
      }
    } unpark{*q, &blocked};
    co_await signal->wait();
    std::lock_guard lock(q->mu_);
    co_return blocked.accepted;
  }

  // The next command in arrival order; nothing once every sender is gone and the queue is empty.
  static boost::asio::awaitable<std::optional<Command>> receive(std::shared_ptr<CommandQueue> q) {
    auto ex = co_await boost::asio::this_coro::executor;
    for (;;) {
      std::optional<Signal> signal;
      {
        std::lock_guard lock(q->mu_);
        if (!q->items_.empty()) {
          std::optional<Command> next(std::move(q->items_.front()));
          q->items_.pop_front();
          if (!q->blocked_.empty()) {
            Blocked* b = q->blocked_.front();
            q->blocked_.pop_front();
            q->items_.push_back(std::move(*b->command));
            b->accepted = true;
            b->signal->notify();
          }
          co_return next;
        }
        if (q->senders_closed_ || q->receiver_closed_) co_return std::nullopt;
        signal.emplace(ex);
        q->receiver_waiter_ = &*signal;
      }
      struct Unpark {
        CommandQueue& q;
        ~Unpark() {
          std::lock_guard lock(q.mu_);
          q.receiver_waiter_ = nullptr;
        }
      } unpark{*q};
      co_await signal->wait();
    }
  }

  // Completes once the consumer has gone.
  static boost::asio::awaitable<void> closed(std::shared_ptr<CommandQueue> q) {
    auto ex = co_await boost::asio::this_coro::executor;
    for (;;) {
      std::optional<Signal> signal;
      {
        std::lock_guard lock(q->mu_);
        if (q->receiver_closed_) co_return;
        signal.emplace(ex);
        q->close_waiters_.push_back(&*signal);
      }
      struct Unpark {
        CommandQueue& q;
        Signal* s;
        ~Unpark() {
          std::lock_guard lock(q.mu_);
          std::erase(q.close_waiters_, s);
        }
      } unpark{*q, &*signal};
      co_await signal->wait();
    }
  }

  bool is_receiver_closed() const {
    std::lock_guard lock(mu_);
    return receiver_closed_;
  }

  // The last handle is gone: the consumer drains what is queued, then sees the end.
  void close_senders() {
    std::lock_guard lock(mu_);
    senders_closed_ = true;
    if (receiver_waiter_) receiver_waiter_->notify();
  }

  // The consumer is gone: queued commands are dropped (their reply senders with them, so
  // their requesters hear "stopped"), blocked and later senders fail.
  void close_receiver() {
    std::deque<Command> dropped;
    {
      std::lock_guard lock(mu_);
      receiver_closed_ = true;
      dropped.swap(items_);
      for (Blocked* b : blocked_) b->signal->notify();
      blocked_.clear();
      for (Signal* s : close_waiters_) s->notify();
    }
  }

 private:
  struct Blocked {
    Signal* signal = nullptr;
    std::optional<Command> command;
    bool accepted = false;
  };

  mutable std::mutex mu_;
  const std::size_t capacity_;
  const std::string not_running_;
  const std::string stopped_;
  std::deque<Command> items_;
  std::deque<Blocked*> blocked_;
  Signal* receiver_waiter_ = nullptr;
  std::vector<Signal*> close_waiters_;
  bool senders_closed_ = false;
  bool receiver_closed_ = false;
};

// Shared by all clones of a handle; its end is the end of the sending side.
template <class Command>
struct SenderToken {
  explicit SenderToken(std::shared_ptr<CommandQueue<Command>> q) : queue(std::move(q)) {}
  SenderToken(const SenderToken&) = delete;
  SenderToken& operator=(const SenderToken&) = delete;
  ~SenderToken() { queue->close_senders(); }
  std::shared_ptr<CommandQueue<Command>> queue;
};

template <class Reply>
struct FlatResult {
  using type = Result<Reply>;
  static type from(Reply r) { return type(std::in_place, std::move(r)); }
};

// A reply that is itself a result passes through unchanged, so "Actor not running" and the
// actor's own error texts arrive in one error channel.
template <class T>
struct FlatResult<Result<T>> {
  using type = Result<T>;
  static type from(type r) { return r; }
};
template <class T>
struct FlatResult<std::expected<T, std::string>> : FlatResult<Result<T>> {};

}  // namespace detail

template <class Reply>
using RequestResult = typename detail::FlatResult<Reply>::type;

template <class Command>
class Mailbox;

// The sending side of an actor. Copies are clones; the actor's channel closes when the last
// clone is gone. An empty handle behaves like one whose actor has ended.
template <class Command>
class ActorHandle {
 public:
  ActorHandle() = default;
  explicit ActorHandle(std::shared_ptr<detail::CommandQueue<Command>> queue)
      : token_(std::make_shared<detail::SenderToken<Command>>(std::move(queue))) {}

  // Queues `command` without waiting for an answer, waiting for room when the channel is full.
  boost::asio::awaitable<Result<void>> send(Command command) const {
    return send_with(token_, std::move(command));
  }

  // Builds a command around a fresh reply sender (`make(OneshotSender<Reply>) -> Command`),
  // queues it, and waits for the reply. The not-running text when the actor is gone; the
  // stopped text when it let the reply sender go unanswered.
  template <class Reply, class Make>
  boost::asio::awaitable<RequestResult<Reply>> request(Make make) const {
    return request_with<Reply>(token_, std::move(make));
  }

  // Completes once the actor's receiving side is gone.
  boost::asio::awaitable<void> closed() const { return closed_with(token_); }
  bool is_closed() const { return !token_ || token_->queue->is_receiver_closed(); }

  // Drops this clone.
  void reset() { token_.reset(); }
  explicit operator bool() const { return token_ != nullptr; }

 private:
  using Token = std::shared_ptr<detail::SenderToken<Command>>;
  using Queue = detail::CommandQueue<Command>;

  // Static, taking the token by value: an operation keeps the sending side open while it runs,
  // even if the handle it started from is dropped meanwhile.
  static boost::asio::awaitable<Result<void>> send_with(Token token, Command command) {
    if (!token) co_return std::unexpected(std::string(kActorNotRunning));
    if (!co_await Queue::send(token->queue, std::move(command))) {
      co_return std::unexpected(token->queue->not_running_text());
    }
    co_return Result<void>{};
  }

  template <class Reply, class Make>
  static boost::asio::awaitable<RequestResult<Reply>> request_with(Token token, Make make) {
    if (!token) co_return std::unexpected(std::string(kActorNotRunning));
    auto [reply_tx, reply_rx] = oneshot<Reply>();
    if (!co_await Queue::send(token->queue, make(std::move(reply_tx)))) {
      co_return std::unexpected(token->queue->not_running_text());
    }
    auto reply = co_await reply_rx.recv();
    if (!reply) co_return std::unexpected(token->queue->stopped_text());
    co_return detail::FlatResult<Reply>::from(std::move(*reply));
  }

  static boost::asio::awaitable<void> closed_with(Token token) {
    if (!token) co_return;
    co_await Queue::closed(token->queue);
  }

  Token token_;
};

// The actor's receiving side, handed to its body on the actor thread.
template <class Command>
class Mailbox {
 public:
  Mailbox(std::shared_ptr<detail::CommandQueue<Command>> queue, boost::asio::any_io_executor ex)
      : queue_(std::move(queue)), executor_(std::move(ex)) {}

  // The next command; nothing once every handle is gone and the queued commands are drained.
  boost::asio::awaitable<std::optional<Command>> recv() {
    return detail::CommandQueue<Command>::receive(queue_);
  }

  // The actor's own single-threaded executor, for the tasks it spawns.
  const boost::asio::any_io_executor& executor() const { return executor_; }

 private:
  std::shared_ptr<detail::CommandQueue<Command>> queue_;
  boost::asio::any_io_executor executor_;
};

// The command loop: one command at a time, each handled to its end, in arrival order. The
// handler returns awaitable<ActorStep> (Stop ends the loop) or awaitable<void>.
template <class Command, class Handler>
boost::asio::awaitable<ActorExit> serve(Mailbox<Command>& mailbox, Handler handler) {
  for (;;) {
    std::optional<Command> command = co_await mailbox.recv();
    if (!command) co_return ActorExit::ChannelClosed;
    using Step = typename std::invoke_result_t<Handler&, Command&&>::value_type;
    if constexpr (std::is_same_v<Step, ActorStep>) {
      if (co_await handler(std::move(*command)) == ActorStep::Stop) co_return ActorExit::Stopped;
    } else {
      static_assert(std::is_void_v<Step>,
                    "a command handler returns awaitable<ActorStep> or awaitable<void>");
      co_await handler(std::move(*command));
    }
  }
}

namespace detail {

inline void report_failure(const ActorOptions& options, ActorFailure kind, std::exception_ptr error) {
  if (!options.on_failure) return;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    options.on_failure(kind, e.what());
  } catch (...) {
    options.on_failure(kind, "unknown failure");
  }
}

// How long an ended actor's thread waits for the blocking calls it started.
inline constexpr std::chrono::seconds kBlockingCallsBound{30};

template <class Command, class Body>
void run_actor_thread(const ActorOptions& options, const std::shared_ptr<CommandQueue<Command>>& queue,
                      Body& body) {
  set_current_thread_name(options.thread_name);
  std::unique_ptr<boost::asio::io_context> context;
  try {
    context = std::make_unique<boost::asio::io_context>(1);
  } catch (...) {
    report_failure(options, ActorFailure::RuntimeUnavailable, std::current_exception());
    queue->close_receiver();
    return;
  }
  Mailbox<Command> mailbox(queue, context->get_executor());
  // A failure is reported before the receiving side closes, so whoever sees the actor gone
  // can rely on the report having been made.
  boost::asio::co_spawn(*context, body(mailbox), [&](std::exception_ptr error) {
    if (error) report_failure(options, ActorFailure::HandlerFailed, error);
    queue->close_receiver();
    context->stop();
  });
  try {
    context->run();
  } catch (...) {
    // A task the actor spawned let an exception out of the runtime: the actor ends with it.
    report_failure(options, ActorFailure::HandlerFailed, std::current_exception());
  }
  queue->close_receiver();
  // Blocking calls the actor started resume onto this runtime: it outlives them, bounded, so a
  // late one queues its resumption on a stopped runtime that drops it rather than a freed one.
  // One still running at the bound keeps the runtime for good, a leak rather than a crash.
  if (!boost::asio::use_service<PendingResumes>(*context).wait_idle(kBlockingCallsBound)) {
    static_cast<void>(context.release());
    return;
  }
  // Dropping the runtime drops every task still spawned on it.
  context.reset();
}

}  // namespace detail

// Starts a named thread with its own single-threaded io_context and runs
// `body(Mailbox<Command>&) -> awaitable<void>` there to its end; returns the handle at once.
// The thread is detached: it ends when the body returns, after which queued commands are
// dropped and every handle operation reports the not-running text. The only error is that
// the thread could not be started.
template <class Command, class Body>
Result<ActorHandle<Command>> spawn_actor(ActorOptions options, Body body) {
  auto queue = std::make_shared<detail::CommandQueue<Command>>(options.capacity, options.not_running_text,
                                                               options.stopped_text);
  try {
    std::thread([options = std::move(options), queue, body = std::move(body)]() mutable {
      detail::run_actor_thread<Command>(options, queue, body);
    }).detach();
  } catch (const std::system_error& e) {
    queue->close_receiver();
    return std::unexpected(std::string(e.what()));
  }
  return ActorHandle<Command>(std::move(queue));
}

}  // namespace zarn::runtime
