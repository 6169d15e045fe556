#include "meeting_jobs/audio_export.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "base/logging/log.hpp"
#include "base/logging/targets.hpp"
#include "base/text/case.hpp"
#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"

namespace zarn::meeting_jobs {

namespace {

namespace fs = std::filesystem;

std::string os_error(int err) { return std::system_category().message(err); }

bool is_ascii_alnum(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool strictly_inside(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  for (; i != inner.end(); ++i) {
    if (!i->empty()) return true;
  }
  return false;
}

Result<bool> inside_audio_roots(const AudioRoots& roots, const fs::path& resolved) {
  std::error_code ec;
  const fs::path temp_root = roots.temp_dir / "zarn";
  fs::create_directories(temp_root, ec);
  if (ec) return std::unexpected("Failed to create temp dir: " + ec.message());
  const fs::path canonical_temp = fs::canonical(temp_root, ec);
  if (ec) return std::unexpected("Failed to resolve temp dir: " + ec.message());
  if (strictly_inside(resolved, canonical_temp)) return true;

  const fs::path app_data = fs::canonical(roots.app_data_dir, ec);
  if (ec) return false;
  const fs::path meeting_audio = fs::canonical(app_data / "meeting-audio", ec);
  if (ec) return false;
  if (!strictly_inside(meeting_audio, app_data)) {
    logging::log(logging::Level::Warn, logging::targets::kApp,
                 "{} Ignoring meeting-audio dir outside app data dir (symlink escape?): {}",
                 logging::kShellPrefix, meeting_audio.string());
    return false;
  }
  return strictly_inside(resolved, meeting_audio);
}

Result<fs::path> canonical_zarn_upload_file(const AudioRoots& roots, std::string_view path_text) {
  std::string_view path = text::trim_white_space(path_text);
  if (path.size() >= 7 && path.substr(0, 7) == "file://") path.remove_prefix(7);

  std::error_code ec;
  const fs::path canonical = fs::canonical(fs::path(std::string(path)), ec);
  if (ec) return std::unexpected("Failed to resolve upload file: " + ec.message());
  if (TRY(inside_audio_roots(roots, canonical))) return canonical;
  return std::unexpected("Refusing to upload file outside the Zarn temp or meeting-audio directories");
}

Result<void> sync_directory(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error(errno));
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(os_error(err));
  return {};
}

Result<fs::path> copy_contained_audio_to_downloads(const AudioRoots& roots, const fs::path& downloads_dir,
                                                   std::string_view audio_path, std::string_view file_name) {
  auto source = canonical_zarn_upload_file(roots, audio_path);
  if (!source) return std::unexpected(kExportRefusedText);

  if (text::is_blank(file_name) || file_name.find_first_of("/\\:") != std::string_view::npos ||
      file_name == "." || file_name == "..") {
    return std::unexpected("Invalid download filename");
  }
  if (downloads_dir.empty()) return std::unexpected("Could not find downloads directory");
  const fs::path destination = downloads_dir / sanitize_download_filename(file_name);

  std::error_code ec;
  fs::create_directories(destination.parent_path(), ec);
  if (ec) return std::unexpected("Failed to prepare Downloads folder: " + ec.message());

  const auto status = fs::symlink_status(destination, ec);
  if (!ec && fs::is_symlink(status)) {
    fs::remove(destination, ec);
    if (ec)
      return std::unexpected("Failed to clear existing Downloads symlink before saving: " + ec.message());
  }

  std::string bytes;
  {
    std::ifstream in(*source, std::ios::binary);
    if (!in) return std::unexpected("Failed to read audio file for export: " + os_error(errno));
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected("Failed to read audio file for export: " + os_error(errno));
  }

  const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected("Failed to open Downloads destination: " + os_error(errno));
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected("Failed to save audio file: " + os_error(err));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected("Failed to flush saved audio file: " + os_error(err));
  }
  if (::close(fd) != 0) return std::unexpected("Failed to save audio file: " + os_error(errno));
  return destination;
}

std::string sanitize_download_filename(std::string_view name) {
  std::string out(text::first_code_points(name, 128));
  for (char& c : out) {
    if (c == '/' || c == '\\') c = '_';
  }
  if (text::is_blank(out)) return "recording.opus";
  return out;
}

std::string sanitize_download_file_part(std::string_view part) {
  const std::string lowered = text::to_lower(text::trim_white_space(part));
  std::string out;
  // A run of dropped characters becomes one hyphen, written only between kept ones.
  bool pending_hyphen = false;
  for (std::size_t i = 0; i < lowered.size();) {
    const text::CodePoint cp = text::decode_utf8(lowered, i);
    i += cp.length;
    if (!cp.valid || !is_ascii_alnum(cp.value)) {
      pending_hyphen = true;
      continue;
    }
    if (pending_hyphen && !out.empty()) out += '-';
    pending_hyphen = false;
    out += static_cast<char>(cp.value);
  }
  if (out.empty()) return "meeting";
  return out;
}

}  // namespace zarn::meeting_jobs
