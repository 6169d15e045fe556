// The floating bar's window work, each figure read against the baseline of the same run: a
// placement on the frame the bar already has (which sets nothing). Counters, per operation:
// configures_per_placement (frames set when the display changed: one), shapes_per_mode_change
// (input shapes set when the mode changed the band: one), and window_calls_while_idle (what a
// placed bar asks of its window while nothing changes: none; there is no poller).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "base/runtime/clock.hpp"
#include "base/runtime/runtime.hpp"
#include "support/fake_app.hpp"
#include "support/monitors.hpp"
#include "window_commands/floating_bar.hpp"

namespace {

using namespace zarn;

struct Rig {
  Rig() {
    runtime::set_main_loop(&app.loop);
    auto& main = app.window("main");
    main.native = 0x1200001;
    main.visible = true;
    app.primary = testing::monitor(0, 0, 2560, 1440, 1, "screen");
    (void)bar.recenter_floating_bar();
    drain();
  }
  ~Rig() { runtime::set_main_loop(nullptr); }
  void drain() {
    app.loop.post([this] { app.loop.quit(); });
    app.loop.run();
  }
  int window_calls() {
    auto& main = app.window("main");
    return main.frames_set + main.input_shape_sets;
  }

  testing::FakeApp app;
  std::shared_ptr<AppState> state = std::make_shared<AppState>(state::AppStateInit{});
  window_commands::FloatingBar bar{
      app, [this] { return state; },
      [](const std::function<void(settings::Settings&)>&) -> Result<settings::Settings> { return {}; },
      runtime::system_clock()};
};

void BM_PlacementOnSameFrame(benchmark::State& st) {
  Rig rig;
  const int before = rig.app.window("main").frames_set;
  for (auto _ : st) {
    benchmark::DoNotOptimize(rig.bar.recenter_floating_bar());
    rig.drain();
  }
  st.counters["configures_per_placement"] =
      benchmark::Counter(rig.app.window("main").frames_set - before, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PlacementOnSameFrame);

void BM_PlacementOnNewFrame(benchmark::State& st) {
  Rig rig;
  const int before = rig.app.window("main").frames_set;
  bool wide = false;
  for (auto _ : st) {
    wide = !wide;
    rig.app.primary = testing::monitor(0, 0, wide ? 3840 : 2560, 1440, 1, "screen");
    benchmark::DoNotOptimize(rig.bar.recenter_floating_bar());
    rig.drain();
  }
  st.counters["configures_per_placement"] =
      benchmark::Counter(rig.app.window("main").frames_set - before, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PlacementOnNewFrame);

void BM_ModeChange(benchmark::State& st) {
  Rig rig;
  const int before = rig.app.window("main").input_shape_sets;
  bool meeting = false;
  for (auto _ : st) {
    meeting = !meeting;
    benchmark::DoNotOptimize(rig.bar.set_floating_bar_expanded(meeting ? "meeting-detection" : "normal"));
    rig.drain();
  }
  st.counters["shapes_per_mode_change"] = benchmark::Counter(rig.app.window("main").input_shape_sets - before,
                                                             benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ModeChange);

// A placed bar while its loop runs with nothing to do: one turn of the loop per iteration.
void BM_IdleBar(benchmark::State& st) {
  Rig rig;
  const int before = rig.window_calls();
  for (auto _ : st) rig.drain();
  st.counters["window_calls_while_idle"] = benchmark::Counter(rig.window_calls() - before);
}
BENCHMARK(BM_IdleBar);

}  // namespace

BENCHMARK_MAIN();
