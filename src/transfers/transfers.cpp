/*
 * Moves audio between the local disk and an HTTP transport and decides which local files may be
 * read for it. Uploads and exports start from a path that is canonicalised and checked against the
 * audio roots. Downloads and exports write to a staged file, which takes the destination's name
 * only after a flush. An upload has no total time limit; its body reader and answer handler feed a
 * shared idle watchdog instead, while a download carries fixed timeouts and follows redirects
 * itself. The command methods at the end chain these steps and stop at the first failure.
 */
#include "transfers/transfers.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "base/crypto/random.hpp"
#include "base/fs/fs.hpp"
#include "base/logging/log.hpp"
#include "base/logging/targets.hpp"
#include "base/net/url.hpp"
#include "base/paths/audio_folders.hpp"
#include "base/paths/paths.hpp"
#include "base/result/result.hpp"
#include "base/text/case.hpp"
#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"
#include "platform/opener/opener.hpp"

namespace zarn::transfers {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// Upper bound of one read, both for the export copy and for each piece of an upload body; a
// transport that offers a smaller buffer gets smaller reads.
constexpr std::size_t kChunk = 65536;
// Downloads are bounded: no connection may hang, and the whole transfer ends within its limit.
constexpr auto kDownloadConnectTimeout = 30s;
constexpr auto kDownloadTimeout = 30min;
// Counts redirects followed, not requests: hops 0 to 9 may each redirect, an eleventh request is
// still sent, and a redirect in answer to that one ends the download.
constexpr int kMaxDownloadRedirects = 10;

// Follows symbolic links and removes "." and "..", so a containment check on the result sees the
// real location. The path must exist, so a missing file is an error here.
Result<stdfs::path> resolve(const stdfs::path& p) {
  std::error_code ec;
  auto c = stdfs::canonical(p, ec);
  if (ec) return std::unexpected(ec.message());
  return c;
}

// Owns one descriptor, with -1 for none. It has no move handling of its own: an owner that passes
// the descriptor on must reset the old one to -1, or it would be closed twice.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Accepts the characters HTTP allows in a header name. The parameter is unsigned because isalnum
// has undefined behaviour for negative values, which a plain char above 0x7F can have.
bool is_tchar(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
}

// Changes A to Z and no other byte, so comparing header and method names does not depend on the
// locale.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// A new file beside `destination`, written whole and flushed, then renamed over it: a failure
// leaves the destination as it was and no partial file behind.
class StagedFile {
 public:
  // The staged file lies in the destination's own folder because rename() cannot cross file
  // systems. That folder must already exist; both callers create it first.
  static Result<StagedFile> create(const stdfs::path& destination) {
    StagedFile f;
    f.destination_ = destination;
    // Only a name already taken leads to another try; other open errors, such as a missing
    // permission, end at once, since a new name would not cure them.
    for (int attempt = 0; attempt < 8; ++attempt) {
      const auto id = TRY(crypto::random_hex_id(8));
      // Fixed length whatever the destination's name: any name the folder takes, its staged file fits.
      f.temp_ = destination.parent_path() / fmt::format(".zarn-{}.part", id);
      // O_EXCL makes the open fail on an existing name instead of reusing that file, and O_CLOEXEC
      // keeps the descriptor out of programs started meanwhile.
      f.fd_.fd = ::open(f.temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (f.fd_.fd >= 0) return f;
      if (errno != EEXIST) return std::unexpected(fs::os_error_text(errno));
    }
    return std::unexpected(std::string("could not pick a temporary file name"));
  }
  StagedFile(StagedFile&& o) noexcept
      : destination_(std::move(o.destination_)), temp_(std::move(o.temp_)), committed_(o.committed_) {
    // The descriptor and the duty to unlink both pass to the new object: the source keeps -1 and
    // is marked committed, so its destructor does neither.
    fd_.fd = std::exchange(o.fd_.fd, -1);
    o.committed_ = true;
  }
  ~StagedFile() {
    // Runs on every early return between create() and a successful commit(), a failed rename
    // included, so callers need no cleanup code of their own.
    if (!committed_) ::unlink(temp_.c_str());
  }

  Result<void> write(std::string_view bytes) {
    // write() may take less than offered: if it accepts 4096 of 65536 bytes, the next pass offers
    // the remaining 61440. After EINTR nothing was written and the same view is offered again.
    while (!bytes.empty()) {
      auto n = ::write(fd_.fd, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(fs::os_error_text(errno));
      bytes.remove_prefix(std::size_t(n));
    }
    return {};
  }
  Result<void> flush() {
    // Has to come before commit(): with the order reversed, a crash could leave the final name on
    // a file whose contents never reached the disk.
    if (::fsync(fd_.fd) != 0) return std::unexpected(fs::os_error_text(errno));
    return {};
  }
  // rename() replaces a symbolic link at the destination itself, never its target.
  Result<void> commit() {
    ::close(std::exchange(fd_.fd, -1));
    // The descriptor was reset to -1 above, so the member's destructor will not close it again.
    // rename() swaps the name in one step, and a reader opens either the old file or the whole new
    // one.
    if (::rename(temp_.c_str(), destination_.c_str()) != 0) return std::unexpected(fs::os_error_text(errno));
    committed_ = true;
    return {};
  }

 private:
  StagedFile() = default;
  stdfs::path destination_;
  stdfs::path temp_;
  Fd fd_;
  bool committed_ = false;
};

}  // namespace

Result<stdfs::path> DesktopFolders::temp_root() { return paths::zarn_temp_dir(); }
Result<stdfs::path> DesktopFolders::app_data_dir() { return paths::app_data_dir(); }
Result<stdfs::path> DesktopFolders::downloads_dir() { return paths::downloads_dir(); }
Result<void> DesktopFolders::reveal(const stdfs::path& path) { return opener::reveal(path); }

Result<bool> inside_zarn_audio_roots(Folders& folders, const stdfs::path& resolved) {
  auto temp = folders.temp_root();
  if (!temp) return std::unexpected("Failed to create temp dir: " + temp.error());
  auto data = folders.app_data_dir();
  // The application data directory is optional: when it cannot be had, an empty path goes into the
  // check and the temporary root still counts.
  const auto check = TRY(paths::check_audio_folders(*temp, data ? *data : stdfs::path(), resolved));
  // An escaped folder is only logged and does not turn the call into an error.
  if (check.escaped)
    ZARN_LOG_WARN(kLogTarget, "{} Ignoring meeting-audio dir outside app data dir (symlink escape?): {}",
                  logging::kShellPrefix, check.escaped->string());
  return check.inside;
}

Result<stdfs::path> canonical_zarn_upload_file(Folders& folders, std::string_view path_text) {
  auto text = text::trim_white_space(path_text);
  if (text.size() >= 7 && text.starts_with("file://")) text.remove_prefix(7);
  auto file = resolve(stdfs::path(std::string(text)));
  if (!file) return std::unexpected("Failed to resolve upload file: " + file.error());
  // The check sees the resolved path, so a link inside a root that points elsewhere is refused.
  // Callers should open the returned path, not the text they were given.
  if (TRY(inside_zarn_audio_roots(folders, *file))) return *file;
  return std::unexpected(
      std::string("Refusing to upload file outside the Zarn temp or meeting-audio directories"));
}

Result<stdfs::path> canonical_zarn_audio_file(Folders& folders, std::string_view path_text) {
  // A missing file, an unavailable temporary root and a path outside the roots all become the same
  // refusal, so the cause is not in the result.
  auto r = canonical_zarn_upload_file(folders, path_text);
  if (!r)
    return std::unexpected(
        std::string("Refusing to read audio file outside the Zarn temp or meeting-audio directories"));
  return r;
}

std::string sanitize_download_filename(std::string_view name) {
  // Ill-formed bytes become U+FFFD here, so that the name on disk is the one the pages are shown.
  const std::string valid = text::to_valid_utf8(name);
  // The cut counts code points, so it cannot split a multi-byte character. Replacing single bytes
  // afterwards works because UTF-8 never uses the slash bytes inside a longer sequence:
  // "a/b\c.opus" becomes "a_b_c.opus".
  std::string out(text::first_code_points(valid, 128));
  for (auto& c : out)
    if (c == '/' || c == '\\') c = '_';
  // An empty name joined to a folder would name only the folder, so a blank one gets a fixed
  // replacement.
  if (text::is_blank(out)) return "recording.opus";
  return out;
}

// Reduces a text to lower-case ASCII letters and digits joined by single hyphens: "Q3 Review: Plan
// B!" gives "q3-review-plan-b", "Café 2" gives "caf-2", and "!!!", with nothing to keep, gives
// "meeting".
std::string sanitize_download_file_part(std::string_view input) {
  const auto lowered = text::to_lower(text::trim_white_space(input));
  std::string out;
  bool gap = false;
  for (std::size_t i = 0; i < lowered.size();) {
    const auto cp = text::decode_utf8(lowered, i);
    const char32_t c = cp.value;
    // Advances by at least one byte even for a decoded length of zero, or the loop would not end.
    i += std::max<std::size_t>(cp.length, 1);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      // The hyphen waits until a kept character follows the gap, so a run of separators yields one
      // hyphen and none is left at either end.
      if (gap && !out.empty()) out.push_back('-');
      gap = false;
      out.push_back(char(c));
    } else {
      gap = true;
    }
  }
  while (!out.empty() && out.front() == '-') out.erase(out.begin());
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out.empty() ? "meeting" : out;
}

Result<stdfs::path> downloads_audio_path(Folders& folders, std::string_view file_name) {
  auto dir = folders.downloads_dir();
  if (!dir) return std::unexpected(std::string("Could not find downloads directory"));
  // Only builds the path: nothing is created, and an existing file of that name is not looked for,
  // so a later commit replaces it.
  return *dir / sanitize_download_filename(file_name);
}

namespace {

// Ends a transfer that has made no progress for `bound`: every byte read for sending and the
// answer's arrival count as progress. The transfer's stop token is signalled from a thread of
// its own, which ends with the watchdog.
class IdleWatchdog {
 public:
  explicit IdleWatchdog(std::chrono::milliseconds bound)
      : bound_(bound), last_(Clock::now()), thread_([this](std::stop_token done) { watch(done); }) {}
  ~IdleWatchdog() {
    thread_.request_stop();
    {
      // Set under the mutex so that the watcher cannot test the flag, miss the notification and
      // then sleep on to its deadline, holding up the join.
      std::lock_guard lock(mu_);
      finished_ = true;
    }
    cv_.notify_all();
  }
  void progress() {
    std::lock_guard lock(mu_);
    last_ = Clock::now();
  }
  std::stop_token token() const { return stop_.get_token(); }
  bool fired() const { return fired_.load(); }

