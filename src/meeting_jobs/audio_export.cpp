/*
 * Decides whether an audio file lies in one of the application's two audio folders, and copies
 * such files into Downloads as one set. Each source path is resolved and checked before anything
 * is written. StagedSet then copies every file under a hidden name, and only when all copies are
 * on disk does it give them their visible names, which share one number. The order matters: data
 * is flushed before a name is linked, and the folder is flushed before the caller learns the
 * destinations. The two sanitizing functions at the end work on text alone.
 */
#include "meeting_jobs/audio_export.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include "base/logging/log.hpp"
#include "base/logging/targets.hpp"
#include "base/paths/audio_folders.hpp"
#include "base/text/case.hpp"
#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"

namespace zarn::meeting_jobs {

namespace {

namespace fs = std::filesystem;

std::string os_error(int err) { return std::system_category().message(err); }

// Compares plain ranges on the decoded character, so the locale has no influence and an accented
// letter does not count.
bool is_ascii_alnum(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

Result<bool> inside_audio_roots(const AudioRoots& roots, const fs::path& resolved) {
  std::error_code ec;
  const fs::path temp_root = roots.temp_dir / "zarn";
  // Even a plain question creates the temporary root, so it exists by the time the folders are
  // checked. An existing folder is not an error.
  fs::create_directories(temp_root, ec);
  if (ec) return std::unexpected("Failed to create temp dir: " + ec.message());
  const auto check = TRY(paths::check_audio_folders(temp_root, roots.app_data_dir, resolved));
  // The warning does not decide anything; the answer below comes from `inside`.
  if (check.escaped)
    logging::log(logging::Level::Warn, logging::targets::kApp,
                 "{} Ignoring meeting-audio dir outside app data dir (symlink escape?): {}",
                 logging::kShellPrefix, check.escaped->string());
  return check.inside;
}

Result<fs::path> canonical_zarn_upload_file(const AudioRoots& roots, std::string_view path_text) {
  std::string_view path = text::trim_white_space(path_text);
  if (path.size() >= 7 && path.substr(0, 7) == "file://") path.remove_prefix(7);

  std::error_code ec;
  // Links are resolved before the containment check, so a link inside a root that points elsewhere
  // is judged by its target. The file must exist for this to succeed. Callers should go on with
  // the returned path, since that is the one that was checked.
  const fs::path canonical = fs::canonical(fs::path(std::string(path)), ec);
  if (ec) return std::unexpected("Failed to resolve upload file: " + ec.message());
  if (TRY(inside_audio_roots(roots, canonical))) return canonical;
  return std::unexpected("Refusing to upload file outside the Zarn temp or meeting-audio directories");
}

Result<void> sync_directory(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error(errno));
  const int rc = ::fsync(fd);
  // Saved at once, because the close that follows may overwrite errno.
  const int err = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(os_error(err));
  return {};
}

namespace {

constexpr std::size_t kCopyChunk = 64 * 1024;
// Past this many numbered names for one set the folder is taken to be full of them.
constexpr unsigned kMaxNameNumber = 9999;

// Owns one descriptor, with -1 for none. Copying is disabled because two owners would close the
// same number twice, and by the second time it could belong to another file.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Judges the name as the caller gave it. A name with a separator is therefore refused outright and
// does not reach sanitize_download_filename, which would have turned the separator into an
// underscore.
bool valid_file_name(std::string_view name) {
  return !text::is_blank(name) && name.find_first_of("/\\:") == std::string_view::npos && name != "." &&
         name != "..";
}

// `name` for the set's `number`: as given for 1, else "-N" before the extension.
std::string numbered(const std::string& name, unsigned number) {
  if (number < 2) return name;
  const std::string suffix = "-" + std::to_string(number);
  const auto dot = name.rfind('.');
  // A dot at the very start does not begin an extension. For number 2, "a.b.opus" becomes
  // "a.b-2.opus", "notes" becomes "notes-2" and ".opus" becomes ".opus-2".
  if (dot == std::string::npos || dot == 0) return name + suffix;
  return name.substr(0, dot) + suffix + name.substr(dot);
}

// Anything under the name, a dangling link included, and anything that cannot be looked at.
bool name_taken(int dir, const std::string& name) {
  struct stat st{};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// Gives the file `from` the name `to` unless `to` exists; 0 or the error. Where the file system
// has no such rename, a hard link refuses an existing name the same way.
int link_without_replacing(int dir, const std::string& from, const std::string& to) {
  if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // These two errors mean that the file system or the kernel lacks the rename flag. Any other
  // error, EEXIST above all, is the real answer and must reach the caller.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // After the link both names refer to the same file. Failing to drop the hidden name is ignored,
  // because the file already stands under its final name.
  if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0) return errno;
  (void)::unlinkat(dir, from.c_str(), 0);
  return 0;
}

// The staged copies of one export in the Downloads folder, each under its hidden name until it is
// linked in; whatever is still staged when the set is dropped is removed.
class StagedSet {
 public:
  // The descriptor is borrowed: it must stay open until the set is destroyed, since the destructor
  // still removes files through it.
  explicit StagedSet(int dir) : dir_(dir) {}
  StagedSet(const StagedSet&) = delete;
  StagedSet& operator=(const StagedSet&) = delete;
  ~StagedSet() {
    for (const auto& name : staged_) (void)::unlinkat(dir_, name.c_str(), 0);
  }

