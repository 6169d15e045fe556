// The real binary on a private desktop, driven through its command channel as the front end
// drives it: start_recording with auto-paste, a moment of the virtual microphone's tone, then
// stop_recording. The loopback worker answers from the audio it received; that text lands in the
// focused entry of a GTK application, "paste-outcome" says it was applied, and the clipboard holds
// what the user had copied before.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "fakes/realtime_worker.hpp"
#include "support/ax_desktop.hpp"
#include "support/control_client.hpp"
#include "support/process.hpp"
#include "support/pulse_server.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;
using zarn::fakes::RealtimeWorker;

json payload_of(json p) { return p.is_string() ? json::parse(p.get<std::string>()) : p; }

TEST(DictationEndToEnd, a_take_through_the_commands_is_pasted_into_the_focused_entry) {
  zarn::testing::AxDesktop desktop;
  const auto failed = desktop.start();
  ASSERT_FALSE(failed) << *failed;
  zarn::test::PulseServer sound;
  ASSERT_TRUE(sound.ready()) << sound.failure();
  RealtimeWorker worker;

  const fs::path base = desktop.base() / "app";
  for (auto d : {"config", "data", "state", "cache", "tmp", "run"}) fs::create_directories(base / d);
  ::chmod((base / "run").c_str(), 0700);
  const fs::path control = base / "run" / "control.sock";
  std::vector<std::string> env = {"XDG_CONFIG_HOME=" + (base / "config").string(),
                                  "XDG_DATA_HOME=" + (base / "data").string(),
                                  "XDG_STATE_HOME=" + (base / "state").string(),
                                  "XDG_CACHE_HOME=" + (base / "cache").string(),
                                  "XDG_RUNTIME_DIR=" + (base / "run").string(),
                                  "TMPDIR=" + (base / "tmp").string(),
                                  "ZARN_TEST_CONTROL_SOCKET=" + control.string(),
                                  "ZARN_TEST_BUILTIN_TRANSCRIPTION_API_URL=" + worker.service_url(),
                                  "PULSE_SERVER=" + sound.address(),
                                  "GDK_BACKEND=x11",
                                  "NO_AT_BRIDGE=1",
                                  "LIBGL_ALWAYS_SOFTWARE=1"};
  if (::geteuid() == 0) {
    env.push_back("WEBKIT_DISABLE_COMPOSITING_MODE=1");
    env.push_back("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1");
  }
  zarn::e2e::Child app;
  ASSERT_TRUE(app.start({ZARN_BINARY, "--hidden"}, env, false));
  zarn::testing::ControlClient client;
  ASSERT_TRUE(client.connect(control, 60s)) << "no command channel";
  ASSERT_TRUE(client.listen("paste-outcome"));

  // Another application owns what the user had copied; the editor is in front.
  zarn::testing::TargetApp other, editor;
  ASSERT_EQ(other.start("zarn_other", "Other window"), std::nullopt);
  ASSERT_EQ(other.command("copy what the user had"), "ok");
  ASSERT_EQ(editor.start("zarn_target", "Target window"), std::nullopt);
  ASSERT_EQ(editor.command("set entry Notes:"), "ok");
  ASSERT_EQ(editor.command("focus entry"), "ok");
  ASSERT_EQ(editor.command("select entry 6 6"), "ok");

  // Start-up blocks recording until the devices are restored.
  std::optional<json> started;
  for (int i = 0; i < 100; ++i) {
    started = client.call("start_recording", {{"options", {{"autoPaste", true}}}}, 20s);
    ASSERT_TRUE(started);
    if ((*started)["ok"] == true ||
        (*started).value("error", json()).dump().find("blocked") == std::string::npos)
      break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ((*started)["ok"], true) << started->dump();
  std::this_thread::sleep_for(700ms);
  auto stopped = client.call("stop_recording", json::object(), 60s);
  ASSERT_TRUE(stopped);
  ASSERT_EQ((*stopped)["ok"], true) << stopped->dump();
  const json result = payload_of((*stopped)["value"]);

  const auto sessions = worker.sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_GE(sessions[0].frames, 8u);
  const auto heard = RealtimeWorker::heard_text(sessions[0].frames, sessions[0].samples.size());
  EXPECT_EQ(result["text"], heard) << result.dump();
  EXPECT_GT(result["peakLevel"].get<double>(), 0.1);

  auto outcome = client.next_event("paste-outcome", 10s);
  ASSERT_TRUE(outcome) << "no paste-outcome";
  const json event = payload_of(*outcome);
  EXPECT_EQ(event["outcome"], "applied") << event.dump();
  EXPECT_EQ(event["autoPaste"], true);
  EXPECT_EQ(event["textLength"], heard.size());
  EXPECT_EQ(event["targetApp"], "Zarn_target");
  EXPECT_TRUE(event["requestId"].get<std::string>().starts_with("paste-")) << event.dump();
  EXPECT_EQ(editor.get("entry").text, "Notes:" + heard);

  // The user's clipboard is back once the confirmation restored it.
  std::string clipboard;
  for (int i = 0; i < 50; ++i) {
    clipboard = zarn::e2e::capture({"xclip", "-o", "-selection", "clipboard"}, {});
    // The capture ends each line it read with a newline.
    if (clipboard.ends_with('\n')) clipboard.pop_back();
    if (clipboard == "what the user had") break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(clipboard, "what the user had");

  editor.stop();
  other.stop();
}

}  // namespace