 private:
  using Clock = std::chrono::steady_clock;
  void watch(const std::stop_token& done) {
    std::unique_lock lock(mu_);
    while (!finished_ && !done.stop_requested()) {
      // Recomputed on each pass because progress() moves last_ without waking the thread. With a
      // bound of 300 s and progress at 200 s, the thread wakes at 300 s, finds the deadline at 500
      // s and sleeps again.
      const auto deadline = last_ + bound_;
      if (Clock::now() >= deadline) {
        // Set before the stop is requested, so code that sees the transfer stopped through this
        // token also finds fired() true.
        fired_.store(true);
        stop_.request_stop();
        return;
      }
      cv_.wait_until(lock, deadline);
    }
  }

  const std::chrono::milliseconds bound_;
  std::mutex mu_;
  std::condition_variable cv_;
  Clock::time_point last_;
  bool finished_ = false;
  std::atomic<bool> fired_{false};
  std::stop_source stop_;
  // Must stay the last member: the thread starts once everything it uses is built, and is joined
  // before any of that is destroyed.
  std::jthread thread_;
};

}  // namespace

Result<void> stream_put_signed_file(net::Transport& http, const stdfs::path& path, std::string_view url,
                                    const HeaderPairs& headers, std::chrono::milliseconds idle_timeout) {
  if (!url.starts_with("https://"))
    return std::unexpected(std::string("Only HTTPS signed uploads are allowed"));
  auto file = std::make_shared<Fd>();
  file->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file->fd < 0) return std::unexpected("Failed to open upload file: " + fs::os_error_text(errno));
  struct stat st{};
  // The size comes from the open descriptor, not the path, so it describes the file being read
  // even if the path is renamed meanwhile.
  if (::fstat(file->fd, &st) != 0)
    return std::unexpected("Failed to read upload file metadata: " + fs::os_error_text(errno));

