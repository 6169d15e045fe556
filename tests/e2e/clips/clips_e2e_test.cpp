// The clip history and the dictation keys in the real shell, signed in against the fake hosted
// backend through the web views' test proxy, with a private sound server. The personal home lists
// the clips the hosted backend holds; one whose audio lies in the take folder plays through
// `prepare_audio_for_playback` and the asset scheme to its end, and its tone reaches the speakers.
// A take started and stopped with the global shortcut shows on the floating bar's page, its audio
// goes to the object store through the back end's signed upload and its clip into the home's list,
// and a right-click on the bar opens the bar's menu in the overlay, which Escape closes again.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/shortcut/xtest_keys.hpp"
#include "fakes/object_storage.hpp"
#include "fakes/realtime_worker.hpp"
#include "meeting_audio/meeting_audio.hpp"
#include "support/app_page.hpp"
#include "support/control_client.hpp"
#include "support/desktop.hpp"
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

// A stretch of the speakers' monitor: how long the loud part lasted and its frequency, counted by
// the zero crossings inside it.
struct Heard {
  double loud_seconds = 0;
  double hz = 0;
  int peak = 0;
};

Heard listen_to(const std::vector<std::uint8_t>& raw) {
  std::vector<int> samples;
  for (std::size_t i = 0; i + 1 < raw.size(); i += 2)
    samples.push_back(static_cast<std::int16_t>(raw[i] | (raw[i + 1] << 8)));
  Heard heard;
  std::optional<std::size_t> first, last;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    heard.peak = std::max(heard.peak, std::abs(samples[i]));
    if (std::abs(samples[i]) < 6000) continue;
    if (!first) first = i;
    last = i;
  }
  if (!first || *last == *first) return heard;
  int crossings = 0;
  for (std::size_t i = *first + 1; i <= *last; ++i)
    if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
  heard.loud_seconds = static_cast<double>(*last - *first) / kSpeakerRate;
  heard.hz = crossings / 2.0 / heard.loud_seconds;
  return heard;
}

class ClipsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::path(::testing::TempDir()) / ("zarn-e2e-clips-" + std::to_string(::getpid()));
    const auto failed = desktop_.start(base_);
    ASSERT_FALSE(failed) << *failed;
    // The keys this test presses go to the private display.
    ::setenv("DISPLAY", desktop_.display().c_str(), 1);
    ASSERT_TRUE(sound_.ready()) << sound_.failure();
    const auto hosted = hosted_.start();
    ASSERT_FALSE(hosted) << *hosted;
    ASSERT_TRUE(hosted_.send_uploads_to(storage_.server().url("/bucket")));

    env_ = desktop_.env();
    env_.push_back("ZARN_TEST_CONTROL_SOCKET=" + (base_ / "run" / "control.sock").string());
    env_.push_back("ZARN_TEST_BUILTIN_TRANSCRIPTION_API_URL=" + worker_.service_url());
    env_.push_back("PULSE_SERVER=" + sound_.address());
    for (auto& v : hosted_.env()) env_.push_back(std::move(v));
  }

  void TearDown() override {
    stop_app();
    if (HasFailure())
      std::cerr << output_ << "\n" << testing::read_file(base_ / "state" / "ai.zarn.desktop" / "zarn.log");
    hosted_.stop();
    desktop_.stop();
    std::error_code ec;
    fs::remove_all(base_, ec);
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

  fs::path base_;
  e2e::PrivateDesktop desktop_;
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
      R"(document.querySelector("tr[data-clip='t_local'] button.play").textContent === "Play")", 5s));

  const Heard heard = listen_to(test::read_bytes(speakers));
  EXPECT_GT(heard.loud_seconds, 1.3) << "peak " << heard.peak;
  EXPECT_LT(heard.loud_seconds, 1.6);
  EXPECT_NEAR(heard.hz, 1000.0, 20.0);
}

