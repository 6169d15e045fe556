// Figures: "x_realtime" is seconds of source audio handled per second of one core's time. Read
// ours (the streaming linear resampler alone, and with the frame packer writing length-prefixed
// PCM or Opus frames) against libsoxr's quick mode and its default quality on the same input,
// measured in the same run; "x_vs_soxr_quick" on our rows is that ratio, timed beside them.
// soxr's quick mode (SOXR_QQ) is cubic interpolation, not linear: it does more per output sample
// than our linear interpolation, so the ratio favours ours by that much. It is the cheapest mode
// soxr has, which is why it is the baseline.
// Goal: ours at least as fast as soxr's quick mode at each rate (ours keeps the upload's exact
// sample rule, which soxr does not), and the Opus path far above real time (the encoder, not the
// resampler, sets its pace).

#include <benchmark/benchmark.h>
#include <soxr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "transcription/audio.hpp"

namespace {

using namespace zarn::transcription;

constexpr std::uint32_t kFrom = 44100;
constexpr double kSeconds = 30;
constexpr std::size_t kChunk = 4096;  // the replay's WAV chunk

const std::vector<std::int16_t>& source() {
  static const std::vector<std::int16_t> s = [] {
    std::vector<std::int16_t> out(std::size_t(kFrom * kSeconds));
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = std::int16_t(9000 * std::sin(double(i) * 0.031) + 3000 * std::sin(double(i) * 0.17));
    return out;
  }();
  return s;
}

void report(benchmark::State& state) {
  state.counters["x_realtime"] =
      benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

// One pass of ours over the whole source, as the replay feeds it; the samples made.
std::size_t ours_pass(std::uint32_t to) {
  const auto& x = source();
  StreamingResampler r(kFrom, to);
  std::vector<std::int16_t> out;
  std::size_t n = 0;
  for (std::size_t at = 0; at < x.size(); at += kChunk) {
    r.push(std::span(x).subspan(at, std::min(kChunk, x.size() - at)), out);
    n += out.size();
    out.clear();
  }
  return n;
}

// One pass of libsoxr over the same chunks; the samples made.
std::size_t soxr_pass(std::uint32_t to, unsigned long quality) {
  const auto& x = source();
  std::vector<std::int16_t> out(kChunk * to / kFrom + 64);
  soxr_error_t err = nullptr;
  auto io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  auto q = soxr_quality_spec(quality, 0);
  soxr_t s = soxr_create(kFrom, to, 1, &err, &io, &q, nullptr);
  std::size_t total = 0;
  for (std::size_t at = 0; at < x.size(); at += kChunk) {
    std::size_t used = 0, made = 0;
    soxr_process(s, x.data() + at, std::min(kChunk, x.size() - at), &used, out.data(), out.size(), &made);
    total += made;
  }
  soxr_delete(s);
  return total;
}

// Seconds of one core per pass, the best of a few (the least disturbed by the other work).
template <class Pass>
double best_seconds(Pass pass) {
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(pass());
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

void ours(benchmark::State& state, std::uint32_t to) {
  for (auto _ : state) benchmark::DoNotOptimize(ours_pass(to));
  report(state);
  // Above 1: ours is faster than soxr's quick (cubic) mode at this rate, both timed here, now.
  state.counters["x_vs_soxr_quick"] =
      best_seconds([to] { return soxr_pass(to, SOXR_QQ); }) / best_seconds([to] { return ours_pass(to); });
}

void ours_framed(benchmark::State& state, StreamProfile profile) {
  const auto& x = source();
  for (auto _ : state) {
    std::unique_ptr<OpusStreamEncoder> enc;
    if (profile.codec == StreamCodec::Opus) enc = std::move(*OpusStreamEncoder::create(profile.sample_rate));
    StreamingResampler r(kFrom, profile.sample_rate);
    std::vector<std::int16_t> frame, out;
    std::size_t bytes = 0;
    for (std::size_t at = 0; at < x.size(); at += kChunk) {
      r.push(std::span(x).subspan(at, std::min(kChunk, x.size() - at)), out);
      for (auto s : out) {
        frame.push_back(s);
        if (frame.size() == profile.frame_size()) {
          bytes += encode_frame(frame, enc.get())->size();
          frame.clear();
        }
      }
      out.clear();
    }
    benchmark::DoNotOptimize(bytes);
  }
  report(state);
}

void soxr(benchmark::State& state, std::uint32_t to, unsigned long quality) {
  for (auto _ : state) benchmark::DoNotOptimize(soxr_pass(to, quality));
  report(state);
}

BENCHMARK_CAPTURE(ours, to_24k, 24000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, to_16k, 16000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, to_48k, 48000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(soxr, quick_to_24k, 24000, SOXR_QQ)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(soxr, quick_to_16k, 16000, SOXR_QQ)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(soxr, quick_to_48k, 48000, SOXR_QQ)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(soxr, high_to_24k, 24000, SOXR_HQ)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours_framed, pcm_24k_50ms, StreamProfile{StreamCodec::PcmS16le, 24000, 50})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours_framed, pcm_16k_100ms, StreamProfile{StreamCodec::PcmS16le, 16000, 100})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours_framed, opus_48k_20ms, StreamProfile{StreamCodec::Opus, 48000, 20})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
