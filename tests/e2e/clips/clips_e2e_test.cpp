// The clip history and the dictation keys in the real shell, signed in against the fake hosted
// backend through the web views' test proxy, with a private sound server, on an accessibility
// desktop with a window manager. The personal home lists the clips the hosted backend holds; one
// whose audio lies in the take folder plays through `prepare_audio_for_playback` and the asset
// scheme to its end, and its tone reaches the speakers. A take started and stopped with the global
// shortcut shows on the floating bar's page, its transcript lands in another application's
// focused entry (read over the accessibility bus), its file goes to the object store through the
// back end's signed upload as the object its clip names, and the clip is in the home's list. A
// click on the bar's pill takes too, and a right-click on the bar opens the bar's menu in the
// overlay over the display, where Escape in a sub-view of the menu goes back to its main view and a
// click beside the menu closes it again.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "accessibility/ax_element.hpp"
#include "e2e/shortcut/xtest_keys.hpp"
#include "fakes/object_storage.hpp"
#include "fakes/realtime_worker.hpp"
#include "meeting_audio/meeting_audio.hpp"
#include "platform/accessibility/accessibility_thread.hpp"
#include "platform/accessibility/atspi_accessibility.hpp"
#include "platform/workspace/x11_workspace.hpp"
#include "support/app_page.hpp"
#include "support/ax_desktop.hpp"
#include "support/control_client.hpp"
#include "support/files.hpp"
#include "support/hosted_backend.hpp"
#include "support/ogg_opus_files.hpp"
#include "support/process.hpp"
#include "support/pulse_server.hpp"
#include "support/x_probe.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

constexpr unsigned kControlL = 37, kAltL = 64, kEscape = 9;
constexpr std::uint32_t kSpeakerRate = 48000;

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds within = 10s) {
  for (auto end = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < end;) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred();
}

// Whether `pred` holds all through `span`: what a late fault would undo has that long to show.
template <class Pred>
bool holds_for(Pred pred, std::chrono::milliseconds span) {
  for (auto end = std::chrono::steady_clock::now() + span; std::chrono::steady_clock::now() < end;) {
    if (!pred()) return false;
    std::this_thread::sleep_for(50ms);
  }
  return pred();
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The clip rows of the home's list, top to bottom: id and text.
constexpr const char* kClipRows =
    R"([...document.querySelectorAll("tr[data-clip]")].map((r) => [r.dataset.clip, r.children[1].textContent]))";

// Every media element the page plays reports its playing, ended and error events here, and the
// addresses of the shell's asset scheme the page reads are noted.
constexpr const char* kWatchMedia = R"((() => {
  const read = (window.zarnAssetsRead = []);
  const fetchOf = window.fetch;
  window.fetch = (input, init) => {
    const url = String(input instanceof Request ? input.url : input);
    if (url.startsWith("asset:")) read.push(url);
    return fetchOf(input, init);
  };
  const seen = (window.zarnMediaEvents = []);
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function () {
    if (!this.zarnWatched) {
      this.zarnWatched = true;
      for (const type of ["playing", "ended", "error"])
        this.addEventListener(type, () =>
          seen.push({type, src: this.currentSrc, duration: this.duration, error: this.error ? `${this.error.code} ${this.error.message}` : null}));
    }
    return play.call(this);
  };
  return true;
})())";

// The floating bar's button as its page labels it.
std::string bar_is(const std::string& label) {
  return R"((() => { const b = document.querySelector(".floating-bar"); return !!b && !b.disabled && b.getAttribute("aria-label") === )" +
         json(label).dump() + "; })()";
}

// The bar's page shows a take: its button stops it, and it asked for the recording size.
std::string bar_shows_a_take() {
  return bar_is("Stop recording") +
         R"( && document.querySelector(".floating-bar").dataset.active === "true" && document.querySelector(".floating-bar").dataset.mode === "recording")";
}
constexpr const char* kBarState =
    R"((() => { const b = document.querySelector(".floating-bar"); return b && [b.getAttribute("aria-label"), b.dataset.active, b.dataset.mode]; })())";

