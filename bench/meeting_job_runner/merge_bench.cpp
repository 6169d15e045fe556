// The track merge of a long meeting: 5,000 segments per track, a third of the microphone's
// passages echoes of the far end. The goal is a merge under 100 ms; the figure is read as a
// ratio against the baseline measured in the same run: a plain std::sort by start of the same
// 10,000 passages, the least any time-ordered merge has to do.
//
// Counter: ratio_to_sort is the merge's time per iteration over the baseline's, both from this
// run (the baseline runs first; read the merge's row).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>

#include "meeting_job_runner/merge.hpp"

namespace {

using zarn::meeting_job_runner::MergedSegment;
using zarn::meeting_job_runner::TrackInput;
using zarn::transcription::GroqSegment;

constexpr int kSegmentsPerTrack = 5000;

struct Meeting {
  TrackInput mic;
  TrackInput system;
};

const Meeting& meeting() {
  static const Meeting m = [] {
    std::mt19937 rng(35);
    Meeting out;
    out.mic.segments.emplace();
    out.system.segments.emplace();
    double t = 0;
    for (int i = 0; i < kSegmentsPerTrack; ++i) {
      std::string far;
      for (int w = 0; w < 10; ++w) far += "far" + std::to_string((i * 10 + w) % 997) + " ";
      GroqSegment s;
      s.start = t;
      s.end = t + 3.5;
      s.text = far;
      s.speaker = "Speaker " + std::to_string(rng() % 3);
      out.system.segments->push_back(s);
      GroqSegment m_seg;
      m_seg.start = t + double(rng() % 2500) / 1000.0;
      m_seg.end = m_seg.start + 3;
      m_seg.text = i % 3 == 0 ? far : "local words number " + std::to_string(i) + " of the meeting";
      out.mic.segments->push_back(m_seg);
      t += 4;
    }
    for (const auto& s : *out.mic.segments) out.mic.text += s.text + " ";
    for (const auto& s : *out.system.segments) out.system.text += s.text + " ";
    out.mic.duration_ms = out.system.duration_ms = std::uint64_t(t * 1000);
    return out;
  }();
  return m;
}

double g_sort_seconds = 0;

void BM_SortBaseline(benchmark::State& state) {
  std::vector<MergedSegment> all;
  for (const auto* track : {&meeting().mic, &meeting().system})
    for (const auto& s : *track->segments) all.push_back({s.end, "You", "You", s.start, s.text});
  std::int64_t n = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto copy = all;
    std::sort(copy.begin(), copy.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    benchmark::DoNotOptimize(copy.data());
    ++n;
  }
  g_sort_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / double(n);
}
BENCHMARK(BM_SortBaseline)->Unit(benchmark::kMillisecond);

void BM_MergeTracks(benchmark::State& state) {
  std::int64_t n = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto merged = zarn::meeting_job_runner::merge_tracks(meeting().mic, meeting().system);
    benchmark::DoNotOptimize(merged);
    ++n;
  }
  const double per = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / double(n);
  if (g_sort_seconds > 0) state.counters["ratio_to_sort"] = per / g_sort_seconds;
  state.counters["under_100ms"] = per < 0.1 ? 1 : 0;
}
BENCHMARK(BM_MergeTracks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
