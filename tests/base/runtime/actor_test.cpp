/*
 * Runs actors on threads of their own and checks ordering, back-pressure, failure and shutdown as
 * seen through their handles. In the usual path a test creates a Probe, start spawns an actor
 * whose body serves Command values through handle, and the test compares the replies with what the
 * actor wrote into the probe. Where the queue's content matters, hold first parks the actor
 * thread, the test lines up commands behind it, and opening the gate sets them going. The last
 * test uses a body of its own to follow the runtime's lifetime past the actor's end.
 */
#include "base/runtime/actor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/runtime/runtime.hpp"

namespace zarn::runtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

using Reply = zarn::Result<std::string>;

// Records the text; the handler suspends between begin and end to show no other command
// starts meanwhile.
struct Append {
  std::string text;
  OneshotSender<Reply> reply;
};
// Blocks the actor thread until the gate opens, so tests can fill the channel behind it.
struct Hold {
  std::shared_future<void> gate;
  // Points at a local of hold, which waits for it to be set before returning.
  std::promise<void>* entered;
  // What the handler returns once the gate opens; Stop ends the loop while commands are still
  // queued behind it.
  ActorStep then = ActorStep::Continue;
};
struct DropReply {
  OneshotSender<Reply> reply;
};
struct Explode {
  OneshotSender<Reply> reply;
};
// Spawns a task on the actor's runtime and answers with what the task saw.
struct SpawnTask {
  OneshotSender<Reply> reply;
};
struct Shutdown {};

using Command = std::variant<Append, Hold, DropReply, Explode, SpawnTask, Shutdown>;

// Shared between the test and actor threads. The mutex guards the log, the thread's id and name,
// and the failure text; the counter is atomic, and exited is fulfilled by the actor's body once
// serve has returned.
struct Probe {
  std::mutex mu;
  std::vector<std::string> log;
  std::thread::id actor_thread;
  std::string thread_name;
  std::promise<ActorExit> exited;
  std::atomic<int> failures{0};
  std::string failure_text;

  void note(std::string line) {
    std::lock_guard lock(mu);
    log.push_back(std::move(line));
  }
  // Returns a copy, so the caller can examine it without the lock while the actor may still be
  // writing.
  std::vector<std::string> lines() {
    std::lock_guard lock(mu);
    return log;
  }
};

// The command is taken by value and so lives in the coroutine frame across suspensions. When the
// frame goes, by return or by exception, a reply sender still inside goes with it, which is how a
// requester learns that no answer will come.
asio::awaitable<ActorStep> handle(Probe& probe, Mailbox<Command>& mailbox, Command command) {
  if (auto* a = std::get_if<Append>(&command)) {
    probe.note("begin " + a->text);
    asio::steady_timer pause(mailbox.executor(), 1ms);
    // Suspending gives the actor's thread back to its event loop. If the next command could start
    // now, its "begin" would land between this pair of lines.
    co_await pause.async_wait(asio::use_awaitable);
    probe.note("end " + a->text);
    // Sent after "end" is noted, so a requester that has its reply will find both lines in the
    // log.
    a->reply.send(Reply(a->text));
  } else if (auto* h = std::get_if<Hold>(&command)) {
    h->entered->set_value();
    // Blocks the thread itself instead of awaiting, so the actor can take nothing more from its
    // channel until the gate opens.
    h->gate.wait();
    co_return h->then;
  } else if (std::holds_alternative<DropReply>(command)) {
    // The reply sender dies with the command, unanswered.
  } else if (std::holds_alternative<Explode>(command)) {
    throw std::runtime_error("handler blew up");
  } else if (auto* s = std::get_if<SpawnTask>(&command)) {
    auto [tx, rx] = oneshot<std::thread::id>();
    // Passing the lambda itself lets co_spawn keep it, and the sender it captured, alive until the
    // coroutine is done.
    asio::co_spawn(
        mailbox.executor(),
        [tx = std::move(tx)]() mutable -> asio::awaitable<void> {
          tx.send(std::this_thread::get_id());
          co_return;
        },
        asio::detached);
    // Awaiting is essential: the spawned task needs this same thread, so blocking here for its
    // answer would deadlock.
    auto seen = co_await rx.recv();
    s->reply.send(Reply(seen && *seen == std::this_thread::get_id() ? "actor thread" : "elsewhere"));
  } else if (std::holds_alternative<Shutdown>(command)) {
    co_return ActorStep::Stop;
  }
  co_return ActorStep::Continue;
}

