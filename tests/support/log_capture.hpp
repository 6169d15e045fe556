#pragma once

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
    });
  }
  // The sink goes first, then a line still being handed to it is waited for: nothing reaches
  // this object once it is gone.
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

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace zarn::testing
