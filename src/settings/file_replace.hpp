#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zarn::settings {

// The system's description of an errno value, e.g. "Permission denied (os error 13)".
std::string os_error_text(int err);

// The target's name with its extension replaced by "tmp", in the same folder.
std::filesystem::path temporary_path_for(const std::filesystem::path& target);

enum class FileAccess {
  // 0666 reduced by the file-creation mask.
  standard,
  // 0600 from the moment the temporary file exists: its bytes are never readable by others.
  owner_only,
};

struct ReplaceFileOptions {
  // Error text when the target has no parent folder.
  std::string_view missing_dir_text;
  FileAccess access = FileAccess::standard;
  // For owner_only: prefix of the error when the mode cannot be set.
  std::string_view permission_error_prefix;
};

// Writes `bytes` to the temporary file, flushes it (a failed flush is ignored), moves it over
// `target` and flushes the folder (failures ignored). The target holds either its old or its
// new content, never a part. Callers that share a target serialise their calls.
std::expected<void, std::string> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                              const ReplaceFileOptions& options);

// Creates `dir` with any missing parents (0777 reduced by the mask); an existing folder is fine.
std::expected<void, std::string> ensure_dir(const std::filesystem::path& dir);

enum class ReadOutcome { read, missing, failed };
struct ReadResult {
  ReadOutcome outcome = ReadOutcome::read;
  std::string bytes;
  std::string error;
};
ReadResult read_whole_file(const std::filesystem::path& path);

}  // namespace zarn::settings
