// How fast the caret dot follows the caret: 200 caret moves in a GTK entry, each from the move
// command to the caret window standing at its new place as the X server reports it, through the
// real binary's focus observer, the 80 ms debounce, the attempt on the accessibility bus and the
// move on the windows' loop. The baseline is the target application's own part: from the command
// to its answer once the move and its idle work are done. Reports p50 and p95 in milliseconds and
// the follow figures as ratios to the baseline's.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/ax_desktop.hpp"
#include "support/control_client.hpp"
#include "support/process.hpp"
#include "support/x_probe.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kMoves = 200;

double percentile_ms(std::vector<Clock::duration> v, double q) {
  if (v.empty()) return 0;
  std::ranges::sort(v);
  const auto d = v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
  return std::chrono::duration<double, std::milli>(d).count();
}

void BM_CaretMoveToDot(benchmark::State& state) {
  zarn::testing::AxDesktop desktop;
  if (auto failed = desktop.start(zarn::testing::XSecurity::Off, zarn::testing::WindowManager::Xfwm4)) {
    state.SkipWithError(failed->c_str());
    return;
  }
  auto probe = zarn::testing::XProbe::open(desktop.display());
  const fs::path base = desktop.base() / "app";
  const fs::path control = base / "run" / "control.sock";
  zarn::e2e::Child app;
  zarn::testing::ControlClient client;
  if (!probe || !app.start({ZARN_BINARY, "--hidden"}, zarn::testing::app_environment(base, control)) ||
      !client.connect(control, 60s)) {
    state.SkipWithError("zarn did not start on the private desktop");
    return;
  }
  zarn::testing::prefer(app.pid());
  (void)client.call("initialize_backend", {{"holdToRecord", false}});
  (void)client.call("set_caret_dot_enabled", {{"enabled", true}});
  std::optional<unsigned long> caret;
  for (int i = 0; i < 1000 && !caret; ++i) {
    caret = probe->find_window("Zarn Caret");
    std::this_thread::sleep_for(20ms);
  }
  zarn::testing::TargetApp target;
  if (!caret || target.start("zarn_target", "Caret target") || target.command("focus entry") != "ok" ||
      target.command("set entry " + std::string(40, 'm')) != "ok") {
    state.SkipWithError("the caret window or the target did not come up");
    return;
  }
  auto window_x = [&]() -> std::optional<int> {
    if (!probe->viewable(*caret)) return std::nullopt;
    auto g = probe->geometry(*caret);
    return g ? std::optional<int>(g->x) : std::nullopt;
  };
  std::vector<Clock::duration> follows, answers;
  for (auto _ : state) {
    int position = 0;
    for (int move = 0; move < kMoves; ++move) {
      // Every move lands on another character, so the dot has somewhere else to go.
      position = (position + 7) % 41;
      const auto before = window_x();
      const auto sent = Clock::now();
      if (target.command("select entry " + std::to_string(position) + " " + std::to_string(position)) !=
          "ok") {
        state.SkipWithError("the target did not move its caret");
        return;
      }
      answers.push_back(Clock::now() - sent);
      const auto deadline = sent + 3s;
      while (window_x() == before && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
      if (window_x() == before) {
        state.SkipWithError("the caret dot did not follow a move within 3 s");
        return;
      }
      follows.push_back(Clock::now() - sent);
      // The next move starts after the debounce window of this one has passed.
      std::this_thread::sleep_for(120ms);
    }
  }
  const double f50 = percentile_ms(follows, 0.50), f95 = percentile_ms(follows, 0.95);
  const double a50 = percentile_ms(answers, 0.50), a95 = percentile_ms(answers, 0.95);
  state.counters["follow_p50_ms"] = f50;
  state.counters["follow_p95_ms"] = f95;
  state.counters["target_p50_ms"] = a50;
  state.counters["target_p95_ms"] = a95;
  state.counters["follow_p50_ratio"] = a50 > 0 ? f50 / a50 : 0;
  state.counters["follow_p95_ratio"] = a95 > 0 ? f95 / a95 : 0;
  target.stop();
  app.stop();
}

BENCHMARK(BM_CaretMoveToDot)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
