/*
 * Follows the frontmost application, keeps a cached context of it and of the text around its
 * caret, and asks for caret dot placements. A poll thread notices a new pid and handle_app_change
 * then captures the context and installs an observer, whose notifications later refresh the text
 * part alone. These reads run on the accessibility thread; cache_mu_ guards the cache and
 * instant_mu_ the time of the last capture, so that other threads can use both.
 * set_observer_enabled gates the captures that focus changes and notifications start, but not the
 * dot.
 */
#include "accessibility/focus_observer.hpp"

#include <utility>

#include "accessibility/main_thread.hpp"
#include "base/logging/log.hpp"

namespace zarn::accessibility {

namespace ax = platform::accessibility;

namespace {

std::int64_t whole_ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// The notifications that count as a change of the target during a paste and that start the delayed
// text refresh.
bool is_text_change(std::string_view name) {
  return name == "AXValueChanged" || name == "AXSelectedTextChanged";
}

}  // namespace

FocusObserver::FocusObserver(AppContextReader& apps, TextContextReader& text, PasteWindow& paste,
                             ContextEvents& events, CaretUpdates& caret, const runtime::Clock& clock,
                             std::int32_t own_pid)
    : apps_(apps),
      text_(text),
      paste_(paste),
      events_(events),
      caret_(caret),
      clock_(clock),
      own_pid_(own_pid) {}

// Asks with attempt number 0, the start of a new series. Bursts are harmless, since the tracker
// ignores a request while an attempt is pending.
void FocusObserver::schedule_caret() {
  if (caret_.enabled()) caret_.schedule_update(kCaretFollowDelay, 0);
}

// The poll thread is joined first, because it could otherwise install a new observer after the old
// one was dropped. `alive_` is then released on the accessibility thread, where the posted work
// tests it, so no such item can be halfway through at that moment.
FocusObserver::~FocusObserver() {
  {
    // Set under the lock, so the poll thread cannot miss the wake-up between testing the flag and
    // going to sleep.
    std::lock_guard lock(poll_mu_);
    stopping_ = true;
  }
  poll_cv_.notify_all();
  if (poll_thread_.joinable()) poll_thread_.join();
  auto drop = [this] {
    alive_.reset();
    current_observer_.reset();
  };
  // Inline once that thread has stopped: nothing runs there any more.
  if (!on_main_thread(apps_.main_loop(), drop)) drop();
}

std::uint64_t FocusObserver::epoch_ms() const {
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_.system_now().time_since_epoch()).count();
  // A clock set before 1970 gives a negative count, which the cast alone would turn into a huge
  // number; -5 becomes 0.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void FocusObserver::init_app_focus_observer() {
  // Later calls do nothing, so there is one poll thread however often this is called.
  std::call_once(init_once_, [this] {
    logging::info(kLogTarget, "[accessibility] starting focus observer with AXObserver");
    initialized_.store(true);
    try {
      poll_thread_ = std::thread([this] { poll(); });
    } catch (const std::system_error& e) {
      // Without the poll the observer still follows the first application; the process goes on.
      logging::warn(kLogTarget, "[accessibility] focus observer poll thread not started: {}", e.what());
    }
    // Reads the first application without waiting for the first poll interval. The weak pointer
    // lets the item find out that the observer has gone before it touches `this`.
    apps_.main_loop().post([this, alive = std::weak_ptr<int>(alive_)] {
      if (alive.expired()) return;
      if (auto app = apps_.get_frontmost_app_impl()) handle_app_change(app->pid);
    });
  });
}

void FocusObserver::poll() {
  std::int32_t remembered = 0;
  std::unique_lock lock(poll_mu_);
  // wait_for returns the predicate's value: false after an interval without a stop, which runs the
  // body, and true once stopping, which ends the loop.
  while (!poll_cv_.wait_for(lock, kFocusPollInterval, [this] { return stopping_; })) {
    if (!initialized_.load()) continue;
    // Released while waiting for the accessibility thread, so the destructor can take the lock and
    // set the stop flag in the meantime.
    lock.unlock();
    // The first poll handles the frontmost application once more after the start's own read.
    // Only the pid is compared, and the workspace gives it without asking the application: a
    // hung one would otherwise hold this thread for a time-out on every poll.
    (void)on_main_thread(apps_.main_loop(), [&] {
      auto app = apps_.get_frontmost_app_via_workspace();
      if (!app || app->pid == remembered) return;
      remembered = app->pid;
      handle_app_change(app->pid);
    });
    lock.lock();
  }
}