// The actor thread outlives the test body by a little; it shares the probe rather than borrow it.
ActorHandle<Command> start(const std::shared_ptr<Probe>& probe, std::size_t capacity,
                           std::string name = "test-actor") {
  ActorOptions options;
  options.thread_name = std::move(name);
  options.capacity = capacity;
  // Counts handler failures alone, but keeps the text of any kind of failure. The text is copied
  // because a string_view does not own it.
  options.on_failure = [probe](ActorFailure kind, std::string_view what) {
    if (kind == ActorFailure::HandlerFailed) ++probe->failures;
    std::lock_guard lock(probe->mu);
    probe->failure_text = std::string(what);
  };
  auto spawned =
      spawn_actor<Command>(std::move(options), [probe](Mailbox<Command>& mailbox) -> asio::awaitable<void> {
        {
          // The lock has to end before serve is awaited. The handlers lock the same mutex on this
          // thread through note, and would deadlock if it were held across the await.
          std::lock_guard lock(probe->mu);
          probe->actor_thread = std::this_thread::get_id();
          probe->thread_name = current_thread_name();
        }
        // The handler lambda may capture by reference, because this body stays suspended, with its
        // frame intact, until serve returns.
        ActorExit exit =
            co_await serve(mailbox, [&](Command c) { return handle(*probe, mailbox, std::move(c)); });
        probe->exited.set_value(exit);
      });
  EXPECT_TRUE(spawned.has_value());
  return std::move(*spawned);
}

// Sends one Append and awaits its reply. The error tells how far it got: "Actor not running" if
// the command could not be delivered, "Actor stopped" if it was accepted but its reply was
// dropped. The handle is held by reference, so it must outlive the await; callers ensure this by
// passing the awaitable straight to block_on.
asio::awaitable<Reply> append(const ActorHandle<Command>& actor, std::string text) {
  co_return co_await actor.request<Reply>(
      [&](OneshotSender<Reply> reply) { return Command{Append{text, std::move(reply)}}; });
}

// Blocks the actor inside a Hold; returns the gate's opener.
std::promise<void> hold(const ActorHandle<Command>& actor, ActorStep then = ActorStep::Continue) {
  std::promise<void> gate;
  std::promise<void> entered;
  auto sent = block_on(actor.send(Command{Hold{gate.get_future().share(), &entered, then}}));
  EXPECT_TRUE(sent.has_value());
  // A finished send means queued, not taken. After this wait the Hold has left the channel, so the
  // test has the full capacity to fill.
  entered.get_future().wait();
  return gate;
}

TEST(Actor, commands_are_handled_one_at_a_time_in_arrival_order) {
  auto probe = std::make_shared<Probe>();
  auto actor = start(probe, 16);
  // The coroutine reaches actor through this temporary closure, which lives until block_on has
  // returned.
  const auto replies = block_on([&]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    for (int i = 0; i < 5; ++i) {
      auto r = co_await append(actor, std::to_string(i));
      out.push_back(r.value_or("error: " + r.error()));
    }
    co_return out;
  }());
  EXPECT_EQ(replies, (std::vector<std::string>{"0", "1", "2", "3", "4"}));

  // Concurrent requesters: whatever the arrival order, no command starts before the previous
  // one has ended, even though each handler suspends in the middle.
  std::vector<std::future<Reply>> pending;
  for (int i = 0; i < 8; ++i) {
    // Each request blocks a thread of its own, so the eight really compete; i is copied because
    // the loop goes on changing it.
    pending.push_back(
        std::async(std::launch::async, [&, i] { return block_on(append(actor, "c" + std::to_string(i))); }));
  }
  for (auto& p : pending) EXPECT_TRUE(p.get().has_value());
  const auto log = probe->lines();
  // Five sequential and eight concurrent commands leave two lines each: 13 * 2 = 26.
  ASSERT_EQ(log.size(), 26u);
  for (std::size_t i = 0; i < log.size(); i += 2) {
    ASSERT_EQ(log[i].substr(0, 6), "begin ") << i;
    // Dropping the six characters of "begin " leaves the text, so "begin c3" must be followed
    // directly by "end c3".
    EXPECT_EQ(log[i + 1], "end " + log[i].substr(6)) << i;
  }
}

