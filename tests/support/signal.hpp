#pragma once

// Measures of a captured or decoded signal, for property checks instead of golden bytes.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace zarn::test {

inline double rms(std::span<const float> x) {
  if (x.empty()) return 0;
  double sum = 0;
  for (float v : x) sum += static_cast<double>(v) * v;
  return std::sqrt(sum / static_cast<double>(x.size()));
}

inline double peak(std::span<const float> x) {
  double p = 0;
  for (float v : x) p = std::max(p, std::abs(static_cast<double>(v)));
  return p;
}

// The median RMS of consecutive blocks: a glitch of a loaded machine (a block of silence from
// a starved player) moves a few blocks, not the answer.
inline double median_block_rms(std::span<const float> x, std::size_t block) {
  std::vector<double> values;
  for (std::size_t i = 0; i + block <= x.size(); i += block) values.push_back(rms(x.subspan(i, block)));
  if (values.empty()) return rms(x);
  std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
  return values[values.size() / 2];
}

// The dominant frequency from the median spacing of rising zero crossings (interpolated between
// samples), so a gap or glitch from a loaded machine moves a few spacings, not the answer. A
// crossing counts only once the signal has been below minus half its RMS since the last one: the
// low-level noise a codec makes of a stretch of silence crosses zero thousands of times a second
// and would otherwise outnumber the tone's crossings (55 ms of it in 0.7 s of a 440 Hz tone did).
inline double tone_frequency(std::span<const float> x, double rate) {
  const double arm_below = -0.5 * rms(x);
  std::vector<double> crossings;
  bool armed = false;
  for (std::size_t i = 1; i < x.size(); ++i) {
    if (x[i - 1] < arm_below) armed = true;
    if (armed && x[i - 1] < 0 && x[i] >= 0) {
      crossings.push_back(static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]));
      armed = false;
    }
  }
  if (crossings.size() < 3) return 0;
  std::vector<double> spacing;
  for (std::size_t i = 1; i < crossings.size(); ++i) spacing.push_back(crossings[i] - crossings[i - 1]);
  std::nth_element(spacing.begin(), spacing.begin() + static_cast<long>(spacing.size() / 2), spacing.end());
  return rate / spacing[spacing.size() / 2];
}

// Where a take of a pure tone at `hz` breaks: the samples at which x[n+1] departs by more than
// `tolerance` of full scale from 2cos(w)x[n] - x[n-1], which every sine obeys. A buffer lost,
// repeated or reordered, or a gap of silence, breaks it; the server's resampling and 16-bit
// rounding stay well inside the tolerance.
inline std::vector<std::size_t> tone_breaks(std::span<const float> x, double hz, double rate,
                                            double tolerance = 0.006) {
  const double k = 2 * std::cos(2 * M_PI * hz / rate);
  std::vector<std::size_t> out;
  for (std::size_t n = 1; n + 1 < x.size(); ++n)
    if (std::abs(x[n + 1] - (k * x[n] - x[n - 1])) > tolerance) out.push_back(n + 1);
  return out;
}

inline std::vector<float> to_float(std::span<const std::int16_t> x) {
  std::vector<float> out(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) out[i] = static_cast<float>(x[i]) / 32768.0f;
  return out;
}

inline std::vector<std::int16_t> sine_i16(double hz, double rate, std::size_t n, double amplitude) {
  std::vector<std::int16_t> out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<std::int16_t>(std::lround(amplitude * 32767.0 * std::sin(2 * M_PI * hz * i / rate)));
  return out;
}

}  // namespace zarn::test
