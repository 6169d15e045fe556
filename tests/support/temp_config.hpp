#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace zarn::testing {

// Points XDG_CONFIG_HOME at a fresh folder for one test, so "Zarn/…" lands there. Made when the
// fixture is, so members of a derived fixture can already name files in it.
class TempConfigHome : public ::testing::Test {
 protected:
  TempConfigHome() { ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1); }

  std::filesystem::path zarn_dir() const { return root_ / "Zarn"; }

  static std::string read(const std::filesystem::path& p) { return read_file(p); }
  static void write(const std::filesystem::path& p, const std::string& bytes) { write_file(p, bytes); }
  static unsigned mode_of(const std::filesystem::path& p) {
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777u;
  }

  TempDir dir_{"zarn-cfg"};
  std::filesystem::path root_ = dir_.path();
};

}  // namespace zarn::testing
