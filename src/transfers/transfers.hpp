#pragma once

// Moves audio files in and out of the application and guards which local files may leave it:
// path containment (only files inside our temporary folder or the meeting-audio folder), the
// signed upload streamed from disk, export to the Downloads folder, and downloads.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/record.hpp"
#include "base/net/transport.hpp"
#include "base/result/result.hpp"

namespace zarn::transfers {

inline constexpr std::string_view kLogTarget = "zarn_lib";

// Where the application keeps its files; the product asks the path resolver, tests give
// folders of their own.
class Folders {
 public:
  virtual ~Folders() = default;
  // The "zarn" folder in the temporary directory, created when missing.
  virtual Result<std::filesystem::path> temp_root() = 0;
  virtual Result<std::filesystem::path> app_data_dir() = 0;
  virtual Result<std::filesystem::path> downloads_dir() = 0;
  // Shows the file in the file manager.
  virtual Result<void> reveal(const std::filesystem::path& path) = 0;
};

class DesktopFolders final : public Folders {
 public:
  Result<std::filesystem::path> temp_root() override;
  Result<std::filesystem::path> app_data_dir() override;
  Result<std::filesystem::path> downloads_dir() override;
  Result<void> reveal(const std::filesystem::path& path) override;
};

// Whether `resolved`, a path with its links resolved, lies inside the temporary or the
// meeting-audio root; an error only when the temporary root cannot be had.
Result<bool> inside_zarn_audio_roots(Folders& folders, const std::filesystem::path& resolved);

// The canonical path of a file inside the temporary or the meeting-audio root.
Result<std::filesystem::path> canonical_zarn_upload_file(Folders& folders, std::string_view path_text);
// The same check with the one refusal text of readers.
Result<std::filesystem::path> canonical_zarn_audio_file(Folders& folders, std::string_view path_text);

std::string sanitize_download_filename(std::string_view name);
std::string sanitize_download_file_part(std::string_view text);
Result<std::filesystem::path> downloads_audio_path(Folders& folders, std::string_view file_name);

// One header of a signed upload from the front end.
struct SignedUploadHeader {
  std::string key;
  std::string value;
};

constexpr auto describe(json::Tag<SignedUploadHeader>) {
  return json::record<SignedUploadHeader>("SignedUploadHeader", json::field("key", &SignedUploadHeader::key),
                                          json::field("value", &SignedUploadHeader::value));
}

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// One HTTPS PUT of the file to a pre-signed URL, streamed from disk in reads of 64 KiB with the
// file's size as Content-Length. `idle_timeout` bounds the time without progress (no byte read
// for sending, no answer), not the whole transfer, so a long file on a slow link still arrives.
// The length and the target are ours: a header naming Content-Length, Transfer-Encoding or Host
// is refused. Blocking.
Result<void> stream_put_signed_file(net::Transport& http, const std::filesystem::path& path,
                                    std::string_view url, const HeaderPairs& headers,
                                    std::chrono::milliseconds idle_timeout);

// Fetches an http(s) URL into `destination` through a temporary file beside it, renamed into
// place only once the whole body arrived; a symbolic link at the destination is replaced, never
// followed. Blocking.
Result<void> download_http_url_to_path(net::Transport& http, std::string_view url,
                                       const std::filesystem::path& destination);

// Copies a contained audio file into the Downloads folder; the destination path.
Result<std::filesystem::path> copy_contained_audio_to_downloads(Folders& folders, std::string_view audio_path,
                                                                std::string_view file_name);

// The bodies of the transfer commands.
class TransferCommands {
 public:
  TransferCommands(net::Transport& http, Folders& folders) : http_(http), folders_(folders) {}

  Result<void> upload_signed_file(std::string_view url, std::string_view method,
                                  const std::vector<SignedUploadHeader>& headers, std::string_view path);
  Result<void> save_audio_file_to_downloads(std::string_view audio_path, std::string_view filename);
  Result<std::string> download_audio_to_temp(std::string_view url, std::string_view filename);
  Result<void> download_audio_file(std::string_view url, std::string_view filename);

 private:
  net::Transport& http_;
  Folders& folders_;
};

}  // namespace zarn::transfers
