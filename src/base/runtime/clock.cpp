/*
 * Supplies time from the standard clocks with Asio timers for sleeping, or from two stored times
 * that move only by hand. In the manual clock a sleeper parks a pointer to itself in a shared
 * list, and advancing time signals those that are due. One mutex guards both times and the list.
 */
#include "base/runtime/clock.hpp"

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>

namespace zarn::runtime {
namespace {

class RealClock final : public Clock {
 public:
  Steady::time_point now() const override { return Steady::now(); }
  System::time_point system_now() const override { return System::now(); }
  boost::asio::awaitable<void> sleep_for(Steady::duration d) override {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, d);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
};

}  // namespace

Clock& system_clock() {
  static RealClock clock;
  return clock;
}

// A fixed, recognisable start keeps test expectations about wall time readable.
ManualClock::ManualClock()
    : ManualClock(Steady::time_point{} + std::chrono::hours(1),
                  System::time_point{} + std::chrono::seconds(1'767'225'600)) {}  // 2026-01-01T00:00:00Z

ManualClock::ManualClock(Steady::time_point steady_start, System::time_point system_start)
    : steady_(steady_start), system_(system_start) {}

Clock::Steady::time_point ManualClock::now() const {
  std::lock_guard lock(mu_);
  return steady_;
}

Clock::System::time_point ManualClock::system_now() const {
  std::lock_guard lock(mu_);
  return system_;
}

boost::asio::awaitable<void> ManualClock::sleep_for(Steady::duration d) {
  auto ex = co_await boost::asio::this_coro::executor;
  Steady::time_point deadline;
  {
    std::lock_guard lock(mu_);
    // Fixed once, so a wake-up never restarts the wait: from 1 h, a 5 s sleep stays parked after
    // advancing 3 s and ends after 2 s more.
    deadline = steady_ + d;
  }
  for (;;) {
    std::optional<detail::Signal> signal;
    Sleeper sleeper{deadline, nullptr};
    {
      // Checking and parking under one lock leaves no gap for an advance to go unnoticed. A zero
      // or negative duration returns here without parking.
      std::lock_guard lock(mu_);
      if (steady_ >= deadline) co_return;
      signal.emplace(ex);
      sleeper.signal = &*signal;
      sleepers_.push_back(&sleeper);
    }
    // The list points into this coroutine's frame, so the entry must go on cancellation too.
    // Declared last, this is destroyed before the sleeper and signal.
    struct Unpark {
      ManualClock& clock;
      Sleeper* s;
      ~Unpark() {
        std::lock_guard lock(clock.mu_);
        std::erase(clock.sleepers_, s);
      }
    } unpark{*this, &sleeper};
    co_await signal->wait();
  }
}

void ManualClock::advance(Steady::duration d) {
  std::lock_guard lock(mu_);
  steady_ += d;
  system_ += std::chrono::duration_cast<System::duration>(d);
  for (Sleeper* s : sleepers_) {
    // Entries stay listed until their coroutine resumes and removes them.
    if (s->deadline <= steady_) s->signal->notify();
  }
}

void ManualClock::set_system_time(System::time_point t) {
  std::lock_guard lock(mu_);
  // Wakes nobody, since deadlines are on steady time.
  system_ = t;
}

std::size_t ManualClock::sleepers() const {
  std::lock_guard lock(mu_);
  return sleepers_.size();
}

std::optional<Clock::Steady::time_point> ManualClock::next_deadline() const {
  std::lock_guard lock(mu_);
  std::optional<Steady::time_point> next;
  for (const Sleeper* s : sleepers_)
    if (!next || s->deadline < *next) next = s->deadline;
  return next;
}

}  // namespace zarn::runtime