TEST(Actor, a_send_to_a_full_channel_waits_until_the_actor_takes_one) {
  auto probe = std::make_shared<Probe>();
  auto actor = start(probe, 2);
  auto gate = hold(actor);
  // Two fit into the channel behind the held command.
  for (const char* text : {"a", "b"}) {
    // The reply sender is left empty, since this test reads the order from the log.
    EXPECT_TRUE(block_on(actor.send(Command{Append{text, {}}})).has_value());
  }
  std::atomic<bool> third_queued{false};
  auto third = std::async(std::launch::async, [&] {
    auto r = block_on(actor.send(Command{Append{"c", {}}}));
    third_queued = true;
    return r;
  });
  // Still waiting after 50 ms: capacity 2 is used up by a and b, as the held command no longer
  // counts.
  EXPECT_EQ(third.wait_for(50ms), std::future_status::timeout);
  EXPECT_FALSE(third_queued.load());

  gate.set_value();
  EXPECT_TRUE(third.get().has_value());
  // Doubles as a barrier. Commands are handled in order, so the reply to d means that a, b and c
  // are finished and the log is complete.
  EXPECT_EQ(block_on(append(actor, "d")).value_or(""), "d");
  const auto log = probe->lines();
  EXPECT_EQ(log, (std::vector<std::string>{"begin a", "end a", "begin b", "end b", "begin c", "end c",
                                           "begin d", "end d"}));
}

TEST(Actor, requests_after_the_actor_ended_report_actor_not_running) {
  auto probe = std::make_shared<Probe>();
  auto actor = start(probe, 4);
  auto clone = actor;
  EXPECT_TRUE(block_on(actor.send(Command{Shutdown{}})).has_value());
  // Waits for the actor's end, so that the requests below cannot slip in while it is still
  // stopping.
  block_on(actor.closed());
  EXPECT_EQ(probe->exited.get_future().get(), ActorExit::Stopped);

  EXPECT_EQ(block_on(append(clone, "late")), Reply(std::unexpect, "Actor not running"));
  EXPECT_EQ(block_on(clone.send(Command{Shutdown{}})),
            (zarn::Result<void>(std::unexpect, "Actor not running")));
  EXPECT_TRUE(clone.is_closed());
  // A handle that was never attached to an actor gives the same error as one whose actor has
  // ended.
  EXPECT_EQ(block_on(append(ActorHandle<Command>{}, "empty")), Reply(std::unexpect, "Actor not running"));
}

TEST(Actor, a_handler_that_drops_the_reply_reports_actor_stopped_and_the_loop_goes_on) {
  auto probe = std::make_shared<Probe>();
  auto actor = start(probe, 4);
  auto dropped =
      block_on(actor.request<Reply>([](OneshotSender<Reply> r) { return Command{DropReply{std::move(r)}}; }));
  // Despite the wording the actor still runs, as the next request shows; this error means that an
  // accepted command lost its reply sender.
  EXPECT_EQ(dropped, Reply(std::unexpect, "Actor stopped"));
  EXPECT_EQ(block_on(append(actor, "after")).value_or(""), "after");
}

TEST(Actor, a_handler_failure_ends_the_actor_and_drops_the_replies_it_still_owed) {
  auto probe = std::make_shared<Probe>();
  auto actor = start(probe, 4);
  // Holding the actor gets both commands into the channel before the first one throws; otherwise
  // the second send might find the actor already gone.
  auto gate = hold(actor);
  auto [explode_tx, explode_rx] = oneshot<Reply>();
  auto [queued_tx, queued_rx] = oneshot<Reply>();
  EXPECT_TRUE(block_on(actor.send(Command{Explode{std::move(explode_tx)}})).has_value());
  EXPECT_TRUE(block_on(actor.send(Command{Append{"queued", std::move(queued_tx)}})).has_value());
  gate.set_value();
  // Neither requester may hang: the failing command's reply and the queued one are dropped.
  EXPECT_EQ(block_on(explode_rx.recv()),
            (std::expected<Reply, OneshotError>(std::unexpect, OneshotError::Dropped)));
  EXPECT_EQ(block_on(queued_rx.recv()),
            (std::expected<Reply, OneshotError>(std::unexpect, OneshotError::Dropped)));
  block_on(actor.closed());
  EXPECT_EQ(probe->failures.load(), 1);
  {
    std::lock_guard lock(probe->mu);
    EXPECT_EQ(probe->failure_text, "handler blew up");
  }
  // The queued Append was discarded unhandled, or its "begin" would be here.
  EXPECT_TRUE(probe->lines().empty());
  EXPECT_EQ(block_on(append(actor, "late")), Reply(std::unexpect, "Actor not running"));
}

