/*
 * Converts recovery manifests to and from JSON text, reads them from disk, locates the audio files
 * they name and formats UTC timestamps. read_manifest_text yields the raw text and parse_manifest
 * turns it into the struct. resolve_manifest_file then takes one stored path from it, tries that
 * path as given and falls back to a path rebuilt under a known root. The functions share no state.
 */
#include "meeting_storage/manifest.hpp"

#include <fmt/format.h>

#include <ctime>

#include "base/fs/fs.hpp"
#include "base/json/parse.hpp"
#include "base/json/write.hpp"
#include "base/paths/audio_folders.hpp"
#include "meeting_jobs/audio_export.hpp"

namespace zarn::meeting_storage {

std::string manifest_text(const MeetingRecoveryMetadata& manifest) {
  return json::write_text_pretty(manifest);
}

Result<MeetingRecoveryMetadata> parse_manifest(std::string_view text) {
  auto read = json::read_text<MeetingRecoveryMetadata>(text);
  if (!read) return std::unexpected(read.error().to_string());
  return std::move(*read);
}

std::expected<std::string, ManifestReadError> read_manifest_text(const std::filesystem::path& path) {
  std::error_code ec;
  // symlink_status looks at the entry itself; plain status would follow a link and hide it from
  // the test below.
  const auto status = std::filesystem::symlink_status(path, ec);
  if (ec || status.type() == std::filesystem::file_type::not_found) {
    return std::unexpected(
        ManifestReadError{ManifestRead::Missing, "No such file or directory (os error 2)"});
  }
  if (std::filesystem::is_symlink(status)) {
    return std::unexpected(
        ManifestReadError{ManifestRead::Failed, "Refusing symbolic link at " + path.string()});
  }
  auto text = fs::read_file(path, kManifestReadCap);
  if (!text) {
    // The file can disappear between the lookup above and this read, so Missing is told apart from
    // other failures here too.
    const auto kind =
        text.error().kind == fs::ReadFailure::Missing ? ManifestRead::Missing : ManifestRead::Failed;
    return std::unexpected(ManifestReadError{kind, text.error().message});
  }
  return std::move(*text);
}

namespace {

namespace stdfs = std::filesystem;

std::expected<stdfs::path, std::error_code> regular_file(const stdfs::path& path) {
  std::error_code ec;
  // canonical needs an existing file and resolves links and "..", so the containment test in
  // resolve_manifest_file compares real locations.
  stdfs::path canonical = stdfs::canonical(path, ec);
  if (ec) return std::unexpected(ec);
  if (!stdfs::is_regular_file(canonical, ec)) {
    // A folder is not an error to is_regular_file and leaves `ec` clear, so invalid_argument
    // stands in for it.
    return std::unexpected(ec ? ec : std::make_error_code(std::errc::invalid_argument));
  }
  return canonical;
}

// Compares whole names, so another session's file does not match. For session "s1" both
// "meeting_mic_s1.opus" and "meeting_stereo_s1_recovered.opus" do.
bool session_temp_name(const std::string& name, std::string_view session_id) {
  for (const char* track : {"mic", "system", "stereo"}) {
    for (const char* suffix : {"", "_recovered"}) {
      if (name == fmt::format("meeting_{}_{}{}.opus", track, session_id, suffix)) return true;
    }
  }
  return false;
}

struct Fallback {
  stdfs::path file;
  stdfs::path root;
};

// The same session's file under the roots, from the stored path's last components.
std::optional<Fallback> fallback(const stdfs::path& stored, std::string_view session_id,
                                 const stdfs::path& temp_dir, const std::optional<stdfs::path>& audio_root) {
  const std::string name = stored.filename().string();
  if (session_temp_name(name, session_id)) return Fallback{temp_dir / name, temp_dir};
  if (!audio_root || (name != "mic.opus" && name != "system.opus" && name != "stereo.opus"))
    return std::nullopt;
  // For session "s1", "/old/meeting-audio/s1/a1/mic.opus" gives attempt "a1", session "s1" and
  // folder "meeting-audio", and becomes "s1/a1/mic.opus" under the audio root.
  const stdfs::path attempt = stored.parent_path().filename();
  const stdfs::path session = stored.parent_path().parent_path().filename();
  const stdfs::path folder = stored.parent_path().parent_path().parent_path().filename();
  // The attempt is the one part taken over without a comparison to a known value, so names that
  // would stay in or climb out of the session folder are refused.
  if (folder != "meeting-audio" || session != session_id || attempt.empty() || attempt == "." ||
      attempt == "..") {
    return std::nullopt;
  }
  return Fallback{*audio_root / session / attempt / name, *audio_root};
}

}  // namespace

std::expected<stdfs::path, std::error_code> resolve_manifest_file(
    const std::optional<std::string>& stored, std::string_view session_id, const stdfs::path& temp_dir,
    const std::optional<stdfs::path>& audio_root) {
  if (!stored) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  const stdfs::path given(*stored);
  auto found = regular_file(given);
  if (found) return found;
  const auto candidate = fallback(given, session_id, temp_dir, audio_root);
  // Without a candidate the caller gets the stored path's own error.
  if (!candidate) return found;
  auto moved = regular_file(candidate->file);
  // The rebuilt path may lead through links, so its canonical form must still lie inside the root;
  // if not, the stored path's error is returned.
  return moved && paths::strictly_inside(*moved, candidate->root) ? moved : found;
}

std::string rfc3339_utc(std::chrono::system_clock::time_point at) {
  const auto since = at.time_since_epoch();
  // Rounds down, not toward zero, so the fraction is never negative. A quarter second before 1970
  // gives -1 s and 750,000,000 ns, printed as 23:59:59.750.
  auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
  const std::time_t t = static_cast<std::time_t>(seconds.count());
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (nanos != 0) {
    // Tries the coarsest unit first: 5,000 ns fails the millisecond test, passes the microsecond
    // one and prints ".000005", while 1,500 ns needs all nine digits, ".000001500".
    if (nanos % 1'000'000 == 0) {
      out += fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      out += fmt::format(".{:06}", nanos / 1'000);
    } else {
      out += fmt::format(".{:09}", nanos);
    }
  }
  return out + "+00:00";
}

}  // namespace zarn::meeting_storage
