/*
 * Runs a coroutine that waits for a switch change, a display wake-up or a tick, and answers with a
 * placement step posted to the main thread. The steps share one MonitorFollower, whose snapshot of
 * the last seen layout decides whether the bar has to be placed again. A switch change or a tick
 * compares the target display alone, while a wake-up, after a short settling pause, compares the
 * whole layout. When no target can be resolved the snapshot is dropped and the bar is placed
 * without one. The task awaits one step before it waits for the next event.
 */
#include "setup/display_following.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cmath>
#include <random>
#include <utility>

#include "base/logging/log.hpp"
#include "base/logging/targets.hpp"
#include "base/runtime/main_thread.hpp"
#include "base/runtime/runtime.hpp"

namespace zarn::setup {
namespace {

namespace log = logging;
using log::kShellPrefix;
using log::targets::kApp;

// Each wait starts this afresh, so a wake-up or a switch change in between puts the next tick off.
constexpr auto kTick = std::chrono::seconds(1);
// Displays settle for this long after a change before they are read; wake-ups meanwhile merge.
constexpr auto kSettle = std::chrono::milliseconds(100);
// How long a step waits for the main thread: a loop that stalls longer is a fault.
constexpr auto kMainThreadLimit = std::chrono::seconds(10);

// Negative sizes become 0: a plain cast would turn -5 into 4294967291.
std::uint32_t unsigned_of(int v) { return static_cast<std::uint32_t>(std::max(v, 0)); }

// A 1920x1080 display at the origin with a 27 pixel top panel reads "DP-1@0,0 1920x1080 work 0,27
// 1920x1053 scale 1000000".
std::string describe_frame(const MonitorFrameSnapshot& f) {
  return fmt::format("{}@{},{} {}x{} work {},{} {}x{} scale {}", f.name, f.x, f.y, f.width, f.height,
                     f.work_x, f.work_y, f.work_width, f.work_height, f.scale_microunits);
}

// The engine is per thread because the coroutine may resume on different runtime threads; sharing
// one would need a lock. It is seeded once in each thread that gets here, and the lowest bit of a
// draw decides.
bool chance_of_half() {
  thread_local std::minstd_rand bits{std::random_device{}()};
  return (bits() & 1U) != 0;
}

}  // namespace

// Turns the scale into an integer so that the defaulted comparisons are exact: 1.25 becomes
// 1250000. A display without a name is called "unknown" and is then told apart by its geometry and
// scale.
MonitorFrameSnapshot monitor_frame_snapshot(const shell::Monitor& m) {
  return MonitorFrameSnapshot{.name = m.name.empty() ? std::string("unknown") : m.name,
                              .x = m.position.x,
                              .y = m.position.y,
                              .width = unsigned_of(m.size.width),
                              .height = unsigned_of(m.size.height),
                              .work_x = m.work_area_position.x,
                              .work_y = m.work_area_position.y,
                              .work_width = unsigned_of(m.work_area_size.width),
                              .work_height = unsigned_of(m.work_area_size.height),
                              // std::llround rounds halves away from zero.
                              .scale_microunits = std::llround(m.scale_factor * 1'000'000.0)};
}

std::string describe_layout(const MonitorLayoutSnapshot& layout) {
  std::string out = "target " + describe_frame(layout.target) + " of [";
  for (std::size_t i = 0; i < layout.monitors.size(); ++i) {
    if (i) out += "; ";
    out += describe_frame(layout.monitors[i]);
  }
  return out + "]";
}

MonitorFollower::MonitorFollower(BarPlacement placement) : placement_(std::move(placement)) {}

// Sorting makes two readings of the same displays equal even when they are listed in a different
// order, so a mere reordering does not count as a layout change.
MonitorLayoutSnapshot MonitorFollower::monitor_layout_snapshot(const shell::Monitor& target) const {
  MonitorLayoutSnapshot layout{.target = monitor_frame_snapshot(target), .monitors = {}};
  for (const auto& m : placement_.available_monitors()) layout.monitors.push_back(monitor_frame_snapshot(m));
  // The ordering covers every field, so frames that tie are identical: a plain sort is as stable.
  std::ranges::sort(layout.monitors);
  return layout;
}

// The light step, for ticks and switch changes. With no snapshot yet it takes a full one and
// places the bar whatever its position; otherwise it places the bar only if the target differs or
// the bar has left it.
void MonitorFollower::refresh_target_monitor() {
  const auto target = placement_.resolve_floating_bar_target_monitor();
  if (!target) {
    handle_missing_monitor();
    return;
  }
  const MonitorFrameSnapshot frame = monitor_frame_snapshot(*target);
  if (!snapshot_) {
    snapshot_ = monitor_layout_snapshot(*target);
  } else {
    // Compared before the next line overwrites the old target. The stored display list is left
    // alone on purpose: refreshing it here would hide an added or removed display from the next
    // full comparison.
    const bool same = snapshot_->target == frame;
    snapshot_->target = frame;
    // Other placements (a recentre, a mode change, a show's corrections) move the bar too: an
    // unchanged target is enough only while the bar is still on it.
    if (same && bar_is_on(frame)) return;
  }
  if (auto placed = placement_.position_floating_bar_on_monitor(*target); !placed)
    log::error(kApp, "{} failed to follow cursor to display: {}", kShellPrefix, placed.error());
}

// Without this callback the bar counts as being on the target, so an unchanged target is then
// enough to skip the placement. Calling an empty std::function would throw.
bool MonitorFollower::bar_is_on(const MonitorFrameSnapshot& frame) const {
  if (!placement_.floating_bar_monitor) return true;
  const auto on = placement_.floating_bar_monitor();
  // Not known (the bar has no window yet): nothing to correct.
  return !on || monitor_frame_snapshot(*on) == frame;
}

// The full step, for the first reading and for wake-ups. With no snapshot, at the start or after a
// missing monitor, it stores the layout and leaves the bar where it is, even when `reposition` is
// true.
void MonitorFollower::refresh_full_monitor_layout(bool reposition) {
  const auto target = placement_.resolve_floating_bar_target_monitor();
  if (!target) {
    handle_missing_monitor();
    return;
  }
  MonitorLayoutSnapshot layout = monitor_layout_snapshot(*target);
  if (!snapshot_) {
    snapshot_ = std::move(layout);
    return;
  }
  // Several wake-ups for one change end here after the first, so the bar is not placed again for a
  // layout already dealt with.
  if (*snapshot_ == layout) return;
  if (log::enabled(log::Level::Debug, kApp))
    log::debug(kApp, "{} display layout changed: {} -> {}", kShellPrefix, describe_layout(*snapshot_),
               describe_layout(layout));
  // Stored before the placement is tried: a failed placement is logged and not repeated by the
  // next wake-up with the same layout.
  snapshot_ = std::move(layout);
  if (!reposition) return;
  if (auto placed = placement_.position_floating_bar_on_monitor(*target); !placed)
    log::error(kApp, "{} failed to reposition floating bar: {}", kShellPrefix, placed.error());
  placement_.schedule_floating_bar_position_corrections("monitor layout change");
}

// Falls back once per loss. Clearing the snapshot turns further calls into no-ops, so ticks
// without a target neither move the bar nor log again until a refresh finds a display and stores a
// new snapshot.
void MonitorFollower::handle_missing_monitor() {
  if (!snapshot_) return;
  snapshot_.reset();
  log::debug(kApp, "{} monitor detection failed, falling back to primary monitor", kShellPrefix);
  if (auto placed = placement_.position_floating_bar_on_monitor(std::nullopt); !placed)
    log::error(kApp, "{} failed to reposition floating bar on primary: {}", kShellPrefix, placed.error());
  placement_.schedule_floating_bar_position_corrections("monitor fallback");
}

// Checks first for events that are ready and picks among them; failing that, it races the waits
// and returns the winner. The references must stay valid until the wait is over.
boost::asio::awaitable<MonitorRefresh> wait_for_monitor_refresh(runtime::WatchReceiver<bool>& follow,
                                                                runtime::WakeSignal& wake, bool following,
                                                                runtime::Clock& clock) {
  using namespace boost::asio::experimental::awaitable_operators;
  // A coroutine lambda reads its captures from the closure, not from its own frame. These closures
  // are named locals of a coroutine that awaits them, so they outlive the waits.
  const auto on_switch = [&]() -> boost::asio::awaitable<MonitorRefresh> {
    co_return (co_await follow.changed()) ? MonitorRefresh::SwitchChanged : MonitorRefresh::SwitchClosed;
  };
  const auto on_wake = [&]() -> boost::asio::awaitable<MonitorRefresh> {
    co_await wake.notified();
    co_return MonitorRefresh::Wake;
  };
  const auto on_tick = [&]() -> boost::asio::awaitable<MonitorRefresh> {
    co_await clock.sleep_for(kTick);
    co_return MonitorRefresh::Tick;
  };
  // If only one event is ready it is taken at once; if both are, half the draws go to the switch
  // and the rest fall through to the wake-up, so neither can starve the other.
  const auto first = [&]() -> boost::asio::awaitable<MonitorRefresh> {
    // Ready already: a fair pick, not always the first in line. (A fresh timer is never ready.)
    const bool switch_ready = follow.has_changed();
    const bool wake_ready = wake.has_permit();
    if (switch_ready && (!wake_ready || chance_of_half())) co_return co_await on_switch();
    if (wake_ready) co_return co_await on_wake();
    // The race yields a variant with one alternative per wait, all of them MonitorRefresh, so the
    // visitor just unwraps whichever finished.
    const auto pick = [](auto done) { return std::visit([](MonitorRefresh r) { return r; }, done); };
    // While not following there is no timer in the race, so the task sleeps until the switch or
    // the displays change.
    if (!following) co_return pick(co_await (on_switch() || on_wake()));
    co_return pick(co_await (on_switch() || on_wake() || on_tick()));
  };
  // The events race on one strand: on the runtime's several threads a losing wait could still be
  // finishing on one thread while the winner cancels it from another.
  auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
  const MonitorRefresh outcome = co_await boost::asio::co_spawn(strand, first(), boost::asio::use_awaitable);
  // Only the wake-up acted on is taken: one that reached a losing wait stays pending.
  if (outcome == MonitorRefresh::Wake) (void)wake.take();
  co_return outcome;
}

namespace {

// A step of the follower on the main thread, awaited.
template <class F>
boost::asio::awaitable<void> on_main(F step) {
  (void)co_await runtime::post_to_main(std::move(step)).wait(kMainThreadLimit);
}

// The loop behind the follower. `observer` is not used in the body: holding it as a parameter
// keeps the display observer registered for as long as the coroutine frame lives. `clock` is a
// reference and must outlive the task.
boost::asio::awaitable<void> monitor_reposition_task(std::shared_ptr<AppState> state,
                                                     runtime::WatchReceiver<bool> follow,
                                                     std::shared_ptr<MonitorFollower> follower,
                                                     std::shared_ptr<void> observer, runtime::Clock& clock) {
  // Takes the baseline that later wake-ups are compared with. Each step captures its own
  // shared_ptr, so the follower lives at least as long as any step that uses it.
  co_await on_main([follower] { follower->refresh_full_monitor_layout(false); });
  bool following = follow.borrow();
  for (;;) {
    switch (co_await wait_for_monitor_refresh(follow, state->display_follow_wake, following, clock)) {
      case MonitorRefresh::SwitchClosed:
        co_return;
      case MonitorRefresh::SwitchChanged:
        // Updates the local flag that decides whether the next wait includes the tick. The step
        // below runs for either value of the switch, so turning following off checks the target
        // once more too.
        following = follow.borrow_and_update();
        co_await on_main([follower] { follower->refresh_target_monitor(); });
        break;
      case MonitorRefresh::Tick:
        co_await on_main([follower] { follower->refresh_target_monitor(); });
        break;
      case MonitorRefresh::Wake:
        // Reading at once could catch a layout halfway through a change, and the bar would be
        // placed by it.
        co_await clock.sleep_for(kSettle);
        co_await on_main([follower] { follower->refresh_full_monitor_layout(true); });
        break;
    }
  }
}

}  // namespace

// Returns without waiting for the first step. A missing state is logged and nothing is started,
// since both the switch and the wake signal live in it.
void spawn_monitor_reposition_task(shell::AppHandle& app, std::shared_ptr<AppState> state,
                                   BarPlacement placement, runtime::Clock& clock) {
  if (!state) {
    log::error(kApp, "{} AppState missing; monitor reposition task not started", kShellPrefix);
    return;
  }
  // The current value counts as seen.
  runtime::WatchReceiver<bool> follow = state->follow_displays_tx.subscribe();
  std::shared_ptr<void> observer;
  // The callback holds the state weakly, so the observer does not keep it alive; a notification
  // after the state is gone does nothing. It only signals, leaving the reading and placing to the
  // task.
  auto observed = app.observe_monitors([weak = std::weak_ptr<AppState>(state)] {
    if (auto alive = weak.lock()) alive->display_follow_wake.notify_one();
  });
  // On failure `observer` stays null and the task still starts: switch changes and ticks work
  // without it.
  if (observed) {
    observer = std::move(*observed);
  } else {
    log::warn(kApp, "{} Native display-change observer unavailable: {}", kShellPrefix, observed.error());
  }
  // `state` is moved away here, so the subscription and the weak pointer above have to be made
  // first.
  runtime::spawn(monitor_reposition_task(std::move(state), std::move(follow),
                                         std::make_shared<MonitorFollower>(std::move(placement)),
                                         std::move(observer), clock));
}

}  // namespace zarn::setup
