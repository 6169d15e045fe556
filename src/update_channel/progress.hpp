#pragma once

// Download progress as the log reports it: a line when the running total reaches at least 25
// points above the last reported percentage, and always at 100 %. Nothing without a
// Content-Length.

#include <cstdint>
#include <mutex>
#include <optional>

namespace zarn::update_channel {

class DownloadProgress {
 public:
  // The percentage to report for this chunk, if any.
  std::optional<std::uint8_t> on_chunk(std::size_t chunk, std::optional<std::uint64_t> total) {
    received_ += chunk;
    if (!total || *total == 0) return std::nullopt;
    const double pct = static_cast<double>(received_) / static_cast<double>(*total) * 100.0;
    const auto percent = static_cast<std::uint8_t>(pct >= 255.0 ? 255.0 : pct);
    std::lock_guard lock(mu_);
    if (percent == 100 || percent >= last_ + 25) {
      last_ = percent;
      return percent;
    }
    return std::nullopt;
  }

 private:
  std::uint64_t received_ = 0;
  std::mutex mu_;
  unsigned last_ = 0;
};

}  // namespace zarn::update_channel