// Opens the overlay menu's sub-view of that label from its main view; false while there is none.
std::string open_menu_view(const std::string& label) {
  return R"((() => {
    const row = [...document.querySelectorAll(".overlay-sub")].find((b) => b.firstChild?.textContent === )" +
         json(label).dump() + R"();
    row?.click();
    return !!row;
  })())";
}
// The overlay menu is open and shows the view of that name.
std::string menu_shows(const std::string& view) {
  return R"(document.querySelector(".overlay-layer")?.dataset.open === "true" && document.querySelector(".overlay-panel")?.dataset.view === )" +
         json(view).dump();
}
// The application window shows the logs page.
constexpr const char* kLogsShown =
    R"(location.pathname === "/w_ada/logs" && [...document.querySelectorAll("button")].some((b) => b.textContent === "Download runtime"))";
constexpr const char* kMenuState =
    R"((() => [document.querySelector(".overlay-layer")?.dataset.open, document.querySelector(".overlay-panel")?.dataset.view])())";

// The speakers' monitor in stretches of 10 ms: how long the loud ones last together, and the
// tone's frequency as the median of theirs, counted by their zero crossings. A loaded machine's
// sink drops late samples and plays silence for them; the stretches at the edges of such a gap
// are loud only in part, which the median leaves out.
struct Heard {
  double loud_seconds = 0;
  double hz = 0;
  int peak = 0;
};

