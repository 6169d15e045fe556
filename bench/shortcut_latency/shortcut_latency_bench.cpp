// Latency of the global shortcut: from the last key release of Control+Option, sent with XTEST, to
// "recording-state-shortcut" leaving the application handle on the main loop, through the XInput2
// source, the tap's slice loop, the matcher, the fire channel, the relay thread and the main loop.
// The baseline is the X server's own part: from an XTEST key event to the raw event reaching a
// bare XInput2 listener. Both report p50 and p95 in microseconds; the shortcut's figures are also
// given as ratios to the baseline's. Without DISPLAY a private Xvfb is started.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "keyboard_monitor/keyboard_monitor.hpp"
#include "platform/event_tap/x11_event_source.hpp"
#include "platform/shell/shell.hpp"
#include "settings/shortcut.hpp"
#include "state/recording_block.hpp"
#include "support/process.hpp"
#include "x_session.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr unsigned kControlL = 37, kAltL = 64, kA = 38;

struct Percentiles {
  double p50_us = 0;
  double p95_us = 0;
};
Percentiles g_baseline;

Percentiles percentiles(std::vector<double> us) {
  std::ranges::sort(us);
  if (us.empty()) return {};
  auto at = [&](double q) { return us[static_cast<std::size_t>(q * static_cast<double>(us.size() - 1))]; };
  return {at(0.50), at(0.95)};
}

void report(benchmark::State& state, const Percentiles& p) {
  state.counters["p50_us"] = p.p50_us;
  state.counters["p95_us"] = p.p95_us;
}

// The display of the run: the environment's, or a private Xvfb for the whole program.
void ensure_display() {
  static zarn::e2e::Child xvfb;
  if (std::getenv("DISPLAY") != nullptr) return;
  if (!xvfb.start({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, {},
                  false)) {
    std::abort();
  }
  auto display = xvfb.read_line(20s);
  if (!display) std::abort();
  ::setenv("DISPLAY", (":" + *display).c_str(), 1);
}

void BM_BaselineRawKeyDelivery(benchmark::State& state) {
  ensure_display();
  zarn::bench::XKeys keys;
  zarn::bench::RawKeyListener listener;
  if (!keys.ok() || !listener.ok()) std::abort();
  std::vector<double> samples;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    keys.key(kA, true);
    if (!listener.wait_press(1000ms)) {
      state.SkipWithError("no raw key press within a second");
      break;
    }
    const auto t1 = Clock::now();
    keys.key(kA, false);
    samples.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  g_baseline = percentiles(samples);
  report(state, g_baseline);
}
BENCHMARK(BM_BaselineRawKeyDelivery)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

// The application handle of the run: each emission of the shortcut event is stamped and counted.
class StampingApp final : public zarn::shell::AppHandle {
 public:
  const zarn::shell::AppContext& context() const override { return context_; }
  std::shared_ptr<zarn::shell::Window> get_window(std::string_view) const override { return nullptr; }
  std::vector<std::shared_ptr<zarn::shell::Window>> windows() const override { return {}; }
  std::vector<zarn::shell::Monitor> available_monitors() const override { return {}; }
  std::optional<zarn::shell::Monitor> primary_monitor() const override { return std::nullopt; }
  std::optional<zarn::shell::PhysicalPosition> cursor_position() const override { return std::nullopt; }
  void send(zarn::json::EventMessage event) override {
    if (event.name() != zarn::json::event_name<zarn::keyboard_monitor::ShortcutEvent>()) return;
    {
      std::lock_guard lock(mu_);
      last_ = Clock::now();
      ++count_;
    }
    cv_.notify_all();
  }
  void exit(int) override {}
  zarn::runtime::MainLoop& main_loop() override { return loop_; }

  zarn::runtime::PlainMainLoop& loop() { return loop_; }
  // The stamp of emission number `n`, or none within a second.
  std::optional<Clock::time_point> wait_for(int n) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, 1s, [&] { return count_ >= n; })) return std::nullopt;
    return last_;
  }

 private:
  zarn::shell::AppContext context_ = zarn::shell::generate_context().value();
  zarn::runtime::PlainMainLoop loop_;
  std::mutex mu_;
  std::condition_variable cv_;
  Clock::time_point last_;
  int count_ = 0;
};

void BM_KeyReleaseToShortcutEvent(benchmark::State& state) {
  ensure_display();
  // The monitor's threads are detached and hold the handle for the rest of the process.
  static StampingApp& app = *new StampingApp;
  std::thread main([] { app.loop().run(); });
  auto flag = std::make_shared<std::atomic<bool>>(false);
  zarn::keyboard_monitor::KeyboardMonitor monitor(
      [] { return std::make_unique<zarn::platform::event_tap::X11EventSource>(); },
      zarn::runtime::system_clock(), [flag] { return flag; });
  auto shortcut = std::make_shared<zarn::settings::SharedShortcutConfig>(zarn::settings::ShortcutConfig{});
  auto block = std::make_shared<zarn::state::RecordingBlock>();
  if (!monitor.start(app, shortcut, block)) std::abort();
  zarn::bench::XKeys keys;
  if (!keys.ok()) std::abort();
  std::this_thread::sleep_for(300ms);  // the tap's stream is selected
  std::vector<double> samples;
  int fired = 0;
  for (auto _ : state) {
    keys.key(kControlL, true);
    keys.key(kAltL, true);
    keys.key(kAltL, false);
    keys.sync();
    const auto t0 = Clock::now();
    keys.key(kControlL, false);
    auto t1 = app.wait_for(++fired);
    if (!t1) {
      state.SkipWithError("no shortcut event within a second");
      break;
    }
    samples.push_back(std::chrono::duration<double, std::micro>(*t1 - t0).count());
    state.SetIterationTime(std::chrono::duration<double>(*t1 - t0).count());
  }
  const Percentiles p = percentiles(samples);
  report(state, p);
  if (g_baseline.p50_us > 0) {
    state.counters["p50_ratio_to_baseline"] = p.p50_us / g_baseline.p50_us;
    state.counters["p95_ratio_to_baseline"] = p.p95_us / g_baseline.p95_us;
  }
  app.loop().quit();
  main.join();
}
BENCHMARK(BM_KeyReleaseToShortcutEvent)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
