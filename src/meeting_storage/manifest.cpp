#include "meeting_storage/manifest.hpp"

#include <fmt/format.h>

#include <ctime>

#include "base/fs/fs.hpp"
#include "base/json/parse.hpp"
#include "base/json/write.hpp"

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
    const auto kind =
        text.error().kind == fs::ReadFailure::Missing ? ManifestRead::Missing : ManifestRead::Failed;
    return std::unexpected(ManifestReadError{kind, text.error().message});
  }
  return std::move(*text);
}

std::string rfc3339_utc(std::chrono::system_clock::time_point at) {
  const auto since = at.time_since_epoch();
  auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
  const std::time_t t = static_cast<std::time_t>(seconds.count());
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (nanos != 0) {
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
