/*
 * Gives the logging tests a clean logger, a private folder and readers for the log file. SetUp
 * resets the logger and prepares the folder but opens no log, so a test can log before it calls
 * install(). The readers go to the file on disk each time, so they show what was written up to
 * that moment.
 */
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/logging/log.hpp"
#include "support/files.hpp"

namespace zarn::logging::test {

using zarn::testing::read_file;

// A final LF adds no empty line: "a\n" gives one entry and an empty text gives none.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A fresh logger per test, writing its file into a folder of its own.
class LogFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    logging::test_seams::reset();
    dir_ = std::filesystem::temp_directory_path() /
           ("zarn-log-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed may have left a folder under the same process id and test name.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    file_ = dir_ / "zarn.log";
  }
  void TearDown() override {
    logging::test_seams::reset();
    std::filesystem::remove_all(dir_);
  }
  // A failed ASSERT here leaves install() but not the calling test, which carries on with a
  // recorded failure.
  void install() { ASSERT_TRUE(logging::install_file_target(file_)); }
  std::vector<std::string> file_lines() const { return lines_of(read_file(file_)); }
  // The message part of each line, after "[target][LEVEL] ".
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& line : file_lines()) {
      // The stamp "[2026-01-02][03:04:05]" is 12 + 10 = 22 characters. From there the first "] "
      // is the one after the level, since target and level are joined by "][", so a "] " inside
      // the message does no harm.
      auto at = line.find("] ", 22);
      out.push_back(at == std::string::npos ? line : line.substr(at + 2));
    }
    return out;
  }

  std::filesystem::path dir_;
  std::filesystem::path file_;
};

}  // namespace zarn::logging::test
