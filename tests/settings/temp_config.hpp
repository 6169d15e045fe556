/*
 * Fixture for tests that touch config files, with helpers to read and write files and to check
 * their permission bits.
 */
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/files.hpp"

namespace zarn::testing {

// Points XDG_CONFIG_HOME at a fresh folder for one test, so "Zarn/…" lands there.
class TempConfigHome : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so it needs a writable string, and root_ can be
    // set only afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "zarn-cfg-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    // A test may have removed rights from the folder; the owner needs them back before remove_all
    // can empty it.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ec);
    std::filesystem::remove_all(root_, ec);
  }

  std::filesystem::path zarn_dir() const { return root_ / "Zarn"; }

  static std::string read(const std::filesystem::path& p) { return read_file(p); }
  static void write(const std::filesystem::path& p, const std::string& bytes) { write_file(p, bytes); }
  static unsigned mode_of(const std::filesystem::path& p) {
    struct stat st{};
    // 0 stands for a path that cannot be examined.
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777u;
  }

  std::filesystem::path root_;
};

}  // namespace zarn::testing
