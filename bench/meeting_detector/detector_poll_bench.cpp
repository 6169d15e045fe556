// The cost of one detector poll on this machine's real process table, read as ratios against a
// baseline measured in the same run (one read of this process's own /proc status).
//
// "no_window_scan": nothing justifies a window scan (no call application, nobody recording).
// "windows_200": a pending meeting makes the poll scan 200 windows; on $DISPLAY (the benchmark
// makes the windows itself) when one is set, else on the simulated list. The record streams are
// the sound server's ($PULSE_SERVER) when one is set, else simulated.

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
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

}  // namespace

BENCHMARK_MAIN();
