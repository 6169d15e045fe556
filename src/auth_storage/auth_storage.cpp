/*
 * Keeps a string map in one JSON file and reloads it from disk for each operation, so no copy of
 * it lives in memory between calls. locked_with_map sets the path: take the lock, load the map,
 * hand it to the operation's lambda. Writers change that map and pass it to save_map before the
 * lock is released, while get only copies a value out. A missing, empty, oversized or unparsable
 * file counts as an empty map; other read failures end the operation.
 */
#include "auth_storage/auth_storage.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/fs/fs.hpp"
#include "base/json/read.hpp"
#include "base/json/write.hpp"
#include "base/logging/log.hpp"
#include "base/text/white_space.hpp"

namespace zarn::auth_storage {

namespace {

constexpr std::string_view kTarget = "zarn_lib::auth_storage";

// The reader's message quotes the values it refuses ("string \"…\"", "integer `…`"); in this
// file those may be tokens, which never reach the log.
std::string without_values(std::string_view message) {
  std::string out;
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (c == '"') {
      // A backslash skips the character after it, so an escaped quote does not end the value:
      // string "a\"b" becomes string "<redacted>". Without a closing quote, j runs to the end and
      // the rest of the message is dropped.
      std::size_t j = i + 1;
      while (j < message.size() && message[j] != '"') j += message[j] == '\\' ? 2 : 1;
      out += "\"<redacted>\"";
      i = j;
    } else if (c == '`' && (out.ends_with("integer ") || out.ends_with("floating point "))) {
      // Only a backtick right after "integer " or "floating point " opens a value; other
      // backticked text is copied as it is.
      const std::size_t j = message.find('`', i + 1);
      out += "`<redacted>`";
      i = j == std::string_view::npos ? message.size() : j;
    } else {
      out += c;
    }
  }
  return out;
}

// The configuration folder, created with any missing parents on every call.
Result<void> ensure_folder(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(fs::os_error_text(ec.value()));
  return {};
}

}  // namespace

Result<AuthMap> load_map(const std::filesystem::path& file, fs::Syscalls& sys) {
  TRY(ensure_folder(file));
  auto read = fs::read_file(file, fs::kDefaultReadCap, sys);
  if (!read) {
    if (read.error().kind == fs::ReadFailure::Missing) return AuthMap{};
    if (read.error().kind == fs::ReadFailure::TooLarge) {
      // Unreadable as a whole, like an unparsable file: the next save replaces it.
      logging::warn(kTarget, "[auth-storage] Failed to parse auth storage, using empty map: {}",
                    read.error().message);
      return AuthMap{};
    }
    // Returned rather than taken as an empty map: otherwise the next set would replace a file that
    // merely could not be read, losing its other entries.
    return std::unexpected(std::move(read.error().message));
  }
  if (read->empty()) return AuthMap{};
  auto map = json::read_text<AuthMap>(*read);
  if (!map) {
    // The file is left as it is; the next save replaces it.
    logging::warn(kTarget, "[auth-storage] Failed to parse auth storage, using empty map: {}",
                  without_values(map.error().to_string()));
    return AuthMap{};
  }
  return std::move(*map);
}

Result<void> save_map(const std::filesystem::path& file, const AuthMap& map, fs::Syscalls& sys) {
  TRY(ensure_folder(file));
  const std::string bytes = json::write_text_pretty(map);
  if (bytes.size() > fs::kDefaultReadCap) {
    return std::unexpected(
        fmt::format("Auth storage would grow to {} bytes, past its limit of {}; nothing was stored.",
                    bytes.size(), fs::kDefaultReadCap));
  }
  // Private from the temporary file's first byte: the tokens are never readable by others.
  return fs::replace_file(file, bytes, 0600, sys);
}

TokenStore::TokenStore(Result<std::filesystem::path> file, Options options)
    : file_(std::move(file)), options_(std::move(options)) {
  // The error stays in file_, and TRY(file_) hands it back in each locked operation.
  if (!file_) return;
  if (auto removed = fs::remove_replace_leftovers(*file_); !removed) {
    logging::warn(kTarget, "[auth-storage] Could not remove unfinished saves: {}", removed.error());
  } else if (*removed > 0) {
    logging::info(kTarget, "[auth-storage] Removed {} unfinished save(s)", *removed);
  }
}

// The map given to fn is local to this cycle, so changes that fn does not pass to save_map are
// lost. The inner lambda spells out its return type because TRY returns an error where fn returns
// a Result.
template <class Fn>
auto TokenStore::locked_with_map(Fn&& fn) {
  // Every command: take the lock, load, then the command's own step.
  return lock_.run([&]() -> std::invoke_result_t<Fn, AuthMap&> {
    const auto& file = TRY(file_);
    auto map = TRY(load_map(file, syscalls()));
    if (options_.inside_lock) options_.inside_lock();
    return fn(map);
  });
}

Result<std::optional<std::string>> TokenStore::get(const std::string& key) {
  return locked_with_map([&](AuthMap& map) -> Result<std::optional<std::string>> {
    auto it = map.find(key);
    if (it == map.end()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second};
  });
}

Result<void> TokenStore::set(const std::string& key, const std::string& value) {
  return locked_with_map([&](AuthMap& map) {
    map.insert_or_assign(key, value);
    return save_map(*file_, map, syscalls());
  });
}

Result<void> TokenStore::remove(const std::string& key) {
  return locked_with_map([&](AuthMap& map) {
    map.erase(key);
    return save_map(*file_, map, syscalls());
  });
}

Result<bool> TokenStore::seed_if_empty(const AuthMap& entries) {
  return locked_with_map([&](AuthMap& map) -> Result<bool> {
    const std::string marker(kMigrationMarkerKey);
    if (map.contains(marker)) return false;
    // One shared key is enough to skip all entries: with "a" stored and entries "a" and "b", "b"
    // is not added and the result is false. Empty entries count as seeded.
    const bool seeded =
        std::ranges::none_of(entries, [&](const auto& entry) { return map.contains(entry.first); });
    if (seeded) {
      for (const auto& [key, value] : entries) map.insert_or_assign(key, value);
    }
    // Set even when nothing was seeded, so a later call stops at the marker. It goes into the same
    // save as the entries, so neither is written without the other.
    map.insert_or_assign(marker, "1");
    TRY(save_map(*file_, map, syscalls()));
    return seeded;
  });
}

Result<std::optional<std::string>> TokenStore::current_jwt() {
  auto stored = TRY(get(std::string(kAccountTokenKey)));
  if (!stored) return std::optional<std::string>{};
  // Trimmed outside the lock.
  const std::string_view token = text::trim_white_space(*stored);
  if (token.empty()) return std::optional<std::string>{};
  return std::optional<std::string>{std::string(token)};
}

}  // namespace zarn::auth_storage
