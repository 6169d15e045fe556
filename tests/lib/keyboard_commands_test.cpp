// The keyboard commands as the front end calls them, over the product's monitor: their arguments,
// the health record's text, and a start on a desktop without an X display.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "command_registry/command_registry.hpp"
#include "lib/keyboard_command_wiring.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "support/dispatch_fixture.hpp"
#include "support/fake_app.hpp"
#include "support/temp_config.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;

class KeyboardCommandWiring : public zarn::testing::TempConfigHome {
 protected:
  // The one store of "settings.json" the code under test reads and writes through.
  zarn::settings::SettingsStore store_;

 protected:
  KeyboardCommandWiring() {
    state::AppStateInit init;
    // Copied out before init is moved into the state, so the monitor's callback and the state are
    // given the same flag.
    auto flag = init.recording_flag;
    init.keyboard_monitor = make_keyboard_monitor(runtime::system_clock(), [flag] { return flag; });
    state_ = std::make_shared<AppState>(std::move(init));
    auto registry = std::make_shared<CommandRegistry>();
    register_keyboard_commands(*registry, store_, runtime::system_clock());
    dispatcher_ = std::make_unique<Dispatcher>(registry, CommandContext{.app = &app_, .state = state_});
  }
  std::string call(const std::string& command, const std::string& payload = "{}") {
    return zarn::testing::call_for_text(*dispatcher_, command, payload);
  }

  zarn::testing::FakeApp app_;
  std::shared_ptr<AppState> state_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(KeyboardCommandWiring, the_commands_take_their_arguments_and_answer_in_the_front_ends_terms) {
  // Recording starts blocked by "startup"; only the duration varies.
  const std::string health = call("get_keyboard_monitor_health");
  // The prefix ends at the last key's colon, so the varying number is not compared, while key
  // order, the null and the block reason must match exactly.
  EXPECT_TRUE(health.starts_with(
      "resolve:{\"monitorRunning\":false,\"tapEnabled\":false,\"tapReenableCount\":0,\"secureInputEnabled\":"
      "false,\"lastEventUnixMs\":null,\"recordingBlocked\":true,\"recordingBlockReasons\":[\"startup\"],"
      "\"recordingBlockedForSecs\":"))
      << health;
  // The default payload is an empty object, so these calls pass no arguments at all. Stopping a
  // monitor that was never started still answers null.
  EXPECT_EQ(call("update_shortcut_config"), "resolve:null");
  EXPECT_EQ(call("stop_keyboard_listener"), "resolve:null");
  EXPECT_NE(call("update_recording_mode").find("holdToRecord"), std::string::npos);
}

TEST_F(KeyboardCommandWiring, without_an_x_display_a_start_tells_the_windows_and_the_monitor_stays_down) {
  const char* display = ::getenv("DISPLAY");
  // Copied at once, because unsetenv may invalidate the pointer getenv returned.
  const std::string saved = display ? display : "";
  ::unsetenv("DISPLAY");
  // The command resolves even without a display; the failure reaches the windows as an event that
  // may come later, so the loop polls up to 200 times at 10 ms, about two seconds.
  EXPECT_EQ(call("start_keyboard_listener"), "resolve:null");
  bool told = false;
  for (int i = 0; i < 200 && !told; ++i) {
    for (auto& e : app_.emitted()) {
      if (e.event == "accessibility-error") told = true;
    }
    if (!told) std::this_thread::sleep_for(10ms);
  }
  // Put back after the wait, so the start cannot find a display halfway; an absent or empty value
  // stays unset.
  if (!saved.empty()) ::setenv("DISPLAY", saved.c_str(), 1);
  EXPECT_TRUE(told);
  // The event may arrive before the monitor has marked itself stopped, so that gets up to two
  // seconds as well.
  for (int i = 0; i < 200 && state_->keyboard_monitor.lock()->get()->is_running(); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_NE(call("get_keyboard_monitor_health").find("\"monitorRunning\":false"), std::string::npos);
}

}  // namespace
}  // namespace zarn
