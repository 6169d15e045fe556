#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "settings/log_capture.hpp"
#include "setup/services.hpp"
#include "state/app_state.hpp"
#include "support/files.hpp"

namespace zarn::testing {

// Fresh configuration and data folders, the built-in services and no installed state, per test.
class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "zarn-setup-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setup::services() = setup::default_services();
    state::test_seams::uninstall();
  }
  void TearDown() override {
    setup::services() = setup::default_services();
    state::test_seams::uninstall();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  std::filesystem::path config_dir() const { return root_ / "config" / "Zarn"; }
  std::filesystem::path data_dir() const { return root_ / "data" / "ai.zarn.desktop"; }

  static std::string read(const std::filesystem::path& p) { return read_file(p); }
  static void write(const std::filesystem::path& p, const std::string& bytes) { write_file(p, bytes); }

  std::filesystem::path root_;
  LogCapture log_;
};

}  // namespace zarn::testing