TEST(Actor, senders_blocked_on_a_full_channel_fail_when_the_actor_ends) {
  auto probe = std::make_shared<Probe>();
  // With room for one, the queued command fills the channel and the next request has to wait
  // inside its send.
  auto actor = start(probe, 1);
  // The held command ends the actor once released, with the channel full and a sender waiting.
  auto gate = hold(actor, ActorStep::Stop);
  auto [queued_tx, queued_rx] = oneshot<Reply>();
  EXPECT_TRUE(block_on(actor.send(Command{Append{"queued", std::move(queued_tx)}})).has_value());
  auto blocked = std::async(std::launch::async, [&] { return block_on(append(actor, "blocked")); });
  EXPECT_EQ(blocked.wait_for(50ms), std::future_status::timeout);
  gate.set_value();
  // This command never entered the channel, so its requester sees "Actor not running", while the
  // queued one below sees its reply dropped.
  EXPECT_EQ(blocked.get(), Reply(std::unexpect, "Actor not running"));
  EXPECT_EQ(block_on(queued_rx.recv()),
            (std::expected<Reply, OneshotError>(std::unexpect, OneshotError::Dropped)));
  EXPECT_EQ(probe->exited.get_future().get(), ActorExit::Stopped);
  EXPECT_TRUE(probe->lines().empty());
}

TEST(Actor, the_actor_lives_while_any_clone_of_its_handle_does) {
  auto probe = std::make_shared<Probe>();
  auto actor = start(probe, 8);
  auto clone = actor;
  // Gives up one of two handles; the channel stays open for the clone.
  actor.reset();
  EXPECT_EQ(block_on(append(clone, "still")).value_or(""), "still");
  auto exited = probe->exited.get_future();
  EXPECT_EQ(exited.wait_for(30ms), std::future_status::timeout);
  clone.reset();
  // ChannelClosed tells an end through the last handle's release apart from Stopped, the result of
  // a handler asking for it.
  EXPECT_EQ(exited.get(), ActorExit::ChannelClosed);
}

TEST(Actor, dropping_the_last_handle_drains_queued_commands_before_the_loop_ends) {
  auto probe = std::make_shared<Probe>();
  auto actor = start(probe, 8);
  auto clone = actor;
  // With the actor parked, the three commands are sure to be still queued when both handles go.
  auto gate = hold(actor);
  auto [last_tx, last_rx] = oneshot<Reply>();
  for (const char* text : {"1", "2"}) {
    EXPECT_TRUE(block_on(actor.send(Command{Append{text, {}}})).has_value());
  }
  EXPECT_TRUE(block_on(clone.send(Command{Append{"3", std::move(last_tx)}})).has_value());
  actor.reset();
  clone.reset();
  gate.set_value();
  // Waits until the loop is over, so the log read next is final.
  EXPECT_EQ(probe->exited.get_future().get(), ActorExit::ChannelClosed);
  EXPECT_EQ(probe->lines(),
            (std::vector<std::string>{"begin 1", "end 1", "begin 2", "end 2", "begin 3", "end 3"}));
  // A queued request is answered, not dropped, by the draining actor.
  EXPECT_EQ(block_on(last_rx.recv()), (std::expected<Reply, OneshotError>(Reply("3"))));
}

