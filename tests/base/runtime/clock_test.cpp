/*
 * Moves a manual clock by hand while other threads sleep on it, then checks the real clock once. A
 * sleeper must be registered before the clock is advanced, because its deadline counts from the
 * time at which it went to sleep.
 */
#include "base/runtime/clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "base/runtime/runtime.hpp"
#include "base/runtime/timeout.hpp"

namespace zarn::runtime {
namespace {

using namespace std::chrono_literals;

// Polls until at least n sleeps are registered. Without this, advance() could run first, and a
// sleeper would set its deadline from the later time and stay blocked.
void wait_for_sleepers(const ManualClock& clock, std::size_t n) {
  while (clock.sleepers() < n) std::this_thread::sleep_for(1ms);
}

TEST(ManualClock, a_sleep_ends_only_when_the_clock_is_advanced_to_its_deadline) {
  ManualClock clock;
  const auto start = clock.now();
  const auto wall = clock.system_now();
  auto sleeper = std::async(std::launch::async, [&] {
    block_on(clock.sleep_for(2min));
    return clock.now();
  });
  wait_for_sleepers(clock, 1);
  // 119s of the 120s leaves the sleeper blocked; one more second reaches the deadline exactly,
  // which is enough to end the sleep.
  clock.advance(119s);
  EXPECT_EQ(sleeper.wait_for(20ms), std::future_status::timeout);
  clock.advance(1s);
  EXPECT_EQ(sleeper.get(), start + 2min);
  EXPECT_EQ(clock.system_now(), wall + 2min);
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(ManualClock, the_next_deadline_is_the_earliest_sleepers_and_none_when_nobody_sleeps) {
  ManualClock clock;
  const auto start = clock.now();
  EXPECT_EQ(clock.next_deadline(), std::nullopt);
  auto later = std::async(std::launch::async, [&] { block_on(clock.sleep_for(2min)); });
  auto sooner = std::async(std::launch::async, [&] { block_on(clock.sleep_for(1min)); });
  // With both sleeps registered at the unmoved start time, the deadlines are start + 1min and
  // start + 2min, whichever thread came first.
  wait_for_sleepers(clock, 2);
  EXPECT_EQ(clock.next_deadline(), start + 1min);
  clock.advance(1min);
  sooner.get();
  EXPECT_EQ(clock.next_deadline(), start + 2min);
  clock.advance(1min);
  later.get();
  EXPECT_EQ(clock.next_deadline(), std::nullopt);
}

TEST(ManualClock, sleeps_of_zero_return_at_once_and_waits_can_be_cancelled) {
  ManualClock clock;
  // Nobody advances the clock here, so a zero sleep that waited for an advance would hang.
  block_on(clock.sleep_for(0s));
  // The 10ms limit passes in real time while the manual clock stands still. The abandoned sleep
  // must also remove its own entry, which the count of 0 checks.
  EXPECT_FALSE(block_on(with_timeout(clock.sleep_for(1h), 10ms)).has_value());
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(SystemClock, follows_real_time) {
  Clock& clock = system_clock();
  const auto before = clock.now();
  block_on(clock.sleep_for(5ms));
  EXPECT_GE(clock.now() - before, 5ms);
  EXPECT_LT(std::chrono::abs(clock.system_now() - std::chrono::system_clock::now()), 1s);
}

}  // namespace
}  // namespace zarn::runtime