  net::Request req;
  req.method = net::Method::Put;
  req.url = std::string(url);
  for (const auto& [name, value] : headers) {
    // Trimmed before the comparison, so " Host " is refused like "host"; the trimmed form is also
    // the one sent.
    const auto trimmed = text::trim_white_space(name);
    if (trimmed.empty()) return std::unexpected(std::string("Signed upload header name was empty"));
    const auto lower = ascii_lower(trimmed);
    // The body's framing and the peer are the client's: a signed header may not change them.
    if (lower == "content-length" || lower == "transfer-encoding" || lower == "host")
      return std::unexpected(fmt::format("Signed upload header not allowed: {}", trimmed));
    for (unsigned char c : trimmed)
      if (!is_tchar(c)) return std::unexpected(fmt::format("Invalid signed upload header name: {}", trimmed));
    // A carriage return or line feed in a value could begin another header line, so control
    // characters other than tab are refused. Bytes from 0x80 up pass.
    for (unsigned char c : value)
      if ((c < 0x20 && c != '\t') || c == 0x7F)
        return std::unexpected(fmt::format("Invalid signed upload header value for {}", trimmed));
    req.headers.push_back({std::string(trimmed), value});
  }

  // The clock starts before the connection is made, so time spent connecting counts as idle.
  auto watchdog = std::make_shared<IdleWatchdog>(idle_timeout);
  req.connect_timeout = idle_timeout;
  req.stop = watchdog->token();
  // After the last read the server may still be at work; the arrival of its answer's head restarts
  // the limit.
  req.on_head = [watchdog](const net::Response&) {
    watchdog->progress();
    return true;
  };
  // Shares ownership of the descriptor and the watchdog, so both last as long as the request can
  // call it. A result of 0 marks the end of the file.
  req.body = net::StreamBody{[file, watchdog](std::span<char> buf) -> Result<std::size_t> {
                               while (true) {
                                 auto n = ::read(file->fd, buf.data(), std::min(buf.size(), kChunk));
                                 if (n < 0 && errno == EINTR) continue;
                                 if (n < 0) return std::unexpected(fs::os_error_text(errno));
                                 watchdog->progress();
                                 return std::size_t(n);
                               }
                             },
                             std::uint64_t(st.st_size), ""};
  auto res = http.perform(req);
  // A stop from the watchdog comes back as a transport error; this flag turns it into the timeout
  // message. If the request succeeded, the status decides and the flag is ignored.
  const bool idle = watchdog->fired();
  if (!res) {
    if (idle) return std::unexpected(std::string("Upload network error: request timed out"));
    switch (res.error().kind) {
      case net::ErrorKind::Timeout:
        return std::unexpected(std::string("Upload network error: request timed out"));
      case net::ErrorKind::Connection:
        return std::unexpected(std::string("Upload network error: connection failed"));
      default:
        return std::unexpected(std::string("Upload network error"));
    }
  }
  if (res->status < 200 || res->status > 299)
    return std::unexpected(fmt::format("Upload failed: {}", res->status));
  return {};
}