Heard listen_to(const std::vector<std::uint8_t>& raw) {
  std::vector<int> samples;
  for (std::size_t i = 0; i + 1 < raw.size(); i += 2)
    samples.push_back(static_cast<std::int16_t>(raw[i] | (raw[i + 1] << 8)));
  constexpr std::size_t kStretch = kSpeakerRate / 100;
  Heard heard;
  std::vector<double> rates;
  for (std::size_t start = 0; start + kStretch <= samples.size(); start += kStretch) {
    int peak = 0, crossings = 0;
    for (std::size_t i = start; i < start + kStretch; ++i) {
      peak = std::max(peak, std::abs(samples[i]));
      if (i > 0 && (samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
    }
    heard.peak = std::max(heard.peak, peak);
    if (peak >= 6000) rates.push_back(crossings / 2.0 * 100.0);
  }
  if (rates.empty()) return heard;
  heard.loud_seconds = static_cast<double>(rates.size()) / 100.0;
  std::nth_element(rates.begin(), rates.begin() + static_cast<std::ptrdiff_t>(rates.size() / 2), rates.end());
  heard.hz = rates[rates.size() / 2];
  return heard;
}

class ClipsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // xfwm4 leaves the windows where they are put and hands the focus as a desktop's manager does.
    const auto failed = desktop_.start(testing::XSecurity::Off, testing::WindowManager::Xfwm4);
    ASSERT_FALSE(failed) << *failed;
    base_ = desktop_.base() / "app";
    keys_.emplace();
    ASSERT_TRUE(keys_->ok());
    ASSERT_TRUE(sound_.ready()) << sound_.failure();
    const auto hosted = hosted_.start();
    ASSERT_FALSE(hosted) << *hosted;
    ASSERT_TRUE(hosted_.send_uploads_to(storage_.server().url("/bucket")));

    env_ = testing::app_environment(base_, base_ / "run" / "control.sock");
    env_.push_back("ZARN_TEST_BUILTIN_TRANSCRIPTION_API_URL=" + worker_.service_url());
    env_.push_back("PULSE_SERVER=" + sound_.address());
    for (auto& v : hosted_.env()) env_.push_back(std::move(v));
  }

  void TearDown() override {
    editor_.stop();
    stop_app();
    if (HasFailure()) std::cerr << output_ << "\n" << testing::read_file(testing::app_log_file(base_));
    hosted_.stop();
    ax_api_.reset();
    ax_thread_.reset();
    workspace_.reset();
  }

  // The binary, hidden as at login, with its output read as it comes so that it never waits on a
  // full pipe; signed in as the fake's Ada once its windows are up.
  void start_signed_in() {
    ASSERT_TRUE(app_.start_with_stderr_in_output({ZARN_BINARY, "--hidden"}, env_));
    draining_ = true;
    drain_ = std::thread([this] {
      while (draining_) {
        if (auto line = app_.read_line(200ms)) {
          std::lock_guard lock(output_mutex_);
          output_ += *line + "\n";
        } else {
          std::this_thread::sleep_for(50ms);
        }
      }
    });
    ASSERT_TRUE(client_.connect(base_ / "run" / "control.sock", 60s)) << "no command channel";
    const auto session = hosted_.session("u_ada");
    ASSERT_TRUE(session);
    testing::AppPage page(client_);
    ASSERT_TRUE(testing::open_signed_in(client_, *session))
        << page.value("location.pathname").value_or("no page").dump();
  }

  void stop_app() {
    draining_ = false;
    if (drain_.joinable()) drain_.join();
    app_.stop();
  }

  fs::path take_folder() const { return base_ / "tmp" / "zarn"; }

  // The keyboard monitor runs and start-up's block lifted once the devices were restored, the
  // main window's router listens (its published state says signed in) and the bar offers a take.
  void await_takes() {
    json health;
    ASSERT_TRUE(eventually(
        [&] {
          health = client_.call("get_keyboard_monitor_health").value_or(json::object())["value"];
          return health.value("tapEnabled", false) && !health.value("recordingBlocked", true);
        },
        60s))
        << health.dump();
    ASSERT_TRUE(testing::AppPage(client_).until("window.__zarnRecordingState?.isAuthenticated === true"));
    testing::AppPage bar(client_, "main");
    ASSERT_TRUE(bar.until(bar_is("Start recording"), 30s)) << bar.value(kBarState).value_or("no page").dump();
  }

  // The default chord, Control+Option, pressed and let go through XTest.
  void chord() {
    keys_->key(kControlL, true);
    keys_->key(kAltL, true);
    keys_->key(kAltL, false);
    keys_->key(kControlL, false);
  }

  // The text of the focused element as the accessibility bus reports it, once it is `expected`
  // or after a while.
  std::string focused_text_settling_on(const std::string& expected) {
    if (!ax_api_) {
      auto ws = platform::workspace::X11Workspace::open({::getpid(), "zarn.clips.test", "Clips test"});
      if (!ws) return "no workspace: " + ws.error();
      workspace_ = std::move(*ws);
      ax_thread_ = std::make_unique<platform::accessibility::AccessibilityThread>();
      ax_api_ = std::make_unique<platform::accessibility::AtspiAccessibility>(*ax_thread_, *workspace_);
    }
    std::string text;
    eventually(
        [&] {
          text.clear();
          ax_thread_->run_and_wait([&] {
            auto focused = accessibility::AXElement::system_wide(*ax_api_).element_attr("AXFocusedUIElement");
            if (!focused) return;
            if (auto value = focused->string_attr("AXValue")) text = *value;
          });
          return text == expected;
        },
        10s);
    return text;
  }

  // The bar window and the overlay's, as the X probe finds them once the bar is on the screen.
  struct Windows {
    unsigned long bar = 0, overlay = 0;
  };
  Windows shown_windows(testing::XProbe& probe) {
    std::optional<unsigned long> bar, overlay;
    EXPECT_TRUE(eventually([&] {
      bar = probe.find_window("Zarn");
      overlay = probe.find_window("Zarn Overlay");
      return bar && overlay && probe.override_redirect(*bar) && probe.viewable(*bar);
    })) << "the bar is not on the screen";
    return {bar.value_or(0), overlay.value_or(0)};
  }

  // The middle of the bar's pill: its hit band, the bar's input shape, placed at the bar's frame.
  struct Point {
    int x = 0, y = 0;
  };
  Point pill_of(testing::XProbe& probe, unsigned long bar) {
    const auto frame = probe.geometry(bar);
    const auto band = testing::canonical_region(probe.input_shape(bar));
    EXPECT_TRUE(frame && band.size() == 1u) << "no single hit band on the bar";
    if (!frame || band.size() != 1u) return {};
    return {frame->x + band[0].x + band[0].width / 2, frame->y + band[0].y + band[0].height / 2};
  }

  // A right-click on the pill opens the bar's menu over the display, with the focus.
  void open_menu(testing::XProbe& probe, const Windows& windows, Point pill) {
    probe.click(pill.x, pill.y, testing::XProbe::Button::Right);
    ASSERT_TRUE(eventually([&] { return probe.viewable(windows.overlay); }, 10s))
        << "the overlay was not shown";
    ASSERT_TRUE(testing::AppPage(client_, "overlay").until(menu_shows("root"), 10s))
        << testing::AppPage(client_, "overlay").value(kMenuState).value_or("no page").dump();
    ASSERT_TRUE(eventually([&] { return probe.toplevel_of(probe.input_focus()) == windows.overlay; }, 5s))
        << "focus " << probe.input_focus();
  }

  testing::AxDesktop desktop_;
  fs::path base_;
  test::PulseServer sound_;
  testing::HostedBackend hosted_;
  fakes::RealtimeWorker worker_;
  fakes::ObjectStorage storage_;
  std::vector<std::string> env_;
  e2e::Child app_;
  testing::ControlClient client_;
  std::thread drain_;
  std::atomic<bool> draining_{false};
  std::mutex output_mutex_;
  std::string output_;
  std::optional<e2e::XTestKeys> keys_;
  testing::TargetApp editor_;
  std::unique_ptr<platform::workspace::X11Workspace> workspace_;
  std::unique_ptr<platform::accessibility::AccessibilityThread> ax_thread_;
  std::unique_ptr<platform::accessibility::AtspiAccessibility> ax_api_;
};