  Result<void> stage(const fs::path& source) {
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) return std::unexpected("Failed to read audio file for export: " + os_error(errno));
    Fd out;
    std::string name;
    for (int tries = 0; out.fd < 0; ++tries) {
      name = ".zarn-export-" + std::to_string(::getpid()) + "-" + std::to_string(random_()) + ".part";
      // O_EXCL makes the open fail if the name exists, so a file of another process is not written
      // into. The mode is narrowed by the process's umask.
      out.fd = ::openat(dir_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      // Only a name collision is worth another random name, and after 17 attempts that ends too.
      // Other errors return at once.
      if (out.fd < 0 && (errno != EEXIST || tries >= 16))
        return std::unexpected("Failed to open Downloads destination: " + os_error(errno));
    }
    // Recorded before the first byte is copied, so a read or write that fails below still leaves
    // the partial file to the destructor.
    staged_.push_back(name);
    std::vector<char> buffer(kCopyChunk);
    for (;;) {
      const ssize_t n = ::read(in.fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected("Failed to read audio file for export: " + os_error(errno));
      if (n == 0) break;
      for (ssize_t written = 0; written < n;) {
        // A write may accept less than it was offered. If 65536 bytes were read and 40000 written,
        // the next round offers the remaining 25536 from offset 40000.
        const ssize_t w = ::write(out.fd, buffer.data() + written, static_cast<std::size_t>(n - written));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return std::unexpected("Failed to save audio file: " + os_error(errno));
        written += w;
      }
    }
    // Flushed while the name is still hidden, so a visible name does not appear before its content
    // has been handed to the disk.
    if (::fsync(out.fd) != 0) return std::unexpected("Failed to flush saved audio file: " + os_error(errno));
    // The member is set to -1 first so that the destructor does not close the descriptor again.
    // The result is checked because some file systems report a failed write only at close.
    const int closed = ::close(std::exchange(out.fd, -1));
    if (closed != 0) return std::unexpected("Failed to save audio file: " + os_error(errno));
    return {};
  }

  // Links every staged copy in under `names` at the first number where all are free. A name taken
  // between the look and the link puts the copies linked so far back and tries the next number.
  Result<std::vector<std::string>> link_in(const std::vector<std::string>& names) {
    // Entry i of `names` belongs to staged copy i, so there must be as many names as stage calls,
    // in the same order. One number serves the whole set: if "mic.opus" and "system-2.opus" exist,
    // the pair becomes "mic-3.opus" and "system-3.opus".
    for (unsigned number = 1; number <= kMaxNameNumber; ++number) {
      std::vector<std::string> finals;
      for (const auto& name : names) finals.push_back(numbered(name, number));
      // A cheap look that skips numbers known to be taken. It guarantees nothing, because a name
      // can appear right after it; the link step makes the binding check.
      if (std::ranges::any_of(finals, [&](const std::string& f) { return name_taken(dir_, f); })) continue;
      std::size_t linked = 0;
      int err = 0;
      for (; linked < finals.size(); ++linked) {
        err = link_without_replacing(dir_, staged_[linked], finals[linked]);
        if (err != 0) break;
      }
      if (err == 0) {
        staged_.clear();
        return finals;
      }
      while (linked > 0) {
        --linked;
        (void)::renameat2(dir_, finals[linked].c_str(), dir_, staged_[linked].c_str(), RENAME_NOREPLACE);
      }
      // Only a name taken meanwhile can be cured by a higher number. Another error would most
      // likely repeat at each one, so it ends the export.
      if (err != EEXIST) return std::unexpected("Failed to save audio file: " + os_error(err));
    }
    return std::unexpected(std::string("Failed to save audio file: no free name in the Downloads folder"));
  }

 private:
  int dir_;
  std::vector<std::string> staged_;
  std::random_device random_;
};

}  // namespace

Result<std::vector<fs::path>> copy_contained_audio_to_downloads(const AudioRoots& roots,
                                                                const fs::path& downloads_dir,
                                                                std::span<const AudioExport> files) {
  std::vector<fs::path> sources;
  std::vector<std::string> names;
  // Every file is checked before the Downloads folder is touched, so one refused file stops the
  // whole set with nothing created.
  for (const auto& file : files) {
    auto source = canonical_zarn_upload_file(roots, file.audio_path);
    // A missing file and one outside the roots get the same fixed text; the detail of the inner
    // error is dropped.
    if (!source) return std::unexpected(kExportRefusedText);
    if (!valid_file_name(file.file_name)) return std::unexpected("Invalid download filename");
    sources.push_back(std::move(*source));
    names.push_back(sanitize_download_filename(file.file_name));
  }
  if (downloads_dir.empty()) return std::unexpected("Could not find downloads directory");

  std::error_code ec;
  fs::create_directories(downloads_dir, ec);
  if (ec) return std::unexpected("Failed to prepare Downloads folder: " + ec.message());
  // Staging and linking both work relative to this descriptor. It is declared before `staged` and
  // therefore closed after it, which the cleanup in StagedSet needs.
  Fd dir(::open(downloads_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return std::unexpected("Failed to prepare Downloads folder: " + os_error(errno));

  StagedSet staged(dir.fd);
  for (const auto& source : sources) TRY(staged.stage(source));
  const auto finals = TRY(staged.link_in(names));
  // The names must be durable too before the caller lets the originals go.
  if (auto synced = sync_directory(downloads_dir); !synced)
    return std::unexpected("Failed to flush Downloads folder: " + synced.error());
  std::vector<fs::path> destinations;
  // Destinations come out in the order of `files`, so a caller can match them by index.
  for (const auto& name : finals) destinations.push_back(downloads_dir / name);
  return destinations;
}

Result<fs::path> copy_contained_audio_to_downloads(const AudioRoots& roots, const fs::path& downloads_dir,
                                                   std::string_view audio_path, std::string_view file_name) {
  const AudioExport file{std::string(audio_path), std::string(file_name)};
  auto copied = TRY(copy_contained_audio_to_downloads(roots, downloads_dir, std::span(&file, 1)));
  // One file in means exactly one destination out, so the front element exists.
  return std::move(copied.front());
}

std::string sanitize_download_filename(std::string_view name) {
  // The limit counts characters, not bytes, so a multi-byte character is not cut in half: 128
  // times "é" is kept whole as 256 bytes.
  std::string out(text::first_code_points(name, 128));
  for (char& c : out) {
    // Working byte by byte is sound in UTF-8, where neither separator can occur inside a longer
    // character.
    if (c == '/' || c == '\\') c = '_';
  }
  if (text::is_blank(out)) return "recording.opus";
  return out;
}

// Keeps ASCII letters and digits and closes the gaps with hyphens: " Q3 Réview / Plan " is trimmed
// and lowered, then becomes "q3-r-view-plan", where the é and the run " / " each count as one gap.
std::string sanitize_download_file_part(std::string_view part) {
  const std::string lowered = text::to_lower(text::trim_white_space(part));
  std::string out;
  // A run of dropped characters becomes one hyphen, written only between kept ones.
  bool pending_hyphen = false;
  for (std::size_t i = 0; i < lowered.size();) {
    const text::CodePoint cp = text::decode_utf8(lowered, i);
    // Progress depends on this length being at least 1, for an invalid byte as well.
    i += cp.length;
    if (!cp.valid || !is_ascii_alnum(cp.value)) {
      pending_hyphen = true;
      continue;
    }
    // Nothing is written before the first kept character, and a gap at the end stays pending, so
    // the result neither starts nor ends with a hyphen.
    if (pending_hyphen && !out.empty()) out += '-';
    pending_hyphen = false;
    out += static_cast<char>(cp.value);
  }
  if (out.empty()) return "meeting";
  return out;
}

}  // namespace zarn::meeting_jobs
