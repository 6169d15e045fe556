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

#include "base/json/read.hpp"
#include "base/json/write.hpp"
#include "base/runtime/runtime.hpp"
#include "dictation/delivery.hpp"
#include "dictation/recording_actor.hpp"
#include "fakes/realtime_worker.hpp"
#include "platform/audio/pulse_audio_system.hpp"
#include "platform/screen_capture/x11_screen_capture.hpp"
#include "platform/vision/tesseract_recognizer.hpp"
#include "screen_ocr/screen_ocr.hpp"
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

// The members build on one another in order of declaration: the sound server comes before the
// audio system that takes its address, and the services come after everything they are given.
// Moving a member up can hand an unconstructed object to another's constructor.
class DesktopDictation : public ::testing::Test {
 protected:
  void SetUp() override {
    ZARN_REQUIRE_AX_STACK(stack_);
    ASSERT_TRUE(sound_.ready()) << sound_.failure();
    // Another application owns what the user had copied; the editor is in front.
    ASSERT_EQ(other_.start("zarn_other", "Other window"), std::nullopt);
    // On X11 the owner of the clipboard serves its content on request, so this application has to
    // keep running while the text is read.
    ASSERT_EQ(other_.command("copy what the user had"), "ok");
    ASSERT_EQ(editor_.start("zarn_target", "Target window"), std::nullopt);
    ASSERT_EQ(editor_.command("set entry Notes:"), "ok");
    ASSERT_EQ(editor_.command("focus entry"), "ok");
    // "Notes:" has six characters, so a selection from 6 to 6 is a bare caret at its end, where
    // the transcript is expected.
    ASSERT_EQ(editor_.command("select entry 6 6"), "ok");
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after a failed assertion in SetUp, so either application may
    // not have been started by now.
    editor_.stop();
    other_.stop();
  }

  // A failed read becomes an empty optional, which equals no text and so fails the comparison in
  // the test.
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
  // Sound arrives in real time, so the take has to last long enough for the eight or more frames
  // checked below.
  std::this_thread::sleep_for(600ms);
  auto result = runtime::block_on((*actor)->stop());
  ASSERT_TRUE(result) << result.error();

  // The worker heard every frame the take sent, and said so.
  const auto sessions = worker_.sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_GE(sessions[0].frames, 8u);
  // The expected words are worked out from the frames and samples the worker counted, so a match
  // ties the transcript to this take's audio.
  const auto heard = RealtimeWorker::heard_text(sessions[0].frames, sessions[0].samples.size());
  EXPECT_EQ(result->text, heard);
  // A peak above 0.1 shows that the microphone delivered a signal and not silence.
  EXPECT_GT(*result->peak_level, 0.1f);

  pages_.wait_for("paste-outcome", 1, 5s);
  auto events = pages_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "paste-outcome");
  const auto payload = events[0].payload;
  // The payload is searched for its tail because the request id before it depends on the real time
  // of day. The application started as zarn_target is reported as Zarn_target.
  EXPECT_NE(payload.find(R"("outcome":"applied","autoPaste":true,"textLength":)" +
                         std::to_string(heard.size()) + R"(,"targetApp":"Zarn_target"})"),
            std::string::npos)
      << payload;
  EXPECT_EQ(editor_.get("entry").text, "Notes:" + heard);
  // The user's text comes back during the confirmation, which can outlast stop, so the clipboard
  // is read only after that has ended.
  ASSERT_TRUE(desk_.clipboard.wait_for_confirmations(5s));
  EXPECT_EQ(clipboard_text(), "what the user had");
  EXPECT_FALSE(desk_.window.active());
}

// Context capture on, with nothing cached: what a take reads of the desktop is its screen text.
class ContextCaptureOn final : public TakeAccessibility {
 public:
  bool observer_enabled() const override { return true; }
  accessibility::CachedContext cached_context() const override { return {}; }
  std::optional<accessibility::EditSelection> read_frontmost_selection_fresh() override {
    return std::nullopt;
  }
};

TEST_F(DesktopDictation, a_take_carries_the_text_of_the_window_in_front_to_the_worker) {
  // The phrase goes into the view and not the entry, so it is visible text that no paste or focus
  // check touches.
  ASSERT_EQ(editor_.command("set view Quarterly budget review"), "ok");
  auto capture = platform::screen_capture::X11ScreenCapture::open(::getpid());
  ASSERT_TRUE(capture) << capture.error();
  platform::vision::TesseractRecognizer recognizer;
  screen_ocr::ScreenTextCapture screen(stack_.workspace(), **capture, recognizer, ::getpid(), 30s);
  ContextCaptureOn context_capture;
  // The services now point at locals of this test, here and in the lambda below, although they
  // belong to the longer-lived fixture. The actor using them must be gone before these locals are.
  services_.accessibility = &context_capture;
  services_.capture_screen_text = [&screen] { return screen.spawn_frontmost_window_text_capture(); };
  // The capture's and the session's own brief bounds are the unit tests'; a loaded machine may
  // recognise slower.
  services_.screen_text_wait = 30s;
  // The phrase is on screen before the take starts (the editor answers before it redraws).
  bool shown = false;
  // Twenty tries with pauses of 100ms allow about two seconds for the redraw, plus the time each
  // recognition takes.
  for (int i = 0; i < 20 && !shown; ++i) {
    auto seen = screen.capture_frontmost_window_text();
    // A capture that fails counts as not shown yet and is tried again.
    shown = seen && seen->find("Quarterly budget review") != std::string::npos;
    if (!shown) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(shown);
  // Spawned only after the services have been changed, so the actor starts with the context
  // source, the capture and the longer wait in place.
  auto actor = spawn_recording_actor(services_, flag_);
  ASSERT_TRUE(actor) << actor.error();
  RecordingConfig config;
  config.input_device_id = "Zarn Virtual Mic::0";
  ASSERT_TRUE(runtime::block_on((*actor)->start(config)));
  std::this_thread::sleep_for(600ms);
  ASSERT_TRUE(runtime::block_on((*actor)->stop()));

  const auto sessions = worker_.sessions();
  ASSERT_EQ(sessions.size(), 1u);
  auto start = json::parse(sessions[0].start);
  ASSERT_TRUE(start) << sessions[0].start;
  // The settings travel as a string that itself holds JSON, so they need a second parse before the
  // context can be looked up.
  auto settings = json::parse(start->find("settings")->as_string());
  ASSERT_TRUE(settings);
  const json::Value* context = settings->find("context");
  ASSERT_TRUE(context && context->is_object()) << start->find("settings")->as_string();
  const json::Value* text = context->find("screenText");
  ASSERT_TRUE(text && text->is_string()) << start->find("settings")->as_string();
  // The recogniser returns whatever else the window shows as well, so the phrase is searched for
  // and not compared whole.
  EXPECT_NE(text->as_string().find("Quarterly budget review"), std::string::npos) << text->as_string();
  // Lets go of the actor while the capture and context objects it was given still exist.
  actor->reset();
}

}  // namespace
}  // namespace zarn::dictation
