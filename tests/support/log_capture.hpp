#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/logging/log.hpp"

namespace zarn::testing {

// Collects the log lines written while it lives.
class LogCapture {
 public:
  LogCapture() {
    logging::set_max_level(logging::LevelFilter::Trace);
    logging::set_web_sink([this](std::string line, int) {
      std::lock_guard guard(mu_);
      lines_.push_back(std::move(line));
      arrived_.notify_all();
    });
  }
  // The line being delivered when the sink goes still reaches this object: wait for it.
  ~LogCapture() {
    logging::set_web_sink(nullptr);
    logging::test_seams::wait_web_idle();
  }

  std::vector<std::string> lines() {
    logging::test_seams::wait_web_idle();
    std::lock_guard guard(mu_);
    return lines_;
  }
  // Lines holding `text`.
  std::vector<std::string> matching(const std::string& text) {
    std::vector<std::string> out;
    for (auto& line : lines()) {
      if (line.find(text) != std::string::npos) out.push_back(line);
    }
    return out;
  }
  // Waits until `count` lines hold `text`, for lines another thread writes after what the test
  // can see (a close logged after the peer saw it).
  bool wait_for(const std::string& text, std::size_t count, std::chrono::milliseconds within) {
    std::unique_lock guard(mu_);
    return arrived_.wait_for(guard, within, [&] {
      std::size_t n = 0;
      for (const auto& line : lines_) n += line.find(text) != std::string::npos;
      return n >= count;
    });
  }

 private:
  std::mutex mu_;
  std::condition_variable arrived_;
  std::vector<std::string> lines_;
};

}  // namespace zarn::testing
