// The real binary on a private desktop, driven through its command channel as the front end
// drives it: start_recording with auto-paste, a moment of the virtual microphone's tone, then
// stop_recording. The loopback worker answers from the audio it received; that text lands in the
// focused entry of a GTK application, "paste-outcome" says it was applied, and the clipboard holds
// what the user had copied before. Quit in the tray menu ends the process promptly whatever the
// paste is doing, and what Zarn held on the clipboard outlives it only where a clipboard manager
// runs.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "fakes/realtime_worker.hpp"
#include "support/ax_desktop.hpp"
#include "support/control_client.hpp"
#include "support/process.hpp"
#include "support/pulse_server.hpp"
#include "support/sni_watcher.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace tray = zarn::testing::tray;
using nlohmann::json;
using zarn::fakes::RealtimeWorker;

json payload_of(json p) { return p.is_string() ? json::parse(p.get<std::string>()) : p; }

constexpr auto kQuitBound = 5s;

enum class Manager { None, Running };

class DictationEndToEnd : public ::testing::Test {
 protected:
  // The desktop, the sound server and the worker; with a clipboard manager when asked (it must
  // own its selection before the application starts, as a desktop's does).
  void start(Manager manager) {
    const auto failed = desktop.start();
    ASSERT_FALSE(failed) << *failed;
    ASSERT_TRUE(sound.ready()) << sound.failure();
    if (manager == Manager::Running) {
      ASSERT_TRUE(clipboard_manager.start({ZARN_CLIPBOARD_MANAGER}, {}, false));
      ASSERT_EQ(clipboard_manager.read_line(20s), "ready");
    }
    watcher.emplace(desktop.bus_address());
    ASSERT_TRUE(watcher->ready()) << "the stand-in tray host could not take its name";

    const fs::path base = desktop.base() / "app";
    const fs::path control = base / "run" / "control.sock";
    std::vector<std::string> env = zarn::testing::app_environment(base, control);
    env.push_back("ZARN_TEST_BUILTIN_TRANSCRIPTION_API_URL=" + worker.service_url());
    env.push_back("PULSE_SERVER=" + sound.address());
    ASSERT_TRUE(app.start({ZARN_BINARY, "--hidden"}, env, false));
    ASSERT_TRUE(tray::pump_until([&] { return !watcher->registered.empty(); }, 60s))
        << "the tray icon never registered";
    ASSERT_TRUE(client.connect(control, 60s)) << "no command channel";
    ASSERT_TRUE(client.listen("paste-outcome"));

    // Another application owns what the user had copied; the editor is in front.
    ASSERT_EQ(other.start("zarn_other", "Other window"), std::nullopt);
    ASSERT_EQ(other.command("copy what the user had"), "ok");
    ASSERT_EQ(editor.start("zarn_target", "Target window"), std::nullopt);
    ASSERT_EQ(editor.command("set entry Notes:"), "ok");
    ASSERT_EQ(editor.command("focus entry"), "ok");
    ASSERT_EQ(editor.command("select entry 6 6"), "ok");
  }