Result<void> download_http_url_to_path(net::Transport& http, std::string_view url,
                                       const stdfs::path& destination) {
  if (!url.starts_with("http://") && !url.starts_with("https://"))
    return std::unexpected(std::string("Only http(s) URLs are allowed"));
  std::error_code ec;
  stdfs::create_directories(destination.parent_path(), ec);
  if (ec) return std::unexpected("Failed to prepare destination directory: " + ec.message());
  // Opened before the first request, so a folder that cannot be written to fails without network
  // traffic. The same staged file serves all hops.
  auto staged = StagedFile::create(destination);
  if (!staged) return std::unexpected("Failed to save file: " + staged.error());

  // Redirects are followed as a browser would, a bounded number of times and never from https to
  // plain http; only a 2xx answer's body is ever written, so a redirect's own body never becomes
  // the file.
  std::string current(url);
  for (int hop = 0;; ++hop) {
    // The handlers fill these three, so that a redirect, an HTTP error and a disk error can be
    // told apart after perform() returns. A status of 0 means that no head arrived.
    long status = 0;
    std::optional<std::string> location;
    std::optional<std::string> write_error;
    net::Request req;
    req.method = net::Method::Get;
    req.url = current;
    req.timeout = kDownloadTimeout;
    req.connect_timeout = kDownloadConnectTimeout;
    // The body streams into the staged file, so its size is the disk's to bound.
    req.body_limit = std::nullopt;
    req.on_head = [&](const net::Response& head) {
      status = head.status;
      if (status >= 300 && status <= 399) {
        if (auto to = head.header("Location")) location = std::string(*to);
        return false;
      }
      return status >= 200 && status <= 299;
    };
    req.on_body = [&](std::string_view chunk) {
      if (auto w = staged->write(chunk); !w) {
        write_error = w.error();
        return false;
      }
      return true;
    };
    auto res = http.perform(req);
    // A 3xx answer without a Location cannot be followed and falls through to the HTTP status
    // error below.
    if (status >= 300 && status <= 399 && location) {
      if (hop >= kMaxDownloadRedirects)
        return std::unexpected(
            fmt::format("Failed to download file: more than {} redirects", kMaxDownloadRedirects));
      auto from = net::Url::parse(current);
      // A relative Location such as "/b" takes its scheme and host from the current address, which
      // is why `current` changes with each hop.
      auto next = from ? from->resolve(*location) : Result<net::Url>(std::unexpected(from.error()));
      if (!next)
        return std::unexpected("Failed to download file: invalid redirect location: " + next.error());
      const std::string scheme = next->scheme();
      if (scheme != "http" && scheme != "https")
        return std::unexpected(std::string("Failed to download file: redirect to a non-http(s) URL"));
      // Compares with the current hop, not the first address: a chain may go from http to https,
      // but not back again.
      if (current.starts_with("https://") && scheme == "http")
        return std::unexpected(std::string("Failed to download file: redirect from https to http refused"));
      current = next->to_string();
      continue;
    }
    if (status != 0 && (status < 200 || status > 299))
      return std::unexpected(fmt::format("Failed to download file: HTTP status {}", status));
    // Tested before the transport's result, because a failed write also stops the transfer and
    // would otherwise be reported as a read error.
    if (write_error) return std::unexpected("Failed to save file: " + *write_error);
    if (!res) {
      if (status != 0) return std::unexpected("Failed to read file data: " + res.error().message);
      return std::unexpected("Failed to download file: " + res.error().message);
    }
    break;
  }
  if (auto f = staged->flush(); !f) return std::unexpected("Failed to save file: " + f.error());
  if (auto c = staged->commit(); !c) return std::unexpected("Failed to save file: " + c.error());
  return {};
}

