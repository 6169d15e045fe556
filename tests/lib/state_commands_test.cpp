/*
 * Exercises the commands whose settings live both in the settings file and in the shared
 * application state. Without a state the getters read the file; with one they answer from it, and
 * a setter has to update state and file together. The backend's initialization command is checked
 * for how it reads its argument.
 */
#include <gtest/gtest.h>

#include <vector>

#include "command_registry/command_registry.hpp"
#include "lib/state_command_wiring.hpp"
#include "settings/settings.hpp"
#include "setup/startup.hpp"
#include "state/app_state.hpp"
#include "support/dispatch_fixture.hpp"
#include "support/temp_config.hpp"

namespace zarn {
namespace {

class StateCommands : public zarn::testing::TempConfigHome {
 protected:
  // The one store of "settings.json" the code under test reads and writes through.
  zarn::settings::SettingsStore store_;

 protected:
  std::string call(Dispatcher& dispatcher, const std::string& command, const std::string& payload) {
    return zarn::testing::call_for_text(dispatcher, command, payload);
  }
  // Each call makes a fresh registry over the same store and the same list, so two dispatchers can
  // differ only in their context. The callback captures the fixture.
  std::shared_ptr<CommandRegistry> registry() {
    auto r = std::make_shared<CommandRegistry>();
    register_state_commands(*r, store_, backend_, [this](bool on) { followed_.push_back(on); });
    return r;
  }
  setup::BackendInitializer backend_{setup::NotBuiltYet{"test"}};
  // What the caret dot's switch was told.
  std::vector<bool> followed_;
};

// Starts with all three settings away from false or compact, so the answers can be told from those
// values.
TEST_F(StateCommands, the_live_settings_answer_from_the_state_once_it_is_installed) {
  settings::Settings s;
  s.follow_displays = true;
  s.caret_dot_enabled = true;
  s.floating_bar_style = settings::FloatingBarStyle::Wide;
  ASSERT_TRUE(store_.save(s));
  Dispatcher dispatcher(registry());
  // Before installation the getters read the file.
  EXPECT_EQ(call(dispatcher, "get_follow_displays", "{}"), "resolve:true");

  state::AppStateInit init;
  init.settings = s;
  auto state = std::make_shared<AppState>(std::move(init));
  // Same commands, but with a state in the context, which moves the getters from the file to the
  // live values.
  Dispatcher live(registry(), CommandContext{.app = nullptr, .state = state});
  EXPECT_EQ(call(live, "get_floating_bar_style", "{}"), R"(resolve:"wide")");
  EXPECT_EQ(call(live, "get_caret_dot_enabled", "{}"), "resolve:true");

  // Subscribed before the change, so has_changed() can report it.
  auto rx = state->follow_displays_tx.subscribe();
  EXPECT_EQ(call(live, "set_follow_displays", R"({"enabled":false})"), "resolve:null");
  EXPECT_FALSE(state->follow_displays());
  EXPECT_TRUE(rx.has_changed());
  EXPECT_FALSE(store_.load()->follow_displays);
  EXPECT_EQ(call(live, "get_follow_displays", "{}"), "resolve:false");

  EXPECT_EQ(call(live, "set_caret_dot_enabled", R"({"enabled":false})"), "resolve:null");
  EXPECT_FALSE(state->caret_dot_enabled());
  EXPECT_FALSE(store_.load()->caret_dot_enabled);
  EXPECT_EQ(call(live, "get_caret_dot_enabled", "{}"), "resolve:false");
  // The callback was told once, with the new value; changing follow_displays did not reach it.
  EXPECT_EQ(followed_, std::vector<bool>{false});
}

TEST_F(StateCommands, initialize_backend_reads_its_argument_and_always_succeeds) {
  Dispatcher dispatcher(registry());
  EXPECT_EQ(call(dispatcher, "initialize_backend", R"({"holdToRecord":true})"), "resolve:null");
  EXPECT_NE(call(dispatcher, "initialize_backend", "{}").find("reject:invalid args `holdToRecord`"),
            std::string::npos);
}

}  // namespace
}  // namespace zarn