void FocusObserver::handle_app_change(std::int32_t pid) {
  // The old observer goes before anything can fail, so the early returns below leave no observer
  // rather than one for the previous application.
  current_observer_.reset();
  current_observer_is_own_app_ = false;
  schedule_caret();
  const bool own = pid == own_pid_;
  // For the own application nothing is captured and no event goes out: the cache keeps what it
  // held, while the observer below still serves the dot.
  if (own) {
    logging::debug(kLogTarget, "[accessibility] installing caret-only observer for own app (pid={})", pid);
  } else if (enabled_.load()) {
    // Starts empty, so a part that cannot be read stays empty instead of carrying over a value
    // from the previous application.
    CachedContext context;
    context.captured_at = epoch_ms();
    if (auto app = apps_.get_frontmost_app_impl()) context.app = std::move(*app);
    auto text = text_.capture_text_context();
    context.text_before_cursor = std::move(text.before_cursor);
    context.text_after_cursor = std::move(text.after_cursor);
    context.selected_text = std::move(text.selected_text);
    context.focused_text = std::move(text.focused_text);
    if (auto browser = apps_.get_browser_context_impl_with_page_text(PageText::Without))
      context.browser_context = std::move(*browser);
    {
      std::unique_lock lock(cache_mu_);
      cache_ = context;
    }
    {
      std::unique_lock lock(instant_mu_);
      last_capture_instant_ = clock_.now();
    }
    emit_context_changed(context);
  }

  auto observer = apps_.api().create_observer(
      pid, [this](std::string_view notification) { handle_ax_observer_notification(notification); });
  if (!observer || !*observer) return;
  auto application = apps_.api().create_application(pid);
  if (!application) return;
  // The call stands left of `|| any` so that it runs for each name; the other way round, the first
  // success would skip the remaining registrations. One success is enough to keep the observer.
  bool any = false;
  for (auto name : kWatchedNotifications)
    any = (*observer)->add_notification(*application, name) == ax::AXError::Success || any;
  if (!any || !(*observer)->schedule_on_main_loop()) return;
  current_observer_ = std::move(*observer);
  current_observer_is_own_app_ = own;
}

void FocusObserver::handle_ax_observer_notification(std::string_view name) {
  // The own application's observer, window geometry and layout changes only move the caret dot.
  if (current_observer_is_own_app_ || name == "AXWindowMoved" || name == "AXWindowResized" ||
      name == "AXLayoutChanged") {
    schedule_caret();
    return;
  }
  if (is_text_change(name) || name == "AXFocusedUIElementChanged") schedule_caret();
  // Counted before the test of `enabled_`, so a paste can see its target change even while context
  // capture is off.
  if (is_text_change(name)) paste_.count_target_change();
  if (!enabled_.load()) return;
  if (is_text_change(name)) {
    // Each change takes a new number and only the newest survives the delay: of three quick
    // changes numbered 1, 2 and 3, the first two find 3 on waking and return. Whether capture is
    // on and no paste is active is also tested then, as both may have changed meanwhile.
    const auto generation = text_capture_generation_.fetch_add(1) + 1;
    apps_.api().post_after(kTextCaptureDebounce, [this, generation, alive = std::weak_ptr<int>(alive_)] {
      if (alive.expired()) return;
      if (text_capture_generation_.load() != generation || !enabled_.load() || paste_.active()) return;
      text_refresh();
    });
  } else if (name == "AXFocusedUIElementChanged" && !paste_.active()) {
    text_refresh();
  }
}

void FocusObserver::text_refresh() {
  const auto start = clock_.now();
  if (auto context = update_text_context_only()) emit_context_changed(*context);
  const auto took = clock_.now() - start;
  if (took > kSlowTextCapture)
    logging::debug(kLogTarget, "[accessibility] slow text context capture: {}ms", whole_ms(took));
}

// Replaces the four text fields and the time, and keeps the cached application and browser
// context. The slow read comes before the lock, so readers of the cache do not wait for the
// application.
std::optional<CachedContext> FocusObserver::update_text_context_only() {
  const auto now_ms = epoch_ms();
  auto text = text_.capture_text_context();
  std::unique_lock lock(cache_mu_);
  cache_.captured_at = now_ms;
  cache_.text_before_cursor = std::move(text.before_cursor);
  cache_.text_after_cursor = std::move(text.after_cursor);
  cache_.selected_text = std::move(text.selected_text);
  cache_.focused_text = std::move(text.focused_text);
  {
    // The one place that holds both mutexes: cache_mu_ first, then instant_mu_. Code that nests
    // them in the opposite order could deadlock with this.
    std::unique_lock instant(instant_mu_);
    last_capture_instant_ = clock_.now();
  }
  return cache_;
}

