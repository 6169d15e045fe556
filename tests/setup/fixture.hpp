#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "setup/services.hpp"
#include "state/app_state.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace zarn::testing {

// Fresh configuration and data folders, the built-in services and no installed state, per test.
class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.emplace("zarn-setup");
    root_ = dir_->path();
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setup::services() = setup::default_services();
    state::test_seams::uninstall();
  }
  void TearDown() override {
    setup::services() = setup::default_services();
    state::test_seams::uninstall();
    dir_.reset();
  }

  std::filesystem::path config_dir() const { return root_ / "config" / "Zarn"; }
  std::filesystem::path data_dir() const { return root_ / "data" / "ai.zarn.desktop"; }

  static std::string read(const std::filesystem::path& p) { return read_file(p); }
  static void write(const std::filesystem::path& p, const std::string& bytes) { write_file(p, bytes); }

  std::optional<TempDir> dir_;
  std::filesystem::path root_;
  LogCapture log_;
};

}  // namespace zarn::testing
