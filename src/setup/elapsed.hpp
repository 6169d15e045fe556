#pragma once

#include <fmt/format.h>

#include <chrono>
#include <string>

namespace zarn::setup {

// A duration with its unit as the start-up lines show it: "812ns", "3.25µs", "41.7ms", "1.5s".
inline std::string elapsed_text(std::chrono::nanoseconds d) {
  const auto ns = d.count() < 0 ? 0 : d.count();
  auto trimmed = [](double v, const char* unit) {
    std::string s = fmt::format("{:.6f}", v);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s + unit;
  };
  if (ns < 1'000) return fmt::format("{}ns", ns);
  if (ns < 1'000'000) return trimmed(static_cast<double>(ns) / 1e3, "µs");
  if (ns < 1'000'000'000) return trimmed(static_cast<double>(ns) / 1e6, "ms");
  return trimmed(static_cast<double>(ns) / 1e9, "s");
}

}  // namespace zarn::setup
