/*
 * Checks three channels between threads: a one-shot value, a watched value that keeps only its
 * latest state, and a stored wake-up. The tests call the awaitable operations from ordinary
 * threads through block_on, with a std::thread or std::async task often playing the other end.
 * Sleeps and 20ms waits give that other end time to park, but the expected results hold whichever
 * side gets there first.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime/oneshot.hpp"
#include "base/runtime/runtime.hpp"
#include "base/runtime/timeout.hpp"
#include "base/runtime/wake_signal.hpp"
#include "base/runtime/watch.hpp"

namespace zarn::runtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

using Got = std::expected<std::string, OneshotError>;
// recv() reports this both when the sender goes away unsent and when the value has already been
// taken.
const Got kDropped{std::unexpect, OneshotError::Dropped};

TEST(Oneshot, a_waiting_receiver_gets_the_value_sent_from_another_thread) {
  auto [tx, rx] = oneshot<std::string>();
  auto sender = std::thread([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(tx.send(std::string(40, 'v')));
  });
  EXPECT_EQ(block_on(rx.recv()), Got(std::string(40, 'v')));
  sender.join();
  // The value is taken once.
  EXPECT_EQ(block_on(rx.recv()), kDropped);
}

TEST(Oneshot, a_sender_destroyed_unsent_reports_dropped_before_or_during_the_wait) {
  {
    auto [tx, rx] = oneshot<std::string>();
    {
      // The local takes over the sending end and dies with this block, so the drop comes before
      // recv() starts.
      auto gone = std::move(tx);
    }
    EXPECT_EQ(block_on(rx.recv()), kDropped);
  }
  {
    auto [tx, rx] = oneshot<std::string>();
    auto dropper = std::thread([tx = std::move(tx)]() mutable {
      std::this_thread::sleep_for(5ms);
      // Assigning an empty sender lets go of the old one, most likely while the main thread is
      // already waiting.
      tx = OneshotSender<std::string>{};
    });
    EXPECT_EQ(block_on(rx.recv()), kDropped);
    dropper.join();
  }
}

TEST(Oneshot, sending_to_a_receiver_that_has_gone_fails_and_drops_the_value) {
  auto [tx, rx] = oneshot<std::shared_ptr<int>>();
  EXPECT_FALSE(tx.is_closed());
  rx = OneshotReceiver<std::shared_ptr<int>>{};
  EXPECT_TRUE(tx.is_closed());
  auto value = std::make_shared<int>(7);
  // Expires only once the last owner is gone, so it shows whether the failed send left the value
  // alive somewhere.
  std::weak_ptr<int> watch = value;
  EXPECT_FALSE(tx.send(std::move(value)));
  EXPECT_TRUE(watch.expired());
}

TEST(Oneshot, a_timed_out_wait_leaves_the_channel_usable) {
  auto [tx, rx] = oneshot<std::string>();
  // An empty optional means nothing has arrived yet, which is distinct from an optional holding
  // Dropped.
  EXPECT_FALSE(rx.try_recv().has_value());
  // The result has two layers: the outer expected says whether time ran out, the inner one what
  // the channel reported.
  const auto timed = block_on(with_timeout(rx.recv(), 20ms));
  EXPECT_EQ(timed, (std::expected<Got, TimedOut>(std::unexpect, TimedOut{})));
  EXPECT_TRUE(tx.send("late"));
  EXPECT_EQ(rx.try_recv(), std::optional<Got>(Got("late")));
}

TEST(Watch, a_send_wakes_every_waiting_receiver_with_the_latest_value) {
  auto [tx, rx] = watch<int>(0);
  std::vector<std::future<int>> woken;
  for (int i = 0; i < 3; ++i) {
    // Each task owns a copy of the receiver, so three copies and the original make the count of 4
    // below.
    woken.push_back(std::async(std::launch::async, [r = rx]() mutable {
      auto ok = block_on(r.changed());
      return ok ? r.borrow_and_update() : -1;
    }));
  }
  EXPECT_EQ(tx.receiver_count(), 4u);
  // Give the receivers time to park, so the send has to wake them.
  EXPECT_EQ(woken[0].wait_for(20ms), std::future_status::timeout);
  tx.send(5);
  for (auto& w : woken) EXPECT_EQ(w.get(), 5);
  EXPECT_EQ(rx.version(), 1u);
}

TEST(Watch, changes_between_waits_are_seen_once_as_the_latest_value) {
  auto [tx, rx] = watch<std::string>("idle");
  EXPECT_FALSE(rx.has_changed());
  tx.send("checking");
  // Two sends with no wait between them merge into one change: "checking" is never observed, and a
  // single changed() marks "recovering" as seen.
  tx.send("recovering");
  EXPECT_TRUE(rx.has_changed());
  EXPECT_TRUE(block_on(rx.changed()).has_value());
  EXPECT_EQ(rx.borrow(), "recovering");
  EXPECT_FALSE(rx.has_changed());
  // Nothing new: the next wait really waits.
  EXPECT_FALSE(block_on(with_timeout(rx.changed(), 20ms)).has_value());
  // A receiver subscribed late starts from what is current.
  auto late = tx.subscribe();
  EXPECT_FALSE(late.has_changed());
  EXPECT_EQ(late.borrow(), "recovering");
}

TEST(Watch, a_dropped_sender_ends_waits_after_the_last_unseen_value) {
  auto [tx, rx] = watch<int>(1);
  // The copy keeps its own record of what it has seen, so it must report the 2 even if it starts
  // waiting after the sender is gone.
  auto waiter = std::async(std::launch::async, [r = rx]() mutable { return block_on(r.changed()); });
  tx.send(2);
  {
    auto gone = std::move(tx);
  }
  // The unseen 2 is still delivered after the sender has gone; only the next wait, with nothing
  // new left, ends in Closed.
  EXPECT_TRUE(block_on(rx.changed()).has_value());
  EXPECT_EQ(rx.borrow(), 2);
  EXPECT_EQ(block_on(rx.changed()), (std::expected<void, WatchError>(std::unexpect, WatchError::Closed)));
  EXPECT_TRUE(waiter.get().has_value());
}

TEST(Watch, wait_for_returns_the_first_value_that_satisfies_the_predicate) {
  enum class Recovery { Checking, Recovering, Complete };
  auto [tx, rx] = watch(Recovery::Checking);
  auto ready = std::async(std::launch::async, [r = rx]() mutable {
    return block_on(r.wait_for([](Recovery s) { return s == Recovery::Complete; }));
  });
  // This value fails the predicate, so the waiter has to go on waiting instead of returning on the
  // first change.
  tx.send(Recovery::Recovering);
  EXPECT_EQ(ready.wait_for(20ms), std::future_status::timeout);
  tx.send(Recovery::Complete);
  EXPECT_EQ(ready.get(), (std::expected<Recovery, WatchError>(Recovery::Complete)));

  auto gone = rx;
  // The current value is Complete and no other can follow once the sender is dropped, so this wait
  // can end only in Closed. The reference to gone is valid because never.get() finishes before
  // gone is destroyed.
  auto never = std::async(std::launch::async, [&gone] {
    return block_on(gone.wait_for([](Recovery s) { return s == Recovery::Checking; }));
  });
  {
    auto drop = std::move(tx);
  }
  EXPECT_EQ(never.get(), (std::expected<Recovery, WatchError>(std::unexpect, WatchError::Closed)));
}

TEST(WakeSignal, a_wake_before_the_wait_is_kept_once_until_it_is_taken) {
  WakeSignal signal;
  signal.notify_one();
  // Wakes do not add up: after two notifications the first take() succeeds and the second finds
  // nothing.
  signal.notify_one();
  block_on(signal.notified());
  EXPECT_TRUE(signal.has_permit());  // waiting takes nothing
  EXPECT_TRUE(signal.take());
  EXPECT_FALSE(signal.take());
}

}  // namespace
}  // namespace zarn::runtime
