#pragma once

// A downloaded update package on disk rather than in memory. The file is created in a given
// folder and unlinked at once, so it has no name: a killed process leaves nothing behind, and
// nothing else can open or swap it. It is written once, front to back, and then read from the
// start as often as needed (verification, then extraction). Move-only; closing it frees the
// space.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/result/result.hpp"

namespace zarn::updater {

class PackageFile {
 public:
  static Result<PackageFile> create(const std::filesystem::path& dir);
  PackageFile(PackageFile&& other) noexcept;
  PackageFile& operator=(PackageFile&& other) noexcept;
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;
  ~PackageFile();

  Result<void> append(std::string_view bytes);
  std::uint64_t size() const { return size_; }
  // Reads up to `size` bytes at `offset`; 0 at the end.
  Result<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t size) const;
  // Hands the whole content, front to back, in pieces.
  Result<void> read_all(const std::function<void(std::string_view)>& piece) const;

 private:
  explicit PackageFile(int fd) : fd_(fd) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace zarn::updater
