#include "setup/run_events.hpp"

#include <condition_variable>
#include <mutex>

#include "base/logging/log.hpp"
#include "base/logging/targets.hpp"
#include "base/runtime/runtime.hpp"
#include "setup/services.hpp"
#include "setup/window_state.hpp"
#include "state/app_state.hpp"

namespace zarn::setup {
namespace {

namespace log = logging;
using log::kShellPrefix;
using log::targets::kApp;

// Whether an exit task is still running, so the entry can give it a short grace.
struct ExitTracker {
  std::mutex mu;
  std::condition_variable cv;
  int running = 0;
} g_exit;

boost::asio::awaitable<void> exit_task(state::MeetingActorHandle actor,
                                       state::MeetingDetectorHandle detector) {
  if (actor) {
    if (auto stopped = co_await actor->stop(std::nullopt); !stopped) {
      log::debug(kApp, "{} Meeting actor stop on exit returned: {}", kShellPrefix, stopped.error());
    }
    co_await actor->shutdown();
  }
  if (detector) co_await detector->shutdown();
  // Releasing the handles closes the detector's channel.
  actor.reset();
  detector.reset();
}

void start_exit_task() {
  auto state = state::installed();
  state::MeetingActorHandle actor = state ? state->meeting_actor : nullptr;
  state::MeetingDetectorHandle detector = state ? state->meeting_detector : nullptr;
  {
    std::lock_guard lock(g_exit.mu);
    ++g_exit.running;
  }
  runtime::spawn([](state::MeetingActorHandle actor,
                    state::MeetingDetectorHandle detector) -> boost::asio::awaitable<void> {
    struct Done {
      ~Done() {
        std::lock_guard lock(g_exit.mu);
        --g_exit.running;
        g_exit.cv.notify_all();
      }
    } done;
    co_await exit_task(std::move(actor), std::move(detector));
  }(std::move(actor), std::move(detector)));
}

}  // namespace

bool wait_for_exit_task(std::chrono::milliseconds grace) {
  std::unique_lock lock(g_exit.mu);
  return g_exit.cv.wait_for(lock, grace, [] { return g_exit.running == 0; });
}

void handle_run_event(shell::AppHandle& app, shell::RunEvent& event) {
  using Kind = shell::RunEventKind;
  switch (event.kind) {
    case Kind::ExitRequested:
      start_exit_task();
      break;
    case Kind::WindowCloseRequested:
      // The application window and the floating bar are never destroyed by a close.
      if (event.label == "app" || event.label == "main") {
        event.prevent_close();
        if (auto window = app.get_window(event.label)) (void)window->hide();
      }
      break;
    case Kind::Moved:
    case Kind::Resized:
      if (event.label == "app") save_app_window_state(app);
      if (event.label == "main") {
        if (auto state = state::installed()) state->display_follow_wake.notify_one();
      }
      break;
    case Kind::ScaleFactorChanged:
      if (event.label == "main") {
        if (auto state = state::installed()) state->display_follow_wake.notify_one();
      }
      break;
    case Kind::Focused:
      if (event.label == "app") app.emit("app-focus-changed", event.focused);
      break;
    case Kind::Reopen:
      log::debug(kApp, "{} Dock icon clicked", kShellPrefix);
      if (services().show_app_window) {
        runtime::spawn([](shell::AppHandle& app) -> boost::asio::awaitable<void> {
          if (auto shown = co_await services().show_app_window(app); !shown) {
            log::error(kApp, "{} Failed to show app window after Dock click: {}", kShellPrefix,
                       shown.error());
          }
        }(app));
      }
      break;
    default:
      break;
  }
}

}  // namespace zarn::setup