  // One take with these recording options, through to its "paste-outcome"; the text heard.
  std::string take(const json& options) {
    // Start-up blocks recording until the devices are restored.
    std::optional<json> started;
    for (int i = 0; i < 100; ++i) {
      started = client.call("start_recording", {{"options", options}}, 20s);
      if (!started) break;
      if ((*started)["ok"] == true ||
          (*started).value("error", json()).dump().find("blocked") == std::string::npos)
        break;
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(started && (*started)["ok"] == true) << (started ? started->dump() : "no answer");
    std::this_thread::sleep_for(700ms);
    auto stopped = client.call("stop_recording", json::object(), 60s);
    EXPECT_TRUE(stopped && (*stopped)["ok"] == true) << (stopped ? stopped->dump() : "no answer");
    if (!stopped) return {};
    const json result = payload_of((*stopped)["value"]);

    const auto sessions = worker.sessions();
    EXPECT_EQ(sessions.size(), 1u);
    if (sessions.empty()) return {};
    EXPECT_GE(sessions[0].frames, 8u);
    const auto heard = RealtimeWorker::heard_text(sessions[0].frames, sessions[0].samples.size());
    EXPECT_EQ(result["text"], heard) << result.dump();
    EXPECT_GT(result["peakLevel"].get<double>(), 0.1);

    auto outcome = client.next_event("paste-outcome", 10s);
    EXPECT_TRUE(outcome) << "no paste-outcome";
    if (!outcome) return heard;
    const json event = payload_of(*outcome);
    EXPECT_EQ(event["outcome"], "applied") << event.dump();
    EXPECT_EQ(event["autoPaste"], true);
    EXPECT_EQ(event["textLength"], heard.size());
    EXPECT_EQ(event["targetApp"], "Zarn_target");
    EXPECT_TRUE(event["requestId"].get<std::string>().starts_with("paste-")) << event.dump();
    return heard;
  }

  // The clipboard's text as another application reads it, once it is `expected` or after a while.
  static std::string clipboard_text(const std::string& expected) {
    std::string text;
    for (int i = 0; i < 50; ++i) {
      text = zarn::e2e::capture({"xclip", "-o", "-selection", "clipboard"}, {});
      // The capture ends each line it read with a newline.
      if (text.ends_with('\n')) text.pop_back();
      if (text == expected) break;
      std::this_thread::sleep_for(100ms);
    }
    return text;
  }

  // Quit in the tray menu; the process must end with 0 within the bound.
  void quit() {
    ASSERT_EQ(tray::click_menu_item(desktop.bus_address(), watcher->registered.front(), "Quit"),
              std::nullopt);
    const auto asked = std::chrono::steady_clock::now();
    const auto code = app.wait(10s);
    ASSERT_TRUE(code.has_value()) << "the application did not end after Quit";
    EXPECT_EQ(*code, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, kQuitBound);
  }

  void TearDown() override {
    editor.stop();
    other.stop();
    app.stop();
    clipboard_manager.stop();
  }

  zarn::testing::AxDesktop desktop;
  zarn::test::PulseServer sound;
  RealtimeWorker worker;
  zarn::e2e::Child clipboard_manager;
  std::optional<tray::FakeWatcher> watcher;
  zarn::e2e::Child app;
  zarn::testing::ControlClient client;
  zarn::testing::TargetApp other, editor;
};

TEST_F(DictationEndToEnd, a_take_is_pasted_the_clipboard_restored_and_gone_at_quit_without_a_manager) {
  ASSERT_NO_FATAL_FAILURE(start(Manager::None));
  const auto heard = take({{"autoPaste", true}});
  EXPECT_EQ(editor.get("entry").text, "Notes:" + heard);
  // The user's clipboard is back once the confirmation restored it: Zarn owns it now.
  EXPECT_EQ(clipboard_text("what the user had"), "what the user had");
  ASSERT_NO_FATAL_FAILURE(quit());
  // Nothing keeps what the quitting owner held.
  EXPECT_EQ(clipboard_text(""), "");
}

TEST_F(DictationEndToEnd, the_restored_clipboard_outlives_a_quit_where_a_clipboard_manager_runs) {
  ASSERT_NO_FATAL_FAILURE(start(Manager::Running));
  (void)take({{"autoPaste", true}});
  EXPECT_EQ(clipboard_text("what the user had"), "what the user had");
  ASSERT_NO_FATAL_FAILURE(quit());
  EXPECT_EQ(clipboard_manager.read_line(5s), "saved 17");
  EXPECT_EQ(clipboard_text("what the user had"), "what the user had");
}

// The same for a copied file: the restored file list is ours, and the manager keeps it too.
TEST_F(DictationEndToEnd, a_restored_file_outlives_a_quit_where_a_clipboard_manager_runs) {
  ASSERT_NO_FATAL_FAILURE(start(Manager::Running));
  const std::string file = (desktop.base() / "notes.txt").string();
  ASSERT_EQ(other.command("copy-file " + file), "ok");
  (void)take({{"autoPaste", true}});
  // Once restored, Zarn owns the file list and offers its path as text too.
  EXPECT_EQ(clipboard_text(file), file);
  ASSERT_NO_FATAL_FAILURE(quit());
  EXPECT_EQ(clipboard_manager.read_line(5s), "saved " + std::to_string(file.size()));
  EXPECT_EQ(clipboard_text(file), file);
}

// Quit right after the verdict, while the confirmation still waits to put the clipboard back
// (and, in Enter mode with the meter streaming, with more senders still at work).
struct QuitCase {
  const char* name;
  bool enter_mode;
  bool meter;
  friend void PrintTo(const QuitCase& c, std::ostream* out) { *out << c.name; }
};

class QuitRightAfterThePaste : public DictationEndToEnd, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(QuitRightAfterThePaste, ends_the_process_promptly_with_0) {
  ASSERT_NO_FATAL_FAILURE(start(Manager::None));
  if (GetParam().meter) {
    ASSERT_TRUE(client.listen("audio-level"));
    std::optional<json> metering;
    for (int i = 0; i < 100; ++i) {
      metering = client.call("start_audio_level_monitor");
      if (metering && (*metering)["ok"] == true) break;
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(metering && (*metering)["ok"] == true) << (metering ? metering->dump() : "no answer");
    ASSERT_TRUE(client.next_event("audio-level", 10s)) << "the meter does not stream";
  }
  const auto heard = take({{"autoPaste", true}, {"enterMode", GetParam().enter_mode}});
  ASSERT_FALSE(heard.empty());
  ASSERT_NO_FATAL_FAILURE(quit());
}

INSTANTIATE_TEST_SUITE_P(Modes, QuitRightAfterThePaste,
                         ::testing::Values(QuitCase{"plain", false, false},
                                           QuitCase{"enter_mode_with_the_meter", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
