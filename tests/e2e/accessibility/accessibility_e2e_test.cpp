// The real binary on a private desktop with an accessibility bus and a window manager, driven
// through its command channel: once the back end is initialised its focus observer tells every
// window what is in front (a GTK application's focused field), and the commands read the same.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/ax_desktop.hpp"
#include "support/control_client.hpp"
#include "support/process.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

// A payload may be JSON already or a string holding JSON text, which is parsed once more. Text
// that is not JSON makes the parse throw, so plain results such as the selected text are compared
// below without this helper.
json payload_of(json p) { return p.is_string() ? json::parse(p.get<std::string>()) : p; }

TEST(AccessibilityEndToEnd, the_observer_started_by_initialize_backend_reports_the_field_in_front) {
  // Declared first, so destroyed last: the target, the client and the app go before the desktop
  // they run on, also when an ASSERT leaves the test early.
  zarn::testing::AxDesktop desktop;
  const auto failed = desktop.start();
  ASSERT_FALSE(failed) << *failed;
  const fs::path base = desktop.base() / "app";
  const fs::path control = base / "run" / "control.sock";
  const auto env = zarn::testing::app_environment(base, control);

  zarn::e2e::Child app;
  ASSERT_TRUE(app.start({ZARN_BINARY, "--hidden"}, env));
  zarn::testing::ControlClient client;
  ASSERT_TRUE(client.connect(control, 60s)) << "no command channel";

  zarn::testing::TargetApp target;
  ASSERT_EQ(target.start("zarn_target", "Target window"), std::nullopt);
  ASSERT_EQ(target.command("set entry héllo 🎤 wörld"), "ok");
  ASSERT_EQ(target.command("focus entry"), "ok");
  // The offsets count characters: "héllo " is six, so 6 to 7 covers the emoji alone. In UTF-8
  // bytes the emoji would start at 7 and take four, so mixing up the units would split the text
  // elsewhere.
  ASSERT_EQ(target.command("select entry 6 7"), "ok");

  // Nothing is captured before the back end is initialised.
  auto cached = client.call("ax_get_cached_context");
  ASSERT_TRUE(cached);
  EXPECT_EQ(payload_of((*cached)["value"])["capturedAt"], 0) << cached->dump();

  // Listening starts before the call that starts the observer, so an event sent while that call
  // still runs is not missed.
  ASSERT_TRUE(client.listen("context-changed"));
  auto init = client.call("initialize_backend", {{"holdToRecord", false}});
  ASSERT_TRUE(init);
  EXPECT_EQ((*init)["ok"], true) << init->dump();
  std::optional<json> event;
  // Events about other applications are passed over. Ten waits of up to 5 s bound the loop at
  // about 50 s, and a wait that brings nothing ends the test.
  for (int i = 0; i < 10; ++i) {
    auto e = client.next_event("context-changed", 5s);
    ASSERT_TRUE(e) << "no context-changed event";
    auto p = payload_of(*e);
    if (p["app"].is_object() && p["app"]["bundleId"] == "Zarn_target") {
      event = p;
      break;
    }
  }
  // Still empty if ten events came and none was about the target.
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["app"]["pid"], target.pid());
  EXPECT_EQ((*event)["textBeforeCursor"], "héllo ");
  EXPECT_EQ((*event)["selectedText"], "🎤");
  EXPECT_EQ((*event)["textAfterCursor"], " wörld");

  auto frontmost = client.call("ax_get_frontmost_app");
  ASSERT_TRUE(frontmost);
  EXPECT_EQ(payload_of((*frontmost)["value"])["bundleId"], "Zarn_target") << frontmost->dump();
  auto selected = client.call("ax_get_selected_text");
  ASSERT_TRUE(selected);
  EXPECT_EQ((*selected)["value"], "🎤") << selected->dump();
  auto before = client.call("ax_get_text_before_cursor");
  ASSERT_TRUE(before);
  EXPECT_EQ((*before)["value"], "héllo ") << before->dump();
  // A window without web content gives its title alone.
  auto browser = client.call("ax_get_browser_context");
  ASSERT_TRUE(browser);
  // Both sides are parsed, so key order does not matter, but an extra or absent field fails the
  // comparison.
  EXPECT_EQ(payload_of((*browser)["value"]),
            json::parse(R"({"url":"","title":"Target window","pageText":[]})"))
      << browser->dump();
  auto fresh = client.call("ax_capture_fresh_context");
  ASSERT_TRUE(fresh);
  auto fresh_value = payload_of((*fresh)["value"]);
  EXPECT_EQ(fresh_value["app"]["pid"], target.pid()) << fresh->dump();
  EXPECT_EQ(fresh_value["textAfterCursor"], " wörld") << fresh->dump();
  EXPECT_EQ(fresh_value["browserContext"]["title"], "Target window") << fresh->dump();
  for (const char* check : {"check_accessibility_permission", "check_automation_permission"}) {
    auto permission = client.call(check, {{"prompt", false}});
    ASSERT_TRUE(permission);
    EXPECT_EQ((*permission)["value"], true) << check << " " << permission->dump();
  }
  // The argument is required.
  auto missing = client.call("check_accessibility_permission");
  // A refused command still gets a reply; the refusal is in its "ok" field.
  ASSERT_TRUE(missing);
  EXPECT_EQ((*missing)["ok"], false) << missing->dump();

  target.stop();
}

}  // namespace
