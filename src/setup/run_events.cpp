/*
 * Turns the loop's events into window changes, wake-ups and background tasks, telling the windows
 * apart by their labels. An exit request starts a task that winds down the meeting actor and
 * detector, and a shared counter tracks it. The exit path can then wait on that counter for a
 * limited time, which has an effect only after the request was handled.
 */
#include "setup/run_events.hpp"

#include "base/logging/log.hpp"
#include "base/logging/targets.hpp"
#include "base/runtime/runtime.hpp"
#include "setup/events.hpp"
#include "setup/window_state.hpp"
#include "state/app_state.hpp"

namespace zarn::setup {
namespace {

namespace log = logging;
using log::kShellPrefix;
using log::targets::kApp;

// The actor is stopped, then shut down, and only then comes the detector's turn. A failed stop is
// logged and does not keep the shutdown from running. Either handle may be null, and both are
// taken by value so that the coroutine owns them while it is suspended.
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

}  // namespace

RunEvents::RunEvents(std::shared_ptr<AppState> state, ShowAppWindow show_app_window,
                     std::function<void()> app_window_closed)
    : state_(std::move(state)),
      show_app_window_(std::move(show_app_window)),
      app_window_closed_(std::move(app_window_closed)) {}

RunEvents::~RunEvents() = default;

void RunEvents::start_exit_task() {
  state::MeetingActorHandle actor = state_ ? state_->meeting_actor : nullptr;
  state::MeetingDetectorHandle detector = state_ ? state_->meeting_detector : nullptr;
  {
    std::lock_guard lock(exit_->mu);
    // Counted before the task is spawned, not inside it: a wait that begins right away could
    // otherwise see 0 and return true before the task had run.
    ++exit_->running;
  }
  // The handles and the tracker come in as parameters, which the coroutine frame keeps; captures
  // would die with the lambda object at the end of this statement.
  runtime::spawn([](state::MeetingActorHandle actor, state::MeetingDetectorHandle detector,
                    std::shared_ptr<ExitTracker> tracker) -> boost::asio::awaitable<void> {
    // Lowers the count however the coroutine ends, an exception included, so a waiter does not sit
    // out its whole grace for a task that is gone.
    struct Done {
      ExitTracker& tracker;
      ~Done() {
        std::lock_guard lock(tracker.mu);
        --tracker.running;
        tracker.cv.notify_all();
      }
    } done{*tracker};
    co_await exit_task(std::move(actor), std::move(detector));
  }(std::move(actor), std::move(detector), exit_));
}

bool RunEvents::wait_for_exit_task(std::chrono::milliseconds grace) {
  std::unique_lock lock(exit_->mu);
  // After two exit requests the count can be 2, and the wait then lasts until both tasks end; at
  // the deadline the result is whether the count is 0 by then.
  return exit_->cv.wait_for(lock, grace, [this] { return exit_->running == 0; });
}

void RunEvents::handle(shell::AppHandle& app, shell::RunEvent& event) {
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
        if (event.label == "app" && app_window_closed_) app_window_closed_();
      }
      break;
    case Kind::Moved:
    case Kind::Resized:
      if (event.label == "app") save_app_window_state(app);
      if (event.label == "main" && state_) state_->display_follow_wake.notify_one();
      break;
    case Kind::ScaleFactorChanged:
      if (event.label == "main" && state_) state_->display_follow_wake.notify_one();
      break;
    case Kind::Focused:
      if (event.label == "app") app.send(json::EventMessage::of(AppFocusEvent{event.focused}));
      break;
    case Kind::WebProcessTerminated:
      // A dead page answers nothing: the overlay over the display and the caret's dot would stay
      // on the screen, the overlay taking every click and key, until the reloaded pages ask for
      // them again. The menu went with the page.
      if (event.label == "overlay" && state_) {
        // Set to zero rather than lowered, as the dead page can no longer give back what it had
        // taken.
        state_->floating_menu_open.set(false);
        state_->overlay_users.set(0);
        state_->interactive_overlay_users.set(0);
      }
      if (event.label == "overlay" || event.label == "caret") {
        if (auto window = app.get_window(event.label)) {
          (void)window->set_ignore_cursor_events(true);
          (void)window->hide();
        }
      }
      break;
    case Kind::Reopen:
      log::debug(kApp, "{} Dock icon clicked", kShellPrefix);
      if (show_app_window_) {
        // The show function is copied into the task, which therefore does not need this object;
        // the application is passed by reference and has to outlive the task.
        runtime::spawn([](shell::AppHandle& app, ShowAppWindow show) -> boost::asio::awaitable<void> {
          if (auto shown = co_await show(app); !shown) {
            log::error(kApp, "{} Failed to show app window after Dock click: {}", kShellPrefix,
                       shown.error());
          }
        }(app, show_app_window_));
      }
      break;
    default:
      break;
  }
}

}  // namespace zarn::setup
