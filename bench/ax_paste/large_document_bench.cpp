// The text reads around the caret against a large document on a real desktop: the snapshot the
// focus observer caches and the text before the caret that the paste verdict compares, read
// over the accessibility bus from a GTK text view holding 1 and 4 MB.
//
// Baseline, in the same run and on the same desktop: the same reads in a 4 KB document. The
// ratios say how much the document's size costs; reads that take only bounded ranges stay near
// 1 however large it is. The absolute milliseconds are shown for reading only.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "accessibility/edit_probes.hpp"
#include "accessibility/main_thread.hpp"
#include "accessibility/text_context.hpp"
#include "support/ax_stack.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using zarn::testing::AxStack;
using zarn::testing::TargetApp;

constexpr int kRounds = 10;

double median_ms(std::vector<Clock::duration> samples) {
  std::sort(samples.begin(), samples.end());
  return std::chrono::duration<double, std::milli>(samples[samples.size() / 2]).count();
}

struct Reads {
  double snapshot_ms = 0;
  double before_caret_ms = 0;
};

// Fills the view with `bytes`, puts the caret in the middle and times both reads.
std::optional<Reads> time_reads(TargetApp& app, zarn::accessibility::TextContextReader& text,
                                zarn::accessibility::EditProbes& probes, AxStack& stack, int bytes) {
  const std::string caret = std::to_string(bytes / 2);
  if (app.command("fill view " + std::to_string(bytes)) != "ok" || app.command("focus view") != "ok" ||
      app.command("select view " + caret + " " + caret) != "ok")
    return std::nullopt;
  std::vector<Clock::duration> snapshots, befores;
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    auto snapshot =
        zarn::accessibility::on_main_thread(stack.thread(), [&] { return text.capture_text_context(); });
    if (!snapshot || !snapshot->before_cursor) return std::nullopt;
    snapshots.push_back(Clock::now() - start);
    start = Clock::now();
    auto before = probes.capture_text_before_cursor_async().receive();
    if (!before || !*before) return std::nullopt;
    befores.push_back(Clock::now() - start);
  }
  return Reads{median_ms(snapshots), median_ms(befores)};
}

void BM_LargeDocumentReads(benchmark::State& state) {
  auto& stack = AxStack::get();
  if (!stack.ok()) {
    state.SkipWithError(("private desktop: " + stack.error()).c_str());
    return;
  }
  zarn::accessibility::AppContextReader apps{stack.api(), stack.workspace()};
  zarn::accessibility::TextContextReader text{apps};
  zarn::accessibility::EditProbes probes{apps, text};
  TargetApp app;
  if (auto failed = app.start("zarn_target", "Target window")) {
    state.SkipWithError(failed->c_str());
    return;
  }
  for (auto _ : state) {
    auto small = time_reads(app, text, probes, stack, 4 * 1024);
    auto one = time_reads(app, text, probes, stack, 1024 * 1024);
    auto four = time_reads(app, text, probes, stack, 4 * 1024 * 1024);
    if (!small || !one || !four) {
      state.SkipWithError("a document could not be prepared or read");
      return;
    }
    state.counters["snapshot_4kb_ms"] = small->snapshot_ms;
    state.counters["snapshot_1mb_ms"] = one->snapshot_ms;
    state.counters["snapshot_4mb_ms"] = four->snapshot_ms;
    state.counters["before_caret_4kb_ms"] = small->before_caret_ms;
    state.counters["before_caret_4mb_ms"] = four->before_caret_ms;
    state.counters["snapshot_1mb_ratio"] = one->snapshot_ms / small->snapshot_ms;
    state.counters["snapshot_4mb_ratio"] = four->snapshot_ms / small->snapshot_ms;
    state.counters["before_caret_1mb_ratio"] = one->before_caret_ms / small->before_caret_ms;
    state.counters["before_caret_4mb_ratio"] = four->before_caret_ms / small->before_caret_ms;
  }
  app.stop();
}

BENCHMARK(BM_LargeDocumentReads)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
