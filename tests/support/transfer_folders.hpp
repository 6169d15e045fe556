#pragma once

// The transfer folders (temporary, application data, Downloads) under one test folder; reveal does
// nothing.

#include <filesystem>
#include <utility>

#include "transfers/transfers.hpp"

namespace zarn::testing {

class TransferFolders final : public transfers::Folders {
 public:
  explicit TransferFolders(std::filesystem::path base) : base_(std::move(base)) {}
  Result<std::filesystem::path> temp_root() override {
    std::filesystem::create_directories(base_ / "tmp" / "zarn");
    return base_ / "tmp" / "zarn";
  }
  Result<std::filesystem::path> app_data_dir() override { return base_ / "data"; }
  Result<std::filesystem::path> downloads_dir() override { return base_ / "Downloads"; }
  Result<void> reveal(const std::filesystem::path&) override { return {}; }

 private:
  std::filesystem::path base_;
};

}  // namespace zarn::testing
