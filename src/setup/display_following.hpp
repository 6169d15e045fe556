#pragma once

// The display-following task: keeps the floating bar on the display under the pointer while
// following is on (checked once a second), and re-places it when displays are added, removed,
// rearranged or rescaled. It decides when to place; the bar's placement decides where.

#include <boost/asio/awaitable.hpp>
#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result/result.hpp"
#include "base/runtime/clock.hpp"
#include "base/runtime/watch.hpp"
#include "platform/shell/shell.hpp"
#include "state/app_state.hpp"

namespace zarn::setup {

// One display as the task remembers it; physical pixels. Ordered field by field, the name first.
struct MonitorFrameSnapshot {
  std::string name;
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  std::int32_t work_x = 0, work_y = 0;
  std::uint32_t work_width = 0, work_height = 0;
  // The scale factor × 1,000,000, rounded half away from zero.
  std::int64_t scale_microunits = 0;

  friend auto operator<=>(const MonitorFrameSnapshot&, const MonitorFrameSnapshot&) = default;
};

// The layout as last seen: the target display and every display, sorted.
struct MonitorLayoutSnapshot {
  MonitorFrameSnapshot target;
  std::vector<MonitorFrameSnapshot> monitors;

  friend bool operator==(const MonitorLayoutSnapshot&, const MonitorLayoutSnapshot&) = default;
};

MonitorFrameSnapshot monitor_frame_snapshot(const shell::Monitor& monitor);
// The rendering of the "display layout changed" debug line.
std::string describe_layout(const MonitorLayoutSnapshot& layout);

// What the task uses of the bar's placement; all but the corrections are called on the main thread.
struct BarPlacement {
  std::function<std::optional<shell::Monitor>()> resolve_floating_bar_target_monitor;
  // None: placed without an explicit target.
  std::function<Result<void>(std::optional<shell::Monitor>)> position_floating_bar_on_monitor;
  std::function<std::vector<shell::Monitor>()> available_monitors;
  // The display the bar is on now, wherever it was put from; none when that is not known.
  std::function<std::optional<shell::Monitor>()> floating_bar_monitor;
  std::function<void(std::string_view reason)> schedule_floating_bar_position_corrections;
};

// The task's steps over its own snapshot. Main thread; one step at a time.
class MonitorFollower {
 public:
  explicit MonitorFollower(BarPlacement placement);

  void refresh_target_monitor();
  void refresh_full_monitor_layout(bool reposition);
  void handle_missing_monitor();
  MonitorLayoutSnapshot monitor_layout_snapshot(const shell::Monitor& target) const;

  const std::optional<MonitorLayoutSnapshot>& snapshot() const { return snapshot_; }

 private:
  bool bar_is_on(const MonitorFrameSnapshot& frame) const;

  BarPlacement placement_;
  std::optional<MonitorLayoutSnapshot> snapshot_;
};

// What woke the task.
enum class MonitorRefresh { SwitchChanged, SwitchClosed, Wake, Tick };

// The first of: a change of the switch (or its end), the wake signal, and, only while
// `following`, one second on `clock`. Among events ready at once the choice is random.
boost::asio::awaitable<MonitorRefresh> wait_for_monitor_refresh(runtime::WatchReceiver<bool>& follow,
                                                                runtime::WakeSignal& wake, bool following,
                                                                runtime::Clock& clock);

// Subscribes to the follow switch, starts the display observer (a failure is logged at warn and
// the task goes on without it) and starts the task on the runtime. It ends when the switch's
// sender goes, releasing the observer with it.
void spawn_monitor_reposition_task(shell::AppHandle& app, std::shared_ptr<AppState> state,
                                   BarPlacement placement, runtime::Clock& clock);

}  // namespace zarn::setup