Result<stdfs::path> copy_contained_audio_to_downloads(Folders& folders, std::string_view audio_path,
                                                      std::string_view file_name) {
  auto source = canonical_zarn_upload_file(folders, audio_path);
  if (!source)
    return std::unexpected(
        std::string("Refusing to export audio from outside the Zarn temp or meeting-audio directories"));
  // Unlike the download commands, an export refuses a name with separators instead of repairing
  // it: "a/b" is an error here, though sanitize_download_filename would make it "a_b".
  if (text::trim_white_space(file_name).empty() ||
      file_name.find_first_of("/\\:") != std::string_view::npos || file_name == "." || file_name == "..")
    return std::unexpected(std::string("Invalid download filename"));
  const auto destination = TRY(downloads_audio_path(folders, file_name));
  std::error_code ec;
  stdfs::create_directories(destination.parent_path(), ec);
  if (ec) return std::unexpected("Failed to prepare Downloads folder: " + ec.message());

  Fd in;
  in.fd = ::open(source->c_str(), O_RDONLY | O_CLOEXEC);
  if (in.fd < 0) return std::unexpected("Failed to read audio file for export: " + fs::os_error_text(errno));
  auto staged = StagedFile::create(destination);
  if (!staged) return std::unexpected("Failed to open Downloads destination: " + staged.error());
  std::vector<char> buf(kChunk);
  while (true) {
    auto n = ::read(in.fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected("Failed to read audio file for export: " + fs::os_error_text(errno));
    if (n == 0) break;
    // A failure midway returns with the staged file uncommitted, so an earlier export of the same
    // name survives.
    if (auto w = staged->write({buf.data(), std::size_t(n)}); !w)
      return std::unexpected("Failed to save audio file: " + w.error());
  }
  if (auto f = staged->flush(); !f) return std::unexpected("Failed to flush saved audio file: " + f.error());
  if (auto c = staged->commit(); !c) return std::unexpected("Failed to save audio file: " + c.error());
  return destination;
}

Result<void> TransferCommands::upload_signed_file(std::string_view url, std::string_view method,
                                                  const std::vector<SignedUploadHeader>& headers,
                                                  std::string_view path) {
  // Case does not matter, so "Put" passes. Method and address are checked before the path, and an
  // unsupported request touches no file.
  if (ascii_lower(method) != "put")
    return std::unexpected(std::string("Only PUT signed uploads are supported"));
  if (!url.starts_with("https://"))
    return std::unexpected(std::string("Only HTTPS signed uploads are allowed"));
  const auto file = TRY(canonical_zarn_upload_file(folders_, path));
  HeaderPairs pairs;
  for (const auto& h : headers) pairs.emplace_back(h.key, h.value);
  return stream_put_signed_file(http_, file, url, pairs, 300s);
}

Result<void> TransferCommands::save_audio_file_to_downloads(std::string_view audio_path,
                                                            std::string_view filename) {
  const auto destination = TRY(copy_contained_audio_to_downloads(folders_, audio_path, filename));
  ZARN_LOG_INFO(kLogTarget, "{} Local audio file copied to Downloads: {}", logging::kShellPrefix,
                destination.string());
  // The copy is already in place by now: a failed reveal is reported as an error but does not undo
  // it.
  if (auto r = folders_.reveal(destination); !r)
    return std::unexpected("Failed to open Finder: " + r.error());
  return {};
}

Result<std::string> TransferCommands::download_audio_to_temp(std::string_view url,
                                                             std::string_view filename) {
  auto root = folders_.temp_root();
  if (!root) return std::unexpected("Failed to create temp dir: " + root.error());
  // The name alone decides the path, so a second download under the same name replaces the first.
  const auto destination = *root / sanitize_download_filename(filename);
  TRY(download_http_url_to_path(http_, url, destination));
  // Bytes in the folder's own path may be ill-formed too, so the whole path is repaired before it
  // is returned as text.
  return text::to_valid_utf8(destination.string());
}

Result<void> TransferCommands::download_audio_file(std::string_view url, std::string_view filename) {
  const auto destination = TRY(downloads_audio_path(folders_, filename));
  TRY(download_http_url_to_path(http_, url, destination));
  ZARN_LOG_INFO(kLogTarget, "{} Audio file saved to: {}", logging::kShellPrefix, destination.string());
  if (auto r = folders_.reveal(destination); !r)
    return std::unexpected("Failed to open Finder: " + r.error());
  return {};
}

}  // namespace zarn::transfers
