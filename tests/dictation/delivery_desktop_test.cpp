// One dictation take on the real desktop layers: the virtual microphone of a private sound
// server, the loopback worker that answers from the audio it received, and the focused entry of
// a GTK application, where the transcript must land while the user's clipboard comes back.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/json/write.hpp"
#include "base/runtime/runtime.hpp"
#include "dictation/delivery.hpp"
#include "dictation/recording_actor.hpp"
#include "fakes/realtime_worker.hpp"
#include "platform/audio/pulse_audio_system.hpp"
#include "support/ax_stack.hpp"
#include "support/event_recorder.hpp"
#include "support/no_file_fallback.hpp"
#include "support/paste_desk.hpp"
#include "support/pulse_server.hpp"
#include "support/temp_dir.hpp"

namespace zarn::dictation {
namespace {

using namespace std::chrono_literals;
using fakes::RealtimeWorker;
using zarn::testing::AxStack;
using zarn::testing::TargetApp;

class DesktopDictation : public ::testing::Test {
 protected:
  void SetUp() override {
    ZARN_REQUIRE_AX_STACK(stack_);
    ASSERT_TRUE(sound_.ready()) << sound_.failure();
    // Another application owns what the user had copied; the editor is in front.
    ASSERT_EQ(other_.start("zarn_other", "Other window"), std::nullopt);
    ASSERT_EQ(other_.command("copy what the user had"), "ok");
    ASSERT_EQ(editor_.start("zarn_target", "Target window"), std::nullopt);
    ASSERT_EQ(editor_.command("set entry Notes:"), "ok");
    ASSERT_EQ(editor_.command("focus entry"), "ok");
    ASSERT_EQ(editor_.command("select entry 6 6"), "ok");
  }
  void TearDown() override {
    editor_.stop();
    other_.stop();
  }

  std::optional<std::string> clipboard_text() {
    auto t = desk_.pasteboard.read_text();
    return t ? std::optional<std::string>(*t) : std::nullopt;
  }

  AxStack& stack_ = AxStack::get();
  test::PulseServer sound_;
  audio::PulseAudioSystem audio_{sound_.address()};
  audio_devices::DeviceLayer devices_{audio_, ::getpid()};
  audio_devices::MicrophoneCapture microphone_{devices_,
                                               std::make_shared<audio_devices::InputStreamCounter>()};
  RealtimeWorker worker_;
  realtime::WorkerConnector connector_{nullptr, [] { return std::optional<std::string>("tok"); }};
  realtime::WorkerSocketSlots slots_;
  zarn::testing::NoFileFallback transcriber_;
  DeferredAudioSaves saves_;
  zarn::testing::TempDir folder_;

  zarn::testing::PasteDesk desk_{stack_};
  zarn::test::EventRecorder pages_;
  ClipboardDelivery delivery_{desk_.clipboard, desk_.pasteboard, desk_.window,
                              desk_.probes,    pages_.emitter(), runtime::system_clock()};
  RecordingServices services_{
      devices_,     microphone_, connector_, slots_,         [this] { return worker_.service_url(); },
      transcriber_, delivery_,   saves_,     folder_.path(), {},
      false};
  std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
  TargetApp other_, editor_;
};

TEST_F(DesktopDictation, the_words_heard_land_in_the_focused_entry_and_the_clipboard_comes_back) {
  auto actor = spawn_recording_actor(services_, flag_);
  ASSERT_TRUE(actor) << actor.error();
  RecordingConfig config;
  config.auto_paste = AutoPaste::On;
  config.input_device_id = "Zarn Virtual Mic::0";
  ASSERT_TRUE(runtime::block_on((*actor)->start(config)));
  std::this_thread::sleep_for(600ms);
  auto result = runtime::block_on((*actor)->stop());
  ASSERT_TRUE(result) << result.error();

  // The worker heard every frame the take sent, and said so.
  const auto sessions = worker_.sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_GE(sessions[0].frames, 8u);
  const auto heard = RealtimeWorker::heard_text(sessions[0].frames, sessions[0].samples.size());
  EXPECT_EQ(result->text, heard);
  EXPECT_GT(*result->peak_level, 0.1f);

  pages_.wait_for("paste-outcome", 1, 5s);
  auto events = pages_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "paste-outcome");
  const auto payload = events[0].payload;
  EXPECT_NE(payload.find(R"("outcome":"applied","autoPaste":true,"textLength":)" +
                         std::to_string(heard.size()) + R"(,"targetApp":"Zarn_target"})"),
            std::string::npos)
      << payload;
  EXPECT_EQ(editor_.get("entry").text, "Notes:" + heard);
  ASSERT_TRUE(desk_.clipboard.wait_for_confirmations(5s));
  EXPECT_EQ(clipboard_text(), "what the user had");
  EXPECT_FALSE(desk_.window.active());
}

}  // namespace
}  // namespace zarn::dictation