TEST(Actor, runs_on_a_named_thread_and_its_spawned_tasks_run_there_while_it_awaits) {
  // Linux keeps at most 15 characters of a thread name. "recording-actor" has exactly 15 and stays
  // whole, while "meeting-detector" has 16 and loses its last letter.
  const std::pair<const char*, const char*> names[] = {
      {"recording-actor", "recording-actor"},
      {"meeting-detector", "meeting-detecto"},
      {"meeting-checkpoint-5f1c2a", "meeting-checkpo"},
  };
  for (const auto& [name, expected] : names) {
    auto probe = std::make_shared<Probe>();
    auto actor = start(probe, 8, name);
    auto reply = block_on(
        actor.request<Reply>([](OneshotSender<Reply> r) { return Command{SpawnTask{std::move(r)}}; }));
    EXPECT_EQ(reply.value_or(""), "actor thread") << name;
    // The body stored these fields before serving, so they are set by the time a reply arrives.
    std::lock_guard lock(probe->mu);
    EXPECT_EQ(probe->thread_name, expected);
    EXPECT_NE(probe->actor_thread, std::this_thread::get_id());
  }
}

// Marks the destruction of the execution context it is registered on.
struct ContextGone : asio::execution_context::service {
  using key_type = ContextGone;
  // Asio requires this member of a service type and uses it to look the service up in a context.
  inline static asio::execution_context::id id;
  ContextGone(asio::execution_context& context, std::shared_ptr<std::promise<void>> gone)
      : service(context), gone(std::move(gone)) {}
  ~ContextGone() override { gone->set_value(); }
  // Nothing to release here. The signal belongs in the destructor, because a context shuts down
  // its services before it destroys them.
  void shutdown() override {}
  // Shared with the test, so the promise stays valid even if the context dies after the test has
  // ended.
  std::shared_ptr<std::promise<void>> gone;
};

// The spawned task starts a blocking call that waits at the gate, and the actor's body ends
// meanwhile. The context must then survive until the gate opens and go soon afterwards, without
// running the rest of the task.
TEST(Actor, a_blocking_call_that_ends_after_the_actor_neither_resumes_it_nor_outlives_its_runtime) {
  auto gone = std::make_shared<std::promise<void>>();
  auto gone_future = gone->get_future();
  std::promise<void> started;
  std::promise<void> gate;
  auto gate_future = gate.get_future().share();
  std::atomic<bool> resumed = false;
  auto actor =
      spawn_actor<Shutdown>(ActorOptions{.thread_name = "late-blocking"}, [&](Mailbox<Shutdown>& mailbox) {
        // The coroutine lambda captures nothing. Its arguments are kept in the coroutine frame, so
        // it does not depend on the closure around it; the references lead to the test's own
        // locals.
        return [](Mailbox<Shutdown>& mailbox, std::shared_ptr<std::promise<void>> gone,
                  std::promise<void>& started, std::shared_future<void> gate,
                  std::atomic<bool>& resumed) -> asio::awaitable<void> {
          // From here on the context owns the service, so destroying the context fulfils gone.
          asio::make_service<ContextGone>(asio::query(mailbox.executor(), asio::execution::context),
                                          std::move(gone));
          asio::co_spawn(
              mailbox.executor(),
              [](std::promise<void>& started, std::shared_future<void> gate,
                 std::atomic<bool>& resumed) -> asio::awaitable<void> {
                co_await spawn_blocking([&started, gate] {
                  started.set_value();
                  gate.wait();
                });
                // Reached only if the task is resumed after its blocking call, which must not
                // happen once the actor has ended.
                resumed = true;
              }(started, gate, resumed),
              asio::detached);
          auto task_started = started.get_future();
          // Makes sure the blocking call has begun before the body ends. Awaiting the wait, rather
          // than blocking on it, leaves the actor thread free to run the task. The future is a
          // local of this suspended frame, so it outlives the call that refers to it.
          co_await spawn_blocking([&task_started] { task_started.wait(); });
          // The body ends while the spawned task's blocking call is still waiting at the gate.
        }(mailbox, gone, started, gate_future, resumed);
      });
  ASSERT_TRUE(actor.has_value());
  block_on(actor->closed());
  // The ended actor keeps its runtime while the call it started is outstanding.
  EXPECT_EQ(gone_future.wait_for(200ms), std::future_status::timeout);
  gate.set_value();
  // Once the call is done the runtime goes, and the task it would have resumed is dropped.
  EXPECT_EQ(gone_future.wait_for(10s), std::future_status::ready);
  // Read after the context is gone, when nothing is left that could still resume the task.
  EXPECT_FALSE(resumed.load());
}

}  // namespace
}  // namespace zarn::runtime
