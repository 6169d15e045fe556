// Paste to verdict on a real desktop: the private X server, window manager and accessibility
// bus, a GTK application with a focused entry, our clipboard through GTK, XTEST keys and the
// confirmation reading the field back over the bus. Each round pastes once the whole way, timed
// from where the delivery starts: the clipboard snapshot, the paste window and the pre-paste
// read, the clipboard write and its wait, Command+V and the post-paste probe until the verdict.
//
// Floor: the fixed waits of that road, which no implementation of it can skip: the keystroke's
// 5 ms before key-down and 15 ms key hold, and the 150 ms before the first post-paste probe
// (170 ms). "over_floor_p50_ms" is what the delivery adds to them: the clipboard, the bus reads
// and the desktop's own work.
//
// For reading beside it, measured in the same run on the same desktop: the same keystroke with
// the text already on the clipboard, timed until a plain poll of the field over the bus sees the
// text land ("landing").

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "accessibility/main_thread.hpp"
#include "clipboard/paste_flow.hpp"
#include "support/paste_desk.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zarn::testing::AxStack;
using zarn::testing::TargetApp;

constexpr int kRounds = 30;
// The keystroke's two sleeps and the wait before the first post-paste probe.
constexpr double kFixedWaitsMs = 5 + 15 + 150;
const std::string kText = "héllo 🎤";

double percentile_ms(std::vector<Clock::duration> samples, double p) {
  std::sort(samples.begin(), samples.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1) + 0.5);
  return std::chrono::duration<double, std::milli>(samples[i]).count();
}

struct Desk : zarn::testing::PasteDesk {
  Desk() : PasteDesk(AxStack::get()) {}
  TargetApp app;

  bool reset_field() {
    return app.command("set entry one two three") == "ok" && app.command("focus entry") == "ok" &&
           app.command("select entry 4 7") == "ok";
  }
  // Until the bus shows the text in the focused field; false after two seconds.
  bool landed(const std::string& expected) {
    const auto deadline = Clock::now() + 2s;
    while (Clock::now() < deadline) {
      auto value = text.get_focused_text();
      if (value && *value == expected) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
};

void BM_PasteToVerdict(benchmark::State& state) {
  auto& stack = AxStack::get();
  if (!stack.ok()) {
    state.SkipWithError(("private desktop: " + stack.error()).c_str());
    return;
  }
  Desk desk;
  if (auto failed = desk.app.start("zarn_target", "Target window")) {
    state.SkipWithError(failed->c_str());
    return;
  }
  const std::string expected = "one " + kText + " three";
  std::vector<Clock::duration> verdicts, after_keystroke, landings;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      // Baseline: the text is on the clipboard already; only the keystroke and its landing.
      if (!desk.reset_field() || !desk.pasteboard.write_text(kText) ||
          !desk.clipboard.wait_for_clipboard_text(kText)) {
        state.SkipWithError("the field or the clipboard could not be prepared");
        return;
      }
      const auto sent = Clock::now();
      if (!desk.clipboard.perform_paste() || !desk.landed(expected)) {
        state.SkipWithError("the baseline paste did not land");
        return;
      }
      landings.push_back(Clock::now() - sent);

      // The product's road: snapshot, window, pre-paste read, clipboard, keystroke, verdict.
      if (!desk.reset_field()) {
        state.SkipWithError("the field could not be prepared");
        return;
      }
      auto run = zarn::testing::paste_text(desk.clipboard, desk.pasteboard, desk.window, kText);
      if (!run.confirmation || run.confirmation->outcome != zarn::clipboard::PasteOutcome::Applied) {
        state.SkipWithError(("the paste was not confirmed as applied: " + run.error).c_str());
        return;
      }
      verdicts.push_back(run.delivery_to_verdict);
      after_keystroke.push_back(run.keystroke_to_verdict);
    }
  }
  const double v50 = percentile_ms(verdicts, 0.50), v95 = percentile_ms(verdicts, 0.95);
  state.counters["verdict_p50_ms"] = v50;
  state.counters["verdict_p95_ms"] = v95;
  state.counters["floor_ms"] = kFixedWaitsMs;
  state.counters["over_floor_p50_ms"] = v50 - kFixedWaitsMs;
  state.counters["over_floor_p95_ms"] = v95 - kFixedWaitsMs;
  state.counters["p50_ratio"] = v50 / kFixedWaitsMs;
  state.counters["keystroke_to_verdict_p50_ms"] = percentile_ms(after_keystroke, 0.50);
  state.counters["landing_p50_ms"] = percentile_ms(landings, 0.50);
  state.counters["landing_p95_ms"] = percentile_ms(landings, 0.95);
  desk.app.stop();
}

BENCHMARK(BM_PasteToVerdict)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