TEST_F(ClipsEndToEnd, a_take_of_the_shortcut_shows_on_the_bar_is_saved_as_a_clip_and_the_bar_opens_its_menu) {
  ASSERT_NO_FATAL_FAILURE(start_signed_in());
  testing::AppPage page(client_), bar(client_, "main"), overlay(client_, "overlay");
  // The page started the keyboard monitor; start-up's block lifts once the devices are restored.
  json health;
  ASSERT_TRUE(eventually(
      [&] {
        health = client_.call("get_keyboard_monitor_health").value_or(json::object())["value"];
        return health.value("tapEnabled", false) && !health.value("recordingBlocked", true);
      },
      60s))
      << health.dump();
  // The main window's router listens once its published state says signed in.
  ASSERT_TRUE(page.until("window.__zarnRecordingState?.isAuthenticated === true"));
  ASSERT_TRUE(bar.until(bar_is("Start recording"), 30s));

  e2e::XTestKeys keys;
  ASSERT_TRUE(keys.ok());
  const auto chord = [&] {
    keys.key(kControlL, true);
    keys.key(kAltL, true);
    keys.key(kAltL, false);
    keys.key(kControlL, false);
  };
  chord();
  ASSERT_TRUE(bar.until(
      bar_is("Stop recording") + R"( && document.querySelector(".floating-bar").dataset.active === "true")",
      30s))
      << bar.value(R"(document.querySelector(".floating-bar")?.getAttribute("aria-label"))")
             .value_or("no page")
             .dump();
  std::this_thread::sleep_for(1s);
  chord();

  // The worker's transcript comes back as the text of the clip the home's list shows.
  EXPECT_TRUE(bar.until(bar_is("Start recording"), 30s));
  ASSERT_TRUE(page.until(std::string(kClipRows) + ".length === 1", 60s)) << "no clip was listed";
  ASSERT_EQ(worker_.sessions().size(), 1u);
  const auto session = worker_.sessions()[0];
  const std::string heard = fakes::RealtimeWorker::heard_text(session.frames, session.samples.size());
  EXPECT_EQ(page.value(kClipRows), json::array({json::array({"t_1", heard})}));
  // With the token the page minted for the personal workspace.
  ASSERT_FALSE(worker_.authorizations().empty());
  EXPECT_TRUE(worker_.authorizations().back().value_or("").starts_with("Bearer wt_"));

  // The back end's signed upload carried the take's file, which stays in the take folder.
  std::vector<fs::path> takes;
  for (const auto& e : fs::directory_iterator(take_folder()))
    if (e.is_regular_file()) takes.push_back(e.path());
  ASSERT_EQ(takes.size(), 1u);
  const auto puts = storage_.puts();
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].target, "/bucket/put/aud_1");
  EXPECT_EQ(puts[0].body, testing::read_file(takes[0]));
  EXPECT_TRUE(puts[0].body.starts_with("OggS"));
  const auto calls = hosted_.received();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "transcriptions:createSuccessfulQuick"), calls.end());

  // A right-click on the bar opens its menu in the overlay, with the focus; the microphone view
  // shows the sound server's microphone selected; Escape goes back to the root, then closes.
  auto probe = testing::XProbe::open(desktop_.display());
  ASSERT_TRUE(probe);
  std::optional<unsigned long> bar_window, overlay_window;
  ASSERT_TRUE(eventually([&] {
    bar_window = probe->find_window("Zarn");
    overlay_window = probe->find_window("Zarn Overlay");
    return bar_window && overlay_window && probe->override_redirect(*bar_window) &&
           probe->viewable(*bar_window);
  }));
  const auto frame = probe->geometry(*bar_window);
  ASSERT_TRUE(frame);
  probe->click(frame->x + frame->width / 2, frame->y + frame->height / 2, testing::XProbe::Button::Right);
  EXPECT_TRUE(eventually([&] { return probe->viewable(*overlay_window); }, 10s))
      << "the overlay was not shown";
  ASSERT_TRUE(overlay.until(R"((() => {
    const row = [...document.querySelectorAll(".overlay-sub")].find((b) => b.firstChild?.textContent === "Microphone");
    row?.click();
    return !!row;
  })())",
                            10s));
  EXPECT_TRUE(overlay.until(
      R"([...document.querySelectorAll(".overlay-choice")].some((b) => b.getAttribute("aria-label") === "Zarn Virtual Mic (Default), selected"))",
      10s))
      << overlay.value(R"([...document.querySelectorAll(".overlay-row")].map((b) => b.textContent))")
             .value_or("no page")
             .dump();
  keys.key(kEscape, true);
  keys.key(kEscape, false);
  EXPECT_TRUE(overlay.until(R"(document.querySelector(".overlay-panel")?.dataset.view === "root")", 10s))
      << "focus " << probe->input_focus() << " in " << probe->toplevel_of(probe->input_focus())
      << ", overlay " << *overlay_window << ", page focus "
      << overlay.value("[document.hasFocus(), document.activeElement?.className]").value_or("none").dump();
  keys.key(kEscape, true);
  keys.key(kEscape, false);
  EXPECT_TRUE(eventually([&] { return !probe->viewable(*overlay_window); }, 10s)) << "the overlay stayed up";
  EXPECT_TRUE(overlay.until(R"(document.querySelector(".overlay-layer")?.dataset.open === "false")", 10s));
}

}  // namespace
}  // namespace zarn