TEST_F(ClipsEndToEnd, a_clip_in_the_take_folder_plays_through_the_asset_scheme_to_its_end_and_is_heard) {
  // A clip recorded on this computer: a second and a half of a 1 kHz tone, kept in the take
  // folder; and an older one whose audio is gone.
  fs::create_directories(take_folder());
  fs::permissions(take_folder(), fs::perms::owner_all);
  const fs::path pcm = base_ / "tone.pcm";
  test::write_pcm(pcm, test::tone(1000.0, 16000, 24000));
  const fs::path audio = take_folder() / "take-local.opus";
  ASSERT_TRUE(meeting_audio::write_ogg_opus_from_pcm_file(pcm, 16000, audio).has_value());
  const auto now = now_ms();
  ASSERT_TRUE(hosted_.insert("clips", {{"_id", "t_older"},
                                       {"userId", "u_ada"},
                                       {"workspaceId", "w_ada"},
                                       {"status", "SUCCESS"},
                                       {"transcript", "An older clip."},
                                       {"createdAt", now - 60'000}}));
  ASSERT_TRUE(hosted_.insert("clips", {{"_id", "t_local"},
                                       {"userId", "u_ada"},
                                       {"workspaceId", "w_ada"},
                                       {"status", "SUCCESS"},
                                       {"transcript", "A clip kept on this computer."},
                                       {"micBlobUrl", audio.string()},
                                       {"language", "en"},
                                       {"duration", 1500},
                                       {"createdAt", now}}));
  ASSERT_NO_FATAL_FAILURE(start_signed_in());

  testing::AppPage page(client_);
  const json listed = json::array({json::array({"t_local", "A clip kept on this computer."}),
                                   json::array({"t_older", "An older clip."})});
  ASSERT_TRUE(page.until(std::string(kClipRows) + ".length === 2", 30s))
      << page.value(kClipRows).value_or("no page").dump();
  EXPECT_EQ(page.value(kClipRows), listed);

  // The speakers' monitor is recorded while the clip plays.
  const fs::path speakers = base_ / "speakers.raw";
  e2e::Child recorder;
  ASSERT_TRUE(recorder.start(
      {"parec", "--device=zspk.monitor", "--raw", "--format=s16le", "--rate=" + std::to_string(kSpeakerRate),
       "--channels=1", "--latency-msec=20", speakers.string()},
      sound_.env(), false));
  // The null sink's monitor streams silence while nothing plays: bytes mean the recording runs.
  ASSERT_TRUE(eventually(
      [&] {
        std::error_code ec;
        return fs::file_size(speakers, ec) > 0 && !ec;
      },
      10s));
  ASSERT_EQ(page.value(kWatchMedia), json(true));
  ASSERT_TRUE(page.until(testing::click("tr[data-clip='t_local'] button", "Play")));
  ASSERT_TRUE(page.until("window.zarnMediaEvents.some((e) => e.type === 'ended' || e.type === 'error')", 30s))
      << page.value("window.zarnMediaEvents").value_or("no page").dump();
  std::this_thread::sleep_for(300ms);
  recorder.stop();

  // The decoded copy in the take folder's playback folder, read through the asset scheme and
  // played from its bytes to its end.
  std::vector<fs::path> copies;
  for (const auto& e : fs::directory_iterator(take_folder() / "playback")) copies.push_back(e.path());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(copies[0].filename().string().starts_with("take-local-")) << copies[0];
  EXPECT_EQ(copies[0].extension(), ".wav");
  const json events = *page.value("window.zarnMediaEvents");
  ASSERT_EQ(events.size(), 2u) << events.dump();
  EXPECT_EQ(events[0]["type"], "playing");
  EXPECT_EQ(events[1]["type"], "ended");
  EXPECT_EQ(page.value("window.zarnAssetsRead"), json::array({"asset://localhost" + copies[0].string()}));
  EXPECT_TRUE(events[1]["src"].get<std::string>().starts_with("blob:")) << events.dump();
  EXPECT_NEAR(events[1]["duration"].get<double>(), 1.5, 0.05);
  // The list no longer marks the clip as loaded.
  EXPECT_TRUE(page.until(
      R"(document.querySelector("tr[data-clip='t_local'] button.play").getAttribute("aria-label") === "Play")",
      5s));

  const Heard heard = listen_to(test::read_bytes(speakers));
  // Most of the clip's second and a half, and not more than once.
  EXPECT_GT(heard.loud_seconds, 1.0) << "peak " << heard.peak;
  EXPECT_LT(heard.loud_seconds, 1.6);
  EXPECT_NEAR(heard.hz, 1000.0, 20.0);
}

TEST_F(ClipsEndToEnd, a_take_of_the_shortcut_is_typed_into_the_focused_entry_and_saved_with_its_file) {
  ASSERT_NO_FATAL_FAILURE(start_signed_in());
  ASSERT_NO_FATAL_FAILURE(await_takes());
  // Another application's entry has the focus, as where the user dictates.
  ASSERT_EQ(
      testing::start_in_front([&] { return editor_.start("zarn_target", "Target window"); }, "Target window"),
      std::nullopt);
  ASSERT_EQ(editor_.command("set entry Notes:"), "ok");
  ASSERT_EQ(editor_.command("focus entry"), "ok");
  ASSERT_EQ(editor_.command("select entry 6 6"), "ok");
  testing::AppPage page(client_), bar(client_, "main");

  // One press starts the take (the bar shows it), the virtual microphone speaks, the next stops it.
  chord();
  ASSERT_TRUE(bar.until(bar_shows_a_take(), 30s)) << bar.value(kBarState).value_or("no page").dump();
  std::this_thread::sleep_for(1s);
  chord();
  EXPECT_TRUE(bar.until(
      bar_is("Start recording") + R"( && document.querySelector(".floating-bar").dataset.mode === "normal")",
      30s))
      << bar.value(kBarState).value_or("no page").dump();

  // The worker's transcript is typed where the focus is and listed as the clip's text.
  ASSERT_TRUE(page.until(std::string(kClipRows) + ".length === 1", 60s)) << "no clip was listed";
  ASSERT_EQ(worker_.sessions().size(), 1u);
  const auto session = worker_.sessions()[0];
  const std::string heard = fakes::RealtimeWorker::heard_text(session.frames, session.samples.size());
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(focused_text_settling_on("Notes:" + heard), "Notes:" + heard);
  EXPECT_EQ(page.value(kClipRows), json::array({json::array({"t_1", heard})}));
  // With the token the page minted for the personal workspace.
  ASSERT_FALSE(worker_.authorizations().empty());
  EXPECT_TRUE(worker_.authorizations().back().value_or("").starts_with("Bearer wt_"));

  // The hosted backend holds the one clip; the object it names is the take's file, which stays in
  // the take folder, uploaded once through the back end's signed address.
  std::vector<fs::path> takes;
  for (const auto& e : fs::directory_iterator(take_folder()))
    if (e.is_regular_file()) takes.push_back(e.path());
  ASSERT_EQ(takes.size(), 1u);
  const auto clips = hosted_.rows("clips");
  ASSERT_TRUE(clips && clips->size() == 1) << (clips ? clips->dump() : "no rows");
  const json& clip = (*clips)[0];
  EXPECT_EQ(clip["workspaceId"], "w_ada");
  EXPECT_EQ(clip["transcript"], heard);
  const std::string object_url = storage_.url("aud_1.opus");
  ASSERT_EQ(clip["micBlobUrl"], object_url) << clip.dump();
  const auto object = storage_.object("aud_1.opus");
  ASSERT_TRUE(object);
  EXPECT_EQ(*object, testing::read_file(takes[0]));
  EXPECT_EQ(storage_.puts().size(), 1u);
  // A whole Ogg Opus stream, as an Opus tool reads it.
  const fs::path copy = base_ / "object.opus";
  testing::write_file(copy, *object);
  e2e::Child opusinfo;
  ASSERT_TRUE(opusinfo.start({"opusinfo", copy.string()}, {}, false));
  std::string report;
  while (auto line = opusinfo.read_line(10s)) report += *line + "\n";
  EXPECT_EQ(opusinfo.wait(10s), 0) << report;
}

TEST_F(ClipsEndToEnd, a_click_on_the_pill_takes_and_a_right_click_opens_the_menu_over_the_display) {
  ASSERT_NO_FATAL_FAILURE(start_signed_in());
  ASSERT_NO_FATAL_FAILURE(await_takes());
  testing::AppPage page(client_), bar(client_, "main"), overlay(client_, "overlay");
  auto probe = testing::XProbe::open(desktop_.display());
  ASSERT_TRUE(probe);
  const Windows windows = shown_windows(*probe);
  ASSERT_NE(windows.bar, 0u);
  ASSERT_NE(windows.overlay, 0u);

  const Point pill = pill_of(*probe, windows.bar);
  ASSERT_NE(pill.x, 0);
  const int pill_x = pill.x, pill_y = pill.y;
  probe->click(pill_x, pill_y);
  ASSERT_TRUE(bar.until(bar_shows_a_take(), 30s)) << bar.value(kBarState).value_or("no page").dump();
  std::this_thread::sleep_for(1s);
  probe->click(pill_x, pill_y);
  EXPECT_TRUE(bar.until(bar_is("Start recording"), 30s)) << bar.value(kBarState).value_or("no page").dump();
  ASSERT_TRUE(page.until(std::string(kClipRows) + ".length === 1", 60s)) << "no clip was listed";
  ASSERT_EQ(worker_.sessions().size(), 1u);
  const auto session = worker_.sessions()[0];
  EXPECT_EQ(page.value(kClipRows),
            json::array({json::array(
                {"t_1", fakes::RealtimeWorker::heard_text(session.frames, session.samples.size())})}));

  // A right-click on the bar opens its menu in the overlay over the whole display, with the
  // focus; the microphone view shows the sound server's microphone selected; Escape pressed on the
  // keyboard there leads back to the main view, and the overlay stays on the screen with the menu
  // and the focus in it; a click on the backdrop closes the menu, takes the overlay off the screen
  // and gives the focus back.
  const unsigned long focus_before = probe->input_focus();
  probe->click(pill_x, pill_y, testing::XProbe::Button::Right);
  EXPECT_TRUE(eventually([&] { return probe->viewable(windows.overlay); }, 10s))
      << "the overlay was not shown";
  EXPECT_TRUE(
      eventually([&] { return probe->geometry(windows.overlay) == testing::XRect{0, 0, 1280, 800}; }, 5s));
  EXPECT_TRUE(eventually([&] { return probe->toplevel_of(probe->input_focus()) == windows.overlay; }, 5s))
      << "focus " << probe->input_focus();
  ASSERT_TRUE(overlay.until(open_menu_view("Microphone"), 10s));
  EXPECT_TRUE(overlay.until(
      R"([...document.querySelectorAll(".overlay-choice")].some((b) => b.getAttribute("aria-label") === "Zarn Virtual Mic (Default), selected"))",
      10s))
      << overlay.value(R"([...document.querySelectorAll(".overlay-row")].map((b) => b.textContent))")
             .value_or("no page")
             .dump();
  ASSERT_TRUE(overlay.until(menu_shows("microphone"), 10s))
      << overlay.value(kMenuState).value_or("no page").dump();
  keys_->key(kEscape, true);
  keys_->key(kEscape, false);
  EXPECT_TRUE(overlay.until(menu_shows("root"), 10s)) << overlay.value(kMenuState).value_or("no page").dump();
  EXPECT_TRUE(holds_for(
      [&] {
        return probe->viewable(windows.overlay) && overlay.value(menu_shows("root")) == json(true) &&
               probe->toplevel_of(probe->input_focus()) == windows.overlay;
      },
      1500ms))
      << "the menu went: " << overlay.value(kMenuState).value_or("no page").dump() << ", overlay viewable "
      << probe->viewable(windows.overlay) << ", focus " << probe->input_focus();
  // The display's bottom left corner is the backdrop's, far from the menu by the bar.
  ASSERT_EQ(overlay.value(R"(document.elementFromPoint(20, 780)?.className)"), json("overlay-layer"));
  probe->click(20, 780);
  EXPECT_TRUE(eventually([&] { return !probe->viewable(windows.overlay); }, 10s)) << "the overlay stayed up";
  EXPECT_TRUE(overlay.until(R"(document.querySelector(".overlay-layer")?.dataset.open === "false")", 10s));
  EXPECT_TRUE(eventually([&] { return probe->input_focus() == focus_before; }, 5s)) << probe->input_focus();

  // Opened again and again, the menu closes with Escape at its main view from a focused row as
  // from anywhere else in it, and the pages live on through every round.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_NO_FATAL_FAILURE(open_menu(*probe, windows, pill));
    if (round % 2 == 0)
      ASSERT_TRUE(overlay.until(
          R"((() => { const row = document.querySelector(".overlay-sub"); row?.focus(); return !!row && document.activeElement === row; })())"));
    keys_->key(kEscape, true);
    keys_->key(kEscape, false);
    EXPECT_TRUE(eventually([&] { return !probe->viewable(windows.overlay); }, 10s))
        << "the overlay stayed up";
    EXPECT_TRUE(overlay.until(R"(document.querySelector(".overlay-layer")?.dataset.open === "false")", 10s));
    EXPECT_TRUE(eventually([&] { return probe->input_focus() == focus_before; }, 5s)) << probe->input_focus();
    ASSERT_TRUE(bar.until(bar_is("Start recording"), 10s)) << bar.value(kBarState).value_or("no page").dump();
  }
}

TEST_F(ClipsEndToEnd, when_the_web_process_dies_under_the_open_menu_the_overlay_goes_and_every_page_returns) {
  ASSERT_NO_FATAL_FAILURE(start_signed_in());
  ASSERT_NO_FATAL_FAILURE(await_takes());
  testing::AppPage page(client_), bar(client_, "main"), overlay(client_, "overlay"), caret(client_, "caret");
  auto probe = testing::XProbe::open(desktop_.display());
  ASSERT_TRUE(probe);
  const Windows windows = shown_windows(*probe);
  ASSERT_NE(windows.overlay, 0u);
  const Point pill = pill_of(*probe, windows.bar);
  ASSERT_NE(pill.x, 0);
  // The application window away from its home, and the menu over the whole display.
  ASSERT_EQ(
      page.value(
          R"(history.pushState(null, "", "/w_ada/logs"); dispatchEvent(new PopStateEvent("popstate")); true)"),
      json(true));
  ASSERT_TRUE(page.until(kLogsShown, 30s)) << page.value("location.pathname").value_or("no page").dump();
  for (auto* p : {&page, &bar, &overlay, &caret}) ASSERT_EQ(p->value("window.zarnBefore = true"), json(true));
  ASSERT_NO_FATAL_FAILURE(open_menu(*probe, windows, pill));

  // The four windows' pages share the one web process.
  const auto ended = client_.request({{"terminate_web_process", "overlay"}}, 30s);
  ASSERT_TRUE(ended);
  ASSERT_EQ((*ended)["ok"], true) << ended->dump();
  EXPECT_TRUE(eventually([&] { return !probe->viewable(windows.overlay); }, 10s))
      << "the dead overlay stayed up";
  // Every page is a new document of its own address, and answers again.
  for (auto* p : {&page, &bar, &overlay, &caret})
    EXPECT_TRUE(p->until("window.zarnBefore === undefined && document.readyState === \"complete\"", 30s));
  EXPECT_TRUE(page.until(kLogsShown, 30s)) << page.value("location.pathname").value_or("no page").dump();
  EXPECT_TRUE(bar.until(bar_is("Start recording"), 30s)) << bar.value(kBarState).value_or("no page").dump();
  EXPECT_TRUE(probe->viewable(windows.bar));
  // The overlay's new page draws its closed menu once its stores are read.
  EXPECT_TRUE(overlay.until(R"(document.querySelector(".overlay-layer")?.dataset.open === "false")", 30s));
  EXPECT_FALSE(probe->viewable(windows.overlay));

  // The bar's menu opens from the new pages and closes again.
  ASSERT_NO_FATAL_FAILURE(open_menu(*probe, windows, pill));
  keys_->key(kEscape, true);
  keys_->key(kEscape, false);
  EXPECT_TRUE(eventually([&] { return !probe->viewable(windows.overlay); }, 10s))
      << "the overlay stayed up; its menu: " << overlay.value(kMenuState).value_or("no page").dump();
}

}  // namespace
}  // namespace zarn