void FocusObserver::emit_context_changed(const CachedContext& context) {
  if (auto sent = events_.emit_context_changed(json::EventMessage::of(ContextChangedEvent{context})); !sent)
    logging::warn(kLogTarget, "[accessibility] failed to emit context-changed event: {}", sent.error());
}

void FocusObserver::set_observer_enabled(bool enabled) {
  const bool was = enabled_.exchange(enabled);
  // Setting the same value again has no effect, so repeated calls cause no further capture.
  if (was == enabled) return;
  if (!enabled) {
    logging::info(kLogTarget, "[accessibility] context capture disabled by frontend");
    return;
  }
  logging::info(kLogTarget, "[accessibility] context capture enabled by frontend");
  (void)on_main_thread(apps_.main_loop(), [this] {
    // The poll acts only on a new pid, so without this the application already in front would stay
    // uncaptured until the user switched away.
    if (auto app = apps_.get_frontmost_app_impl()) handle_app_change(app->pid);
  });
}

CachedContext FocusObserver::get_cached_context() const {
  std::shared_lock lock(cache_mu_);
  return cache_;
}

// The shared lock ends before the fallback asks for the frontmost application, so a slow answer
// does not block writers of the cache.
Result<AppInfo> FocusObserver::get_cached_app_info() {
  {
    std::shared_lock lock(cache_mu_);
    if (cache_.app) return *cache_.app;
  }
  return apps_.get_frontmost_app();
}

// Reads application and text anew, whether or not capture is enabled, and stores the result in the
// cache without emitting an event. The caller waits for the accessibility thread meanwhile.
CachedContext FocusObserver::capture_fresh_context() {
  const auto start = clock_.now();
  const CachedContext cached = get_cached_context();
  bool fresh = false;
  {
    std::shared_lock lock(instant_mu_);
    fresh = last_capture_instant_ && start - *last_capture_instant_ < std::chrono::seconds(1);
  }
  struct Read {
    std::optional<AppInfo> app;
    TextContext text;
    bool same_app = false;
    std::optional<BrowserContext> browser;
  };
  auto read = on_main_thread(apps_.main_loop(), [&] {
    Read r;
    if (auto app = apps_.get_frontmost_app_impl()) r.app = std::move(*app);
    r.text = text_.capture_text_context();
    // Both pids must be known and equal. With 10 cached and 12 in front, or with nothing cached,
    // the browser context is read again.
    r.same_app = cached.app && r.app && cached.app->pid == r.app->pid;
    if (!r.same_app) {
      if (auto browser = apps_.get_browser_context_impl_with_page_text(PageText::Without))
        r.browser = std::move(*browser);
    }
    return r;
  });
  // An accessibility thread that has stopped reads nothing: the cached application stays.
  Read r = read ? std::move(*read) : Read{};

  CachedContext context;
  context.app = r.app ? std::move(r.app) : cached.app;
  context.text_before_cursor = std::move(r.text.before_cursor);
  context.text_after_cursor = std::move(r.text.after_cursor);
  context.selected_text = std::move(r.text.selected_text);
  context.focused_text = std::move(r.text.focused_text);
  // For the same application the read above skipped the browser, so the cached context is carried
  // over. If the read did not run at all, `same_app` is false and both the browser context and the
  // texts end up empty.
  context.browser_context = r.same_app ? cached.browser_context : std::move(r.browser);
  context.captured_at = epoch_ms();

  const auto took = whole_ms(clock_.now() - start);
  if (fresh && r.same_app) {
    logging::debug(kLogTarget, "[accessibility] using fast cached browser context; refreshed text in {}ms",
                   took);
  } else {
    logging::debug(kLogTarget, "[accessibility] captured context (same_app={}, fresh={}) in {}ms", r.same_app,
                   fresh, took);
  }
  {
    std::unique_lock lock(cache_mu_);
    cache_ = context;
  }
  {
    std::unique_lock lock(instant_mu_);
    last_capture_instant_ = clock_.now();
  }
  return context;
}

}  // namespace zarn::accessibility
