/*
 * Registers the commands that work on the shared application state and bridges the settings
 * functions to it. Each settings command holds the store by reference, takes the state from the
 * context of the current call and goes through with_live, which hands the settings function either
 * an adapter over that state or a null pointer. The adapter exists for one call only, so a state
 * that appears after registration is picked up by the next command.
 */
#include "lib/state_command_wiring.hpp"

#include "settings/commands.hpp"
#include "setup/startup.hpp"
#include "state/app_state.hpp"

namespace zarn {
namespace {

// The settings commands' view of the live copies the shared state keeps.
class LiveState final : public settings::LiveSettings {
 public:
  explicit LiveState(AppState& state) : state_(state) {}
  bool follow_displays() const override { return state_.follow_displays(); }
  void set_follow_displays_enabled(bool enabled) override { state_.set_follow_displays_enabled(enabled); }
  bool caret_dot_enabled() const override { return state_.caret_dot_enabled(); }
  // Stores straight into the state's flag, while the display setting above goes through a setter
  // of the state.
  void set_caret_dot_enabled(bool enabled) override { state_.caret_dot_enabled_flag.store(enabled); }
  settings::FloatingBarStyle floating_bar_style() const override { return state_.floating_bar_style(); }

 private:
  AppState& state_;
};

// Runs `body` with the live view, or with none before the state exists (the getters then read
// the file).
template <class F>
auto with_live(const CommandContext& ctx, F&& body) {
  // Both returns must deduce the same type, so body has to return one type with and without a
  // state.
  if (!ctx.state) return body(static_cast<LiveState*>(nullptr));
  LiveState live(*ctx.state);
  // The adapter dies when this returns: body must finish with the pointer before then and must not
  // keep it or return anything that refers to it.
  return body(&live);
}

}  // namespace

void register_state_commands(CommandRegistry& registry, settings::SettingsStore& store,
                             setup::BackendInitializer& backend, std::function<void(bool)> follow_caret) {
  registry
      .add("initialize_backend",
           [&backend](const CommandContext& ctx, bool hold_to_record) {
             // The backend gets a plain pointer, null when the context carries no state; ownership
             // stays with the context.
             return backend(ctx.app, ctx.state.get(), hold_to_record);
           })
      .add(
          "set_follow_displays",
          [&store](const CommandContext& ctx, bool enabled) {
            return with_live(
                ctx, [&](LiveState* live) { return settings::set_follow_displays(store, live, enabled); });
          },
          Blocking::Yes)
      .add(
          "get_follow_displays",
          [&store](const CommandContext& ctx) {
            // The getter is marked blocking like the setter because, without a live view, its
            // answer comes from the file and not from memory.
            return with_live(
                ctx, [&](const LiveState* live) { return settings::get_follow_displays(store, live); });
          },
          Blocking::Yes)
      .add(
          "set_caret_dot_enabled",
          [&store, follow_caret = std::move(follow_caret)](const CommandContext& ctx, bool enabled) {
            // The closure owns follow_caret from registration on. The setter receives it along
            // with the store and the live view, so a single call can reach the saved value, the
            // live flag and the dot itself.
            return with_live(ctx, [&](LiveState* live) {
              return settings::set_caret_dot_enabled(store, live, follow_caret, enabled);
            });
          },
          Blocking::Yes)
      .add(
          "get_caret_dot_enabled",
          [&store](const CommandContext& ctx) {
            return with_live(
                ctx, [&](const LiveState* live) { return settings::get_caret_dot_enabled(store, live); });
          },
          Blocking::Yes)
      .add(
          "get_floating_bar_style",
          [&store](const CommandContext& ctx) {
            return with_live(
                ctx, [&](const LiveState* live) { return settings::get_floating_bar_style(store, live); });
          },
          Blocking::Yes);
}

}  // namespace zarn
