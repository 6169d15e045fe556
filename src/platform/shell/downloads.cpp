/*
 * Turns a page's suggested file name into a new empty file in a folder. `reserve` cleans the name
 * once, then tries the candidates of `numbered_name` in order until one can be created. Creating
 * the file is itself the test for a free name, so no gap lies between checking and taking it.
 */
#include "platform/shell/downloads.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/fs/fs.hpp"

namespace zarn::shell::downloads {

std::string clean_name(std::string_view suggested) {
  std::string out;
  out.reserve(suggested.size());
  for (const char c : suggested) {
    // Plain `char` may be signed, which would make UTF-8 bytes negative and drop them as control
    // characters.
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\')
      out += '_';
    else if (u >= 0x20 && u != 0x7f)
      out += c;
  }
  if (out.empty() || out == "." || out == "..") return std::string(kFallbackName);
  return out;
}

namespace {

// The longest prefix of `s` within `bytes` that does not cut a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view s, std::size_t bytes) {
  if (s.size() <= bytes) return s;
  // Steps back while the first byte cut off is a continuation byte. For "aé" (61 c3 a9) and a
  // limit of 2, a9 moves the end to 1, leaving "a".
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xc0) == 0x80) --end;
  return s.substr(0, end);
}

}  // namespace

std::string numbered_name(std::string_view name, int number) {
  // A leading dot marks a hidden file, not an extension.
  const std::size_t dot = name.rfind('.');
  const bool has_ext = dot != std::string_view::npos && dot > 0;
  std::string_view stem = has_ext ? name.substr(0, dot) : name;
  std::string_view ext = has_ext ? name.substr(dot) : std::string_view{};
  const std::string suffix = number <= 1 ? "" : " (" + std::to_string(number) + ")";
  // An extension that leaves no room for a stem is part of the stem.
  if (ext.size() + suffix.size() >= kMaxNameBytes) {
    stem = name;
    ext = {};
  }
  // At least 1 after the check above. For number 2 and ".txt" it is 255 - 4 - 4 = 247 bytes of
  // stem.
  const std::size_t room = kMaxNameBytes - suffix.size() - ext.size();
  return std::string(utf8_prefix(stem, room)) + suffix + std::string(ext);
}

Result<std::filesystem::path> reserve(const std::filesystem::path& folder, std::string_view suggested) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec)
    return std::unexpected("Could not create the Downloads folder " + folder.string() + ": " + ec.message());
  // Holding the folder open keeps every attempt in the same directory, even if its path is renamed
  // meanwhile.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0)
    return std::unexpected("Could not open the Downloads folder " + folder.string() + ": " +
                           fs::os_error_text(errno));
  const std::string name = clean_name(suggested);
  for (int n = 1; n <= kMaxNumber; ++n) {
    const std::string candidate = numbered_name(name, n);
    const int fd =
        ::openat(dir, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      ::close(dir);
      return folder / candidate;
    }
    // With `O_EXCL` an existing symbolic link also gives EEXIST, so it counts as a taken name.
    // Other errors would not be cured by another number.
    if (errno != EEXIST) {
      // Saved first, since `close` may overwrite `errno`.
      const int err = errno;
      ::close(dir);
      return std::unexpected("Could not create " + (folder / candidate).string() + ": " +
                             fs::os_error_text(err));
    }
  }
  ::close(dir);
  return std::unexpected("Every name for " + name + " is taken in " + folder.string());
}

}  // namespace zarn::shell::downloads
