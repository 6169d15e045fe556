// The text on screen of a 1280 × 800 window on a private desktop: the picture from the X server
// and its recognition, as a take's capture runs them, after a warm-up.
//
// Baseline, in the same run and on the same picture: the packaged `tesseract` program reading it
// from a PNG file (which loads its language each time, as a capture that kept no engine would).
// The ratio below 1 says the capture with its one kept engine is the faster. The recogniser's
// resident cost is the growth of this process's resident memory over its first use.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/screen_capture/x11_screen_capture.hpp"
#include "platform/vision/tesseract_recognizer.hpp"
#include "screen_ocr/screen_ocr.hpp"
#include "support/ax_stack.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using zarn::testing::AxStack;
using zarn::testing::TargetApp;

constexpr int kWarmUp = 3;
constexpr int kRounds = 10;

double p95_ms(std::vector<Clock::duration> samples) {
  std::sort(samples.begin(), samples.end());
  const auto at = std::min(samples.size() - 1, (samples.size() * 95 + 99) / 100 - 1);
  return std::chrono::duration<double, std::milli>(samples[at]).count();
}

double resident_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// The program's standard output.
std::string run_program(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// The picture as a binary PPM, turned into the PNG the baseline reads.
bool write_png(const zarn::platform::screen_capture::RgbImage& image, const std::string& png) {
  const std::string ppm = png + ".ppm";
  {
    std::ofstream out(ppm, std::ios::binary);
    out << "P6\n" << image.width << " " << image.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(image.rgb.data()),
              static_cast<std::streamsize>(image.rgb.size()));
  }
  run_program("convert " + ppm + " " + png);
  std::ifstream written(png, std::ios::binary | std::ios::ate);
  return written.good() && written.tellg() > 0;
}

void BM_ScreenTextOfAWindow(benchmark::State& state) {
  auto& stack = AxStack::get();
  if (!stack.ok()) {
    state.SkipWithError(("private desktop: " + stack.error()).c_str());
    return;
  }
  TargetApp app;
  if (auto failed = app.start_program({ZARN_SCREEN_TEXT_APP, "--layout", "reading"})) {
    state.SkipWithError(failed->c_str());
    return;
  }
  auto capture = zarn::platform::screen_capture::X11ScreenCapture::open(::getpid());
  if (!capture) {
    state.SkipWithError(capture.error().c_str());
    return;
  }
  const double before_engine_mb = resident_mb();
  zarn::platform::vision::TesseractRecognizer recognizer;
  // Patient: the figure is the time taken, not whether it fits the take's budget.
  zarn::screen_ocr::ScreenTextCapture screen(stack.workspace(), **capture, recognizer, ::getpid(),
                                             std::chrono::seconds(30));
  for (auto _ : state) {
    for (int i = 0; i < kWarmUp; ++i) (void)screen.capture_frontmost_window_text();
    const double engine_mb = resident_mb() - before_engine_mb;
    std::vector<Clock::duration> ours;
    for (int i = 0; i < kRounds; ++i) {
      const auto start = Clock::now();
      auto text = screen.capture_frontmost_window_text();
      ours.push_back(Clock::now() - start);
      if (!text) {
        state.SkipWithError("no text was read from the window");
        return;
      }
    }
    auto windows = (*capture)->shareable_windows();
    auto window = windows ? zarn::screen_ocr::choose_window(*windows, app.pid()) : std::nullopt;
    auto image = window ? (*capture)->capture_window_image(*window, window->frame.width, window->frame.height)
                        : std::nullopt;
    const std::string png = stack.desktop().base().string() + "/window.png";
    if (!image || !write_png(*image, png)) {
      state.SkipWithError("the window could not be saved as a PNG");
      return;
    }
    std::vector<Clock::duration> program;
    for (int i = 0; i < kRounds; ++i) {
      const auto start = Clock::now();
      // On one thread, as the recogniser runs it: the comparison is of a kept engine against one
      // loaded per picture, not of OpenMP's helper threads on a busy machine.
      auto out = run_program("OMP_THREAD_LIMIT=1 tesseract " + png + " stdout 2>/dev/null");
      program.push_back(Clock::now() - start);
      if (out.find("Marketing") == std::string::npos) {
        state.SkipWithError(("the tesseract program read only: " + out).c_str());
        return;
      }
    }
    state.counters["capture_p95_ms"] = p95_ms(ours);
    state.counters["tesseract_program_p95_ms"] = p95_ms(program);
    state.counters["capture_to_program_ratio"] = p95_ms(ours) / p95_ms(program);
    state.counters["recogniser_resident_mb"] = engine_mb;
    state.counters["window_width"] = window->frame.width;
    state.counters["window_height"] = window->frame.height;
  }
  app.stop();
}

BENCHMARK(BM_ScreenTextOfAWindow)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
