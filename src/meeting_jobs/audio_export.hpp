#pragma once

// Which local audio files may leave the application, and the copy into the Downloads folder.
// A file counts only when its canonical path lies strictly inside "zarn" in the temporary
// directory or "meeting-audio" in the application data directory.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result/result.hpp"

namespace zarn::meeting_jobs {

struct AudioRoots {
  std::filesystem::path temp_dir;      // the system temporary directory; its "zarn" folder is the root
  std::filesystem::path app_data_dir;  // its "meeting-audio" folder is the other root
};

inline constexpr const char* kExportRefusedText =
    "Refusing to export audio from outside the Zarn temp or meeting-audio directories";

// Whether `resolved`, a path with its links resolved, lies inside one of the two roots; an error
// only when the temporary root cannot be had.
Result<bool> inside_audio_roots(const AudioRoots& roots, const std::filesystem::path& resolved);

// The canonical path of a contained file, or the refusal or resolve texts.
Result<std::filesystem::path> canonical_zarn_upload_file(const AudioRoots& roots, std::string_view path_text);

// One file to export: the contained audio and the name it is saved under.
struct AudioExport {
  std::string audio_path;
  std::string file_name;
};

// Copies contained files into `downloads_dir` as one set, never replacing anything there (a file
// or a link, the user's or an earlier export's): the set takes its names as given, or the first
// number from 2 at which every name is free, put before the extension ("weekly-microphone-2.opus").
// Each copy is written whole under a hidden name of its own, flushed, and linked in without
// replacing; a name taken meanwhile moves the whole set on to the next number. On failure nothing
// of the set is left in the folder. The folder is flushed before the destinations are answered.
Result<std::vector<std::filesystem::path>> copy_contained_audio_to_downloads(
    const AudioRoots& roots, const std::filesystem::path& downloads_dir, std::span<const AudioExport> files);

// A set of one.
Result<std::filesystem::path> copy_contained_audio_to_downloads(const AudioRoots& roots,
                                                                const std::filesystem::path& downloads_dir,
                                                                std::string_view audio_path,
                                                                std::string_view file_name);

// Flushes a directory's entries to disk, so a file just created in it survives a crash.
Result<void> sync_directory(const std::filesystem::path& dir);

// At most 128 characters with "/" and "\" as "_"; "recording.opus" when blank.
std::string sanitize_download_filename(std::string_view name);

// A lower-case word of ASCII letters, digits and single hyphens; "meeting" when nothing is left.
std::string sanitize_download_file_part(std::string_view text);

}  // namespace zarn::meeting_jobs
