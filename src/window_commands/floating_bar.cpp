/*
 * Places, shows and hides the floating bar and keeps its clickable band in step with its mode,
 * style and display. A placement picks a monitor, computes the bar's frame and queues the window
 * change on the main loop; there it also records the display's notch, which refreshes the hit
 * area, and cuts the input shape from that area. Mode and style changes feed the same hit area.
 * The hit area is shared between threads under a mutex, while the last bar size and applied band
 * belong to the main thread. The queued work holds a plain pointer to the object, which therefore
 * has to outlive it.
 */
#include "window_commands/floating_bar.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <utility>

#include "base/json/write.hpp"
#include "base/logging/log.hpp"
#include "base/logging/targets.hpp"
#include "base/runtime/main_thread.hpp"
#include "base/runtime/runtime.hpp"
#include "state/floating_bar_event.hpp"

namespace zarn::window_commands {
namespace {

namespace log = logging;
using log::kShellPrefix;

constexpr std::string_view kNativeTarget = "zarn_lib::macos_window";
constexpr std::string_view kPlacementTarget = "zarn_lib";
constexpr std::string_view kCommandsTarget = "zarn_lib::window_commands";

// How long a command waits for the main thread: a loop that stalls longer is a fault.
constexpr auto kMainThreadLimit = std::chrono::seconds(10);
// The correction steps, each after the previous one ended.
constexpr std::array<std::chrono::milliseconds, 4> kCorrectionWaits{
    std::chrono::milliseconds(16), std::chrono::milliseconds(100), std::chrono::milliseconds(350),
    std::chrono::milliseconds(1000)};

// Runs a main-thread body from any thread and hands back its result.
template <class F>
auto on_main(F&& body) -> std::invoke_result_t<F&> {
  return TRY(runtime::run_on_main(std::forward<F>(body)));
}

// Completes the error text of the awaited show and hide commands, as in "floating bar show did not
// complete: timed out". Every value other than TimedOut reads as a closed channel.
std::string main_call_error(runtime::MainCallError e) {
  return e == runtime::MainCallError::TimedOut ? "timed out" : "channel closed";
}

}  // namespace

// The app handle and the clock are held by reference and must outlive this object. The state is
// held as a lookup and asked for at each use, because it may not exist yet when the bar is built.
FloatingBar::FloatingBar(shell::AppHandle& app, StateLookup state, SettingsUpdate update_settings,
                         runtime::Clock& clock)
    : app_(app), state_(std::move(state)), update_settings_(std::move(update_settings)), clock_(clock) {}

// Native set-up ------------------------------------------------------------------------------

Result<unsigned long> FloatingBar::get_ns_window(const shell::Window& window) {
  // Checked before the id is read, so that a destroyed window gets its own message and is not
  // reported as one with a null handle.
  if (window.is_destroyed())
    return std::unexpected(std::string("failed to get NSWindow handle: window destroyed"));
  const unsigned long id = window.native_id();
  if (id == 0) return std::unexpected(std::string("NSWindow handle was null"));
  return id;
}

// Success here means that the check was queued. A bad window shows up only in the log, and the
// moved shared_ptr keeps the window object alive until the check has run.
Result<void> FloatingBar::configure_caret_window(std::shared_ptr<shell::Window> window) {
  // The window kind made it an unmanaged tooltip above the bar on every workspace; what is left
  // is to check that it is a real window.
  app_.main_loop().post([window = std::move(window)] {
    if (auto id = get_ns_window(*window); !id)
      log::error(kNativeTarget, "{} failed to configure caret window: {}", kShellPrefix, id.error());
  });
  return {};
}

Result<void> FloatingBar::configure_notch_hud_window(std::shared_ptr<shell::Window> window) {
  app_.main_loop().post([window = std::move(window)] {
    if (auto id = get_ns_window(*window); !id) {
      log::error(kNativeTarget, "{} failed to configure notch HUD window: {}", kShellPrefix, id.error());
      return;
    }
    // A hidden window is left alone, so callers that want the bar raised have to show it first, as
    // show_floating_bar_on_main_thread does.
    if (window->is_visible()) (void)window->raise_window();
  });
  return {};
}

Result<void> FloatingBar::configure_app_titlebar_window(std::shared_ptr<shell::Window>) { return {}; }

// Takes the monitor and the bar in physical pixels and does the work in a queued main-loop step,
// so success means queued, and later failures are only logged. The monitor's numbers serve to find
// the matching entry in a freshly read list of screens.
Result<void> FloatingBar::position_notch_hud_window(std::shared_ptr<shell::Window> window,
                                                    std::int32_t monitor_x, std::int32_t monitor_y,
                                                    std::uint32_t monitor_width, std::int32_t bar_x,
                                                    std::int32_t bar_width, std::int32_t bar_height,
                                                    double scale) {
  app_.main_loop().post([this, window = std::move(window), monitor_x, monitor_y, monitor_width, bar_x,
                         bar_width, bar_height, scale] {
    if (auto id = get_ns_window(*window); !id) {
      log::error(kNativeTarget, "{} failed to position notch HUD window: {}", kShellPrefix, id.error());
      // Even without a placement the band is brought up to date with the current hit area, using
      // the size remembered from before.
      apply_hit_band_on_main(*window, std::nullopt);
      return;
    }
    const auto screens = screens_of(app_.available_monitors());
    const auto best = best_screen(screens, monitor_x, monitor_y, monitor_width);
    if (!best) {
      log::error(kNativeTarget,
                 "{} failed to position notch HUD window: failed to resolve target screen top edge",
                 kShellPrefix);
      apply_hit_band_on_main(*window, std::nullopt);
      return;
    }
    const Screen& screen = screens[*best];
    const auto notch = screen_notch_width(screen);
    // Comes before the band is set below: recording the notch also refreshes the stored hit area,
    // so the band is cut from the new area. The 0.0 stands in for a missing notch and is dropped
    // again by the false flag.
    record_floating_bar_display(notch.has_value(), notch.value_or(0.0));

    const PhysicalFrame target = notch_hud_frame(screen, bar_x, bar_width, bar_height);
    const double s = scale > 0 ? scale : 1.0;
    // The band is computed in points, the frame in pixels: a target 760 pixels wide at scale 2
    // gives a band size of 380.
    const state::FloatingBarSize points{target.width / s, target.height / s};
    auto position = window->outer_position();
    auto size = window->outer_size();
    // The frame is set only when it differs, so the repeated correction steps leave a bar that is
    // already in place untouched. If position or size cannot be read, the frame counts as
    // different and is set.
    const bool same = position && size && position->x == target.x && position->y == target.y &&
                      size->width == target.width && size->height == target.height;
    if (!same) {
      if (auto set = window->set_frame({target.x, target.y}, {target.width, target.height}); !set) {
        log::error(kNativeTarget, "{} failed to position notch HUD window: {}", kShellPrefix, set.error());
        return;
      }
    }
    // Reached also when the frame was already right, since the hit area may have changed without
    // the bar moving.
    apply_hit_band_on_main(*window, points);
  });
  return {};
}

// Placement ----------------------------------------------------------------------------------

Result<void> FloatingBar::position_floating_bar_on_monitor(std::shared_ptr<shell::Window> window,
                                                           std::optional<shell::Monitor> monitor) {
  const auto state = state_();
  const state::FloatingBarSize size = state ? state->floating_bar_size.get() : kStatelessBarSize;
  if (!monitor) monitor = resolve_floating_bar_target_monitor(*window);
  if (!monitor) return std::unexpected(std::string("no monitor found for floating bar"));
  const BarPlacement bar = floating_bar_placement(*monitor, size);
  // A negative width is raised to 0 before the cast, which would otherwise turn -1 into 4294967295
  // and match no screen.
  return position_notch_hud_window(std::move(window), monitor->position.x, monitor->position.y,
                                   static_cast<std::uint32_t>(std::max(monitor->size.width, 0)), bar.x,
                                   bar.width, bar.height, monitor->scale_factor);
}

// Collects the facts for the free function of the same name, which makes the decision. Cursor and
// monitor list are read only when the bar follows displays, as the other case does not look at
// them.
std::optional<shell::Monitor> FloatingBar::resolve_floating_bar_target_monitor(const shell::Window& window) {
  const auto state = state_();
  MonitorQuery query{.follow_displays = state && state->follow_displays(),
                     .cursor = std::nullopt,
                     .monitors = {},
                     .primary = app_.primary_monitor(),
                     .current = window.current_monitor()};
  if (query.follow_displays) {
    query.cursor = app_.cursor_position();
    query.monitors = app_.available_monitors();
  }
  // Qualified because the plain name would find this member function, which takes a window and not
  // a query.
  return window_commands::resolve_floating_bar_target_monitor(query);
}

void FloatingBar::schedule_floating_bar_position_corrections(std::string_view reason) {
  // The lambda captures nothing and gets its data as parameters, since a coroutine copies its
  // parameters into its frame but not the captures of a temporary lambda. The reason is thus an
  // owned string, while the bar is a reference and must outlive all the waits.
  runtime::spawn([](FloatingBar& bar, std::string reason) -> boost::asio::awaitable<void> {
    for (const auto wait : kCorrectionWaits) {
      co_await bar.clock_.sleep_for(wait);
      auto step = runtime::post_to_main([&bar]() -> std::optional<Result<void>> {
        auto main = bar.app_.get_window("main");
        // A hidden or missing bar skips this one step and not the rest, so a bar shown again
        // before a later wait ends is still corrected.
        if (!main || !main->is_visible()) return std::nullopt;
        return bar.position_floating_bar_on_monitor(main, std::nullopt);
      });
      auto done = co_await step.wait(kMainThreadLimit);
      // Three layers: whether the main thread answered, whether there was a visible bar to place,
      // and whether the placement worked. Only a failed placement is logged.
      if (done && *done && !**done)
        log::error(kPlacementTarget, "{} failed to correct floating bar position after {}: {}", kShellPrefix,
                   reason, (**done).error());
    }
  }(*this, std::string(reason)));
}

void FloatingBar::spawn_floating_bar_click_through(std::shared_ptr<shell::Window> window) {
  app_.main_loop().post(
      [this, window = std::move(window)] { apply_hit_band_on_main(*window, std::nullopt); });
}

// Turns the bar size and the current hit area into the window's input shape. A given size is
// remembered and reused by callers that pass none. Size and band are remembered once for the whole
// object, not for each window.
void FloatingBar::apply_hit_band_on_main(shell::Window& window, std::optional<state::FloatingBarSize> size) {
  if (size) band_size_ = size;
  // Before the first placement there is no remembered size, so it is taken from the window in
  // points. If that cannot be read, nothing is stored and a later call tries again.
  if (!band_size_) {
    const auto inner = window.inner_size();
    const double s = window.scale_factor() > 0 ? window.scale_factor() : 1.0;
    if (!inner) return;
    band_size_ = state::FloatingBarSize{inner->width / s, inner->height / s};
  }
  auto band = floating_bar_hit_band(band_size_->width, band_size_->height, hit_area());
  if (applied_band_ == band) return;
  std::vector<shell::LogicalRect> rects;
  // The band holds edges, the shape wants an origin and a size: for a 380 by 34 bar with a hit
  // width of 290, edges 45 and 335 become x 45 and width 290.
  for (const auto& r : band) rects.push_back({r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0});
  if (auto set = window.set_input_shape(std::move(rects)); !set) {
    log::debug(kNativeTarget, "{} floating bar input shape not set: {}", kShellPrefix, set.error());
    return;
  }
  // Stored only after the window took the shape. After a failure the old value stays, so the next
  // call sees a difference and tries again.
  applied_band_ = std::move(band);
}

// Commands -----------------------------------------------------------------------------------

Result<void> FloatingBar::set_floating_bar_expanded(const std::string& mode) {
  const auto size = floating_bar_mode_size(mode);
  if (!size) return std::unexpected(fmt::format("invalid floating bar mode: {}", mode));
  const auto state = state_();
  if (state) {
    state->floating_bar_size.set(*size);
    state->floating_bar_mode.set(mode);
  }
  // The placement sets the band with the new size: setting it now as well, with the old size,
  // would change the input shape twice.
  const bool band_changed =
      state && store_hit_area(floating_bar_hit_area(mode, state->floating_bar_display.get()));
  return on_main([this, band_changed]() -> Result<void> {
    auto main = app_.get_window("main");
    if (!main) return {};
    auto placed = position_floating_bar_on_monitor(main, std::nullopt);
    // The new area is already stored, so set_floating_bar_hit_area would see no change and queue
    // nothing. When the placement fails early, the band therefore has to be set here.
    if (!placed && band_changed) apply_hit_band_on_main(*main, std::nullopt);
    return placed;
  });
}

boost::asio::awaitable<Result<void>> FloatingBar::show_floating_bar() {
  auto shown = co_await runtime::post_to_main([this] {
                 return show_floating_bar_on_main_thread();
               }).wait(kMainThreadLimit);
  if (!shown)
    co_return std::unexpected("floating bar show did not complete: " + main_call_error(shown.error()));
  co_return std::move(*shown);
}

// A missing or already visible bar counts as success, a destroyed one as an error. Placement
// errors are logged and do not stop the bar from being shown, whereas a failed show ends the
// method before the raise and the corrections.
Result<void> FloatingBar::show_floating_bar_on_main_thread() {
  auto main = app_.get_window("main");
  if (!main) return {};
  if (main->is_destroyed()) return std::unexpected(std::string("window destroyed"));
  if (main->is_visible()) return {};
  log::info(kCommandsTarget, "{} showing floating bar", kShellPrefix);
  if (auto placed = position_floating_bar_on_monitor(main, std::nullopt); !placed)
    log::error(kCommandsTarget, "{} failed to position floating bar in show_floating_bar: {}", kShellPrefix,
               placed.error());
  TRY(main->show());
  if (auto placed = position_floating_bar_on_monitor(main, std::nullopt); !placed)
    log::error(kCommandsTarget, "{} failed to position floating bar after show_floating_bar show: {}",
               kShellPrefix, placed.error());
  (void)configure_notch_hud_window(main);
  (void)main->set_cursor_icon(shell::CursorIcon::Pointer);
  schedule_floating_bar_position_corrections("show_floating_bar");
  return {};
}

Result<void> FloatingBar::hide_floating_bar() {
  return on_main([this]() -> Result<void> {
    auto main = app_.get_window("main");
    if (!main) return {};
    log::info(kCommandsTarget, "{} hide_floating_bar command (visible_before={})", kShellPrefix,
              main->is_visible());
    return main->hide();
  });
}

// Reports success whatever happens, dropping both a failed hop to the main thread and a failed
// hide. Use hide_floating_bar where the caller needs the error.
Result<void> FloatingBar::hide_floating_bar_now() {
  (void)on_main([this]() -> Result<void> {
    if (auto main = app_.get_window("main")) (void)main->hide();
    return {};
  });
  return {};
}

Result<void> FloatingBar::recenter_floating_bar() {
  return on_main([this]() -> Result<void> {
    auto main = app_.get_window("main");
    // Unlike the show and hide commands, which treat a missing bar as nothing to do, recentring
    // reports it as an error.
    if (!main) return std::unexpected(std::string("Could not find main window"));
    return position_floating_bar_on_monitor(main, std::nullopt);
  });
}

Result<void> FloatingBar::hide_main_on_main() {
  auto main = app_.get_window("main");
  if (!main) return {};
  return main->hide();
}

boost::asio::awaitable<Result<void>> FloatingBar::check_initial_floating_bar_visibility(
    bool show_floating_bar) {
  log::info(kCommandsTarget, "{} check_initial_floating_bar_visibility command (show={})", kShellPrefix,
            show_floating_bar);
  // The parameter hides the method of the same name, hence the explicit this.
  if (show_floating_bar) co_return co_await this->show_floating_bar();
  auto hidden = co_await runtime::post_to_main([this] { return hide_main_on_main(); }).wait(kMainThreadLimit);
  if (!hidden)
    co_return std::unexpected("floating bar hide did not complete: " + main_call_error(hidden.error()));
  co_return std::move(*hidden);
}

// Describes the display of the "app" window, or of "main" when there is no "app". A primary
// monitor is required even if the window knows its own display, because the cursor's scale and the
// is_primary answer come from it.
Result<MonitorInfo> FloatingBar::get_monitor_info() {
  return on_main([this]() -> Result<MonitorInfo> {
    auto window = app_.get_window("app");
    if (!window) window = app_.get_window("main");
    if (!window) return std::unexpected(std::string("No window found"));
    const auto primary = app_.primary_monitor();
    if (!primary) return std::unexpected(std::string("No primary monitor found"));
    const shell::Monitor chosen = window->current_monitor().value_or(*primary);
    bool cursor_here = false;
    if (const auto cursor = app_.cursor_position())
      cursor_here = monitor_contains_cursor_position(chosen, cursor->x, cursor->y, primary->scale_factor);
    const auto unsigned_of = [](int v) { return static_cast<std::uint32_t>(std::max(v, 0)); };
    const std::uint32_t height = unsigned_of(chosen.size.height);
    const std::uint32_t work_height = unsigned_of(chosen.work_area_size.height);
    // The height lost to the work area, in physical pixels, and 0 rather than an unsigned wrap
    // when the work area is not smaller. Heights of 1080 and 1040 give 40, which is below the mark
    // for dock_visible; 1200 and 1080 give 120, which is above it.
    const std::uint32_t dock = height > work_height ? height - work_height : 0;
    return MonitorInfo{.monitor_width = unsigned_of(chosen.size.width),
                       .monitor_height = height,
                       .work_area_width = unsigned_of(chosen.work_area_size.width),
                       .work_area_height = work_height,
                       .work_area_x = chosen.work_area_position.x,
                       .work_area_y = chosen.work_area_position.y,
                       .dock_height = dock,
                       .dock_visible = dock > 100,
                       .scale_factor = chosen.scale_factor,
                       .is_primary = chosen.name == primary->name,
                       .cursor_on_this_display = cursor_here};
  });
}

state::FloatingBarDisplay FloatingBar::get_floating_bar_display(AppState& state) const {
  return state.floating_bar_display.get();
}

// The setting is saved first: if that fails, the display record keeps its old style and no event
// goes out.
Result<void> FloatingBar::set_floating_bar_style(settings::FloatingBarStyle style) {
  TRY(update_settings_([style](settings::Settings& s) { s.floating_bar_style = style; }));
  update_floating_bar_display([style](state::FloatingBarDisplay& d) { d.style = style; });
  return {};
}

// The display record and the hit area --------------------------------------------------------

void FloatingBar::record_floating_bar_display(bool has_notch, double notch_width) {
  const auto state = state_();
  if (!state) return;
  bool changed = false;
  state::FloatingBarDisplay copy;
  {
    auto display = state->floating_bar_display.lock();
    changed = apply_notch(*display, has_notch ? std::optional<double>(notch_width) : std::nullopt);
    copy = *display;
  }
  if (changed) emit_display(copy);
  update_floating_bar_hit_width();
}

void FloatingBar::update_floating_bar_display(const std::function<void(state::FloatingBarDisplay&)>& change) {
  const auto state = state_();
  if (!state) return;
  bool changed = false;
  state::FloatingBarDisplay copy;
  {
    auto display = state->floating_bar_display.lock();
    const state::FloatingBarDisplay before = *display;
    // Runs while the record is locked, so the callback should work only on the reference it is
    // given and not reach for the record through the state.
    change(*display);
    changed = !(before == *display);
    copy = *display;
  }
  if (changed) emit_display(copy);
  // Runs even when the record is unchanged, because the hit area also depends on the mode, which
  // is stored separately.
  update_floating_bar_hit_width();
}

void FloatingBar::emit_display(const state::FloatingBarDisplay& display) {
  app_.send(json::EventMessage::of(state::FloatingBarDisplayChangedEvent{display}));
}

void FloatingBar::update_floating_bar_hit_width() {
  const auto state = state_();
  if (!state) return;
  const std::string mode = state->floating_bar_mode.get();
  const state::FloatingBarDisplay display = state->floating_bar_display.get();
  const FloatingBarHitArea area = floating_bar_hit_area(mode, display);
  set_floating_bar_hit_area(area.expanded, area.hit_width);
}

// Comparing and storing happen under one lock, so when two threads store the same new area only
// one of them is told that it changed.
bool FloatingBar::store_hit_area(FloatingBarHitArea next) {
  std::lock_guard lock(hit_area_mu_);
  const bool changed = !(hit_area_ == next);
  hit_area_ = next;
  return changed;
}

void FloatingBar::set_floating_bar_hit_area(bool expanded, double width) {
  if (!store_hit_area({.hit_width = width, .expanded = expanded})) return;
  // The queued step reads the hit area when it runs, not when it is queued, so after several quick
  // changes each step applies the latest area and the repeats find the band already set.
  app_.main_loop().post([this] {
    if (auto main = app_.get_window("main")) apply_hit_band_on_main(*main, std::nullopt);
  });
}

FloatingBarHitArea FloatingBar::hit_area() const {
  std::lock_guard lock(hit_area_mu_);
  return hit_area_;
}

}  // namespace zarn::window_commands
