/*
 * Registers the window commands as thin forwards to the floating bar and the overlay, whose
 * results are passed on unchanged. Commands that need the application state or handle take it from
 * the context of the call and answer with an error when it is missing, before the bar, the overlay
 * or the window code is reached. The closures keep only references and hold no state of their own.
 */
#include "lib/window_command_wiring.hpp"

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "state/app_state.hpp"
#include "window_commands/app_window.hpp"

namespace zarn {
namespace {

// The handle is taken by value: the context is not kept past the call.
boost::asio::awaitable<Result<void>> show_app_window_of(shell::AppHandle* app) {
  // The pointer is dereferenced only when the coroutine runs, so the application behind it must
  // still exist then. A null handle ends here as an error result.
  if (!app) co_return std::unexpected(std::string("Application handle unavailable"));
  co_return co_await window_commands::show_app_window(*app);
}

}  // namespace

void register_window_commands(CommandRegistry& registry, window_commands::FloatingBar& bar,
                              window_commands::Overlay& overlay) {
  // The bodies that wait for the main thread run on the blocking pool, never on a runtime
  // thread; the show awaits its one-shot reply without holding a thread.
  registry
      .add(
          "set_floating_bar_expanded",
          [&bar](std::string mode) { return bar.set_floating_bar_expanded(mode); }, Blocking::Yes)
      .add("show_floating_bar", [&bar]() { return bar.show_floating_bar(); })
      .add(
          "hide_floating_bar", [&bar]() { return bar.hide_floating_bar(); }, Blocking::Yes)
      .add(
          "hide_floating_bar_now", [&bar]() { return bar.hide_floating_bar_now(); }, Blocking::Yes)
      .add(
          "recenter_floating_bar", [&bar]() { return bar.recenter_floating_bar(); }, Blocking::Yes)
      .add("check_initial_floating_bar_visibility",
           [&bar](bool show_floating_bar) {
             // This command carries no Blocking::Yes, so its body has to stay free of waits for
             // the main thread; if it ever gains one, it needs the mark as well.
             return bar.check_initial_floating_bar_visibility(show_floating_bar);
           })
      .add(
          "get_monitor_info", [&bar]() { return bar.get_monitor_info(); }, Blocking::Yes)
      .add("get_floating_bar_display",
           [&bar](const CommandContext& ctx) -> Result<state::FloatingBarDisplay> {
             // The lambda's return type is written out because this return alone would make the
             // deduced type std::unexpected, which does not match the result returned below.
             if (!ctx.state) return std::unexpected(std::string("Application state unavailable"));
             return bar.get_floating_bar_display(*ctx.state);
           })
      .add(
          "set_floating_bar_style",
          [&bar](settings::FloatingBarStyle style) { return bar.set_floating_bar_style(style); },
          Blocking::Yes)
      .add(
          "show_overlay_window_temporarily",
          [&overlay](const CommandContext& ctx, std::optional<std::uint64_t> duration_ms,
                     std::optional<bool> interactive) -> Result<void> {
            if (!ctx.state) return std::unexpected(std::string("Application state unavailable"));
            // The overlay gets the shared pointer here, while the two menu commands pass a plain
            // reference. That allows it to hold on to the state after the call has returned. An
            // absent duration or interactive flag is forwarded as absent, with no default filled
            // in here.
            return overlay.show_overlay_window_temporarily(ctx.state, duration_ms, interactive);
          },
          Blocking::Yes)
      .add(
          "show_overlay_for_floating_menu",
          [&overlay](const CommandContext& ctx) -> Result<void> {
            if (!ctx.state) return std::unexpected(std::string("Application state unavailable"));
            // The reference is borrowed from the context and is guaranteed only for the length of
            // this call, which also holds for the hide command below.
            return overlay.show_overlay_for_floating_menu(*ctx.state);
          },
          Blocking::Yes)
      .add(
          "hide_overlay_for_floating_menu",
          [&overlay](const CommandContext& ctx) -> Result<void> {
            if (!ctx.state) return std::unexpected(std::string("Application state unavailable"));
            return overlay.hide_overlay_for_floating_menu(*ctx.state);
          },
          Blocking::Yes)
      .add("show_app_window", [](const CommandContext& ctx) { return show_app_window_of(ctx.app); });
}

}  // namespace zarn
