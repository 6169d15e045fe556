#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

#include "base/runtime/signal.hpp"

namespace zarn::runtime {

// Time for code whose behaviour depends on it (intervals, back-off, time-outs), so that tests
// can drive it by hand instead of waiting in real time.
class Clock {
 public:
  using Steady = std::chrono::steady_clock;
  using System = std::chrono::system_clock;

  virtual ~Clock() = default;
  // Monotonic time, for intervals and deadlines.
  virtual Steady::time_point now() const = 0;
  // Wall-clock time, for time stamps.
  virtual System::time_point system_now() const = 0;
  // Completes once `d` has passed on this clock. Cancellable.
  virtual boost::asio::awaitable<void> sleep_for(Steady::duration d) = 0;
};

// The real clocks; sleeps are Asio timers on the caller's executor.
Clock& system_clock();

// A clock that moves only when told to. Sleepers wake when `advance` reaches their deadline.
class ManualClock final : public Clock {
 public:
  ManualClock();
  ManualClock(Steady::time_point steady_start, System::time_point system_start);

  Steady::time_point now() const override;
  System::time_point system_now() const override;
  boost::asio::awaitable<void> sleep_for(Steady::duration d) override;

  // Moves both times forward by `d` and wakes every sleeper whose deadline has come.
  void advance(Steady::duration d);
  // Jumps the wall clock alone, as a user changing the system time would.
  void set_system_time(System::time_point t);
  // How many sleeps are waiting, so a test can advance once the code under test is parked.
  std::size_t sleepers() const;
  // The earliest deadline a sleeper waits for (one already woken counts until it has resumed), so
  // a test can move time exactly to the next wake-up and no further.
  std::optional<Steady::time_point> next_deadline() const;

 private:
  struct Sleeper {
    Steady::time_point deadline;
    detail::Signal* signal;
  };

  mutable std::mutex mu_;
  Steady::time_point steady_;
  System::time_point system_;
  std::vector<Sleeper*> sleepers_;
};

}  // namespace zarn::runtime
