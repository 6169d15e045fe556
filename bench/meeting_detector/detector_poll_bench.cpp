// The cost of one detector poll on this machine's real process table, read as ratios against a
// baseline measured in the same run (one read of this process's own /proc status).
//
// "no_window_scan": nothing justifies a window scan (no call application, nobody recording).
// "windows_200": a pending meeting makes the poll scan 200 windows; on $DISPLAY (the benchmark
// makes the windows itself) when one is set, else on the simulated list. The record streams are
// the sound server's ($PULSE_SERVER) when one is set, else simulated.
// "idle_60s": a minute of an idle tray (thirty polls, back to back) on the same desktop, read at
// every poll as the detector once did and read on the desktop's changes; the counters give each
// form's share of one core over the minute and their ratio. The thread's own CPU time is counted:
// the sound and window servers' share of a listing is not in it, so the ratio is if anything low.

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "meeting_detector/signals.hpp"
#include "platform/workspace/x11_window_list.hpp"

namespace {

using namespace zarn;

std::unique_ptr<audio::RecordStreams> record_streams() {
  if (const char* server = std::getenv("PULSE_SERVER"))
    return std::make_unique<audio::PulseRecordStreams>(std::string(server));
  auto simulated = std::make_unique<audio::SimulatedRecordStreams>();
  simulated->set({{.index = 1, .pid = 1, .process_binary = "arecord"}});
  return simulated;
}

meeting_detector::DetectorLayers layers(std::unique_ptr<platform::workspace::WindowList> windows) {
  const auto own = static_cast<std::int32_t>(::getpid());
  return {std::make_unique<platform::workspace::ProcProcessTable>(own),
          record_streams(),
          std::move(windows),
          nullptr,
          nullptr,
          own};
}

// 200 windows of a browser with ordinary titles, kept while the benchmark runs.
std::unique_ptr<platform::workspace::WindowList> two_hundred_windows() {
  const char* display = std::getenv("DISPLAY");
  if (display && *display) {
    static xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (c && !xcb_connection_has_error(c)) {
      xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
      const char cls[] = "chrome\0Google-chrome";
      for (int i = 0; i < 200; ++i) {
        xcb_window_t w = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof cls,
                            cls);
        const std::string title = "Inbox (" + std::to_string(i) + ") - Mail";
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(title.size()), title.data());
        xcb_map_window(c, w);
      }
      free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
      return std::make_unique<platform::workspace::X11WindowList>();
    }
  }
  auto simulated = std::make_unique<platform::workspace::SimulatedWindowList>();
  std::vector<platform::workspace::WindowInfo> windows;
  for (int i = 0; i < 200; ++i)
    windows.push_back({.id = static_cast<std::uint32_t>(i),
                       .instance = "chrome",
                       .window_class = "Google-chrome",
                       .title = "Inbox (" + std::to_string(i) + ") - Mail"});
  simulated->set(std::move(windows));
  return simulated;
}

void baseline_own_status(benchmark::State& state) {
  for (auto _ : state) {
    std::ifstream f("/proc/self/status");
    std::string s((std::istreambuf_iterator<char>(f)), {});
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(baseline_own_status)->Unit(benchmark::kMicrosecond);

void poll_no_window_scan(benchmark::State& state) {
  meeting_detector::SignalGatherer gatherer(layers(nullptr));
  for (auto _ : state) benchmark::DoNotOptimize(gatherer.gather(/*detector_idle=*/true, false));
}
BENCHMARK(poll_no_window_scan)->Unit(benchmark::kMillisecond);

void poll_windows_200(benchmark::State& state) {
  meeting_detector::SignalGatherer gatherer(layers(two_hundred_windows()));
  for (auto _ : state) benchmark::DoNotOptimize(gatherer.gather(/*detector_idle=*/false, false));
}
BENCHMARK(poll_windows_200)->Unit(benchmark::kMillisecond);

double thread_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::unique_ptr<platform::workspace::WindowList> desktop_windows() {
  const char* display = std::getenv("DISPLAY");
  if (display && *display) return std::make_unique<platform::workspace::X11WindowList>();
  return std::make_unique<platform::workspace::SimulatedWindowList>();
}

void idle_60s(benchmark::State& state) {
  constexpr int kPollsPerMinute = 30;
  meeting_detector::SignalGatherer polling(layers(desktop_windows()), /*full_read_every=*/1);
  meeting_detector::SignalGatherer events(layers(desktop_windows()));
  double polling_s = 0, events_s = 0;
  for (auto _ : state) {
    double t = thread_cpu_seconds();
    for (int i = 0; i < kPollsPerMinute; ++i) benchmark::DoNotOptimize(polling.gather(true, false));
    polling_s += thread_cpu_seconds() - t;
    t = thread_cpu_seconds();
    for (int i = 0; i < kPollsPerMinute; ++i) benchmark::DoNotOptimize(events.gather(true, false));
    events_s += thread_cpu_seconds() - t;
  }
  const auto minutes = static_cast<double>(state.iterations());
  state.counters["polling_core_pct"] = polling_s / minutes / 60 * 100;
  state.counters["events_core_pct"] = events_s / minutes / 60 * 100;
  state.counters["polling_over_events"] = events_s > 0 ? polling_s / events_s : 0;
}
BENCHMARK(idle_60s)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
