#pragma once

// Whole-file reads and writes for tests.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace zarn::testing {

// The file's bytes; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The application's log file when its state folder (XDG_STATE_HOME) is `base`/state, as the
// end-to-end tests lay their folders out.
inline std::filesystem::path app_log_file(const std::filesystem::path& base) {
  return base / "state" / "ai.zarn.desktop" / "zarn.log";
}

// Replaces the file with `bytes`, creating its folders first.
inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace zarn::testing
