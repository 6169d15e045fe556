/*
 * Finds a newer version in a list of feeds and fetches its package into a file that is handed over
 * only after its signature has been checked. The builder parses key and running version up front,
 * so a bad one fails before any transfer. Feed and package transfers run alike: an IdleWatch
 * thread supplies the request's stop token, the handlers report arriving bytes to it, and a
 * failure is put into words by asking the watch first. Handlers write to local variables of the
 * calling function, which are read after perform() returns.
 */
#include "updater/updater.hpp"

#include <fmt/format.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "base/crypto/base64.hpp"
#include "updater/manifest.hpp"
#include "updater/semver.hpp"

namespace zarn::updater {

namespace {

using Clock = std::chrono::steady_clock;

std::string seconds_text(std::chrono::milliseconds d) {
  return fmt::format("{:g}s", static_cast<double>(d.count()) / 1000.0);
}

// Aborts a transfer (through its stop token) once no byte has arrived for `limit`.
class IdleWatch {
 public:
  // Compares the time of the last byte with `limit` about every 50 ms, on its own thread. The
  // clock starts at construction, so the wait for the first byte, connecting included, counts as
  // idle time.
  explicit IdleWatch(std::chrono::milliseconds limit)
      : limit_(limit), last_(Clock::now().time_since_epoch().count()), thread_([this](std::stop_token st) {
          std::unique_lock lock(mu_);
          while (!st.stop_requested()) {
            const auto last = Clock::time_point(Clock::duration(last_.load()));
            if (Clock::now() - last >= limit_) {
              stalled_ = true;
              source_.request_stop();
              return;
            }
            // The predicate is never true, so this is a plain sleep that gives up `mu_` meanwhile
            // and ends early when the thread is asked to stop.
            cv_.wait_for(lock, st, std::chrono::milliseconds(50), [] { return false; });
          }
        }) {}
  ~IdleWatch() { thread_.request_stop(); }

  void touch() { last_.store(Clock::now().time_since_epoch().count()); }
  std::stop_token token() const { return source_.get_token(); }
  bool stalled() const {
    std::lock_guard lock(mu_);
    return stalled_;
  }

 private:
  std::chrono::milliseconds limit_;
  std::atomic<Clock::rep> last_;
  std::stop_source source_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  bool stalled_ = false;
  // Declared last so that the thread starts after the members it uses exist and, in destruction,
  // is joined before they go.
  std::jthread thread_;
};

std::string transfer_error(const net::Error& e, const IdleWatch& idle, const NetworkLimits& limits,
                           std::chrono::milliseconds cap) {
  // Asked first: the watch ends a transfer through the stop token, so the transport knows only
  // that it was told to stop, not that a stall was the cause.
  if (idle.stalled())
    return fmt::format("the transfer stalled: no data for {}", seconds_text(limits.idle_timeout));
  if (e.kind == net::ErrorKind::Timeout)
    return fmt::format("the transfer did not finish within {}", seconds_text(cap));
  return e.message;
}

}  // namespace

UpdaterBuilder::UpdaterBuilder(UpdaterConfig config, UpdaterServices services)
    : config_(std::move(config)), services_(std::move(services)) {
  for (const auto& text : config_.endpoints) {
    if (auto url = net::Url::parse(text)) endpoints_.push_back(std::move(*url));
  }
}

Result<void> UpdaterBuilder::set_endpoints(std::vector<net::Url> endpoints) {
  if (endpoints.empty()) return std::unexpected(std::string("no update feed given"));
  for (const auto& url : endpoints) {
    // The package's signature is checked, but the feed also says which version is offered:
    // it comes over TLS only.
    if (url.scheme() != "https")
      return std::unexpected(fmt::format("update feeds must use https, not {}", url.scheme()));
  }
  endpoints_ = std::move(endpoints);
  return {};
}

Result<Updater> UpdaterBuilder::build() const {
  if (endpoints_.empty()) return std::unexpected(std::string("no update feed configured"));
  auto key = TRY(MinisignPublicKey::parse_base64(config_.pubkey));
  TRY(Version::parse(services_.current_version));  // refused before any feed is asked
  return Updater(services_, std::move(key), endpoints_);
}

Result<std::optional<Update>> Updater::check() const {
  std::string last_error;
  for (const auto& feed : endpoints_) {
    auto result = check_feed(feed);
    // "No update" is a success too, an empty optional, and ends the search. Only a failing feed
    // passes the turn to the next, and only the last failure is reported.
    if (result) return result;
    last_error = result.error();
  }
  return std::unexpected(last_error);
}

Result<std::optional<Update>> Updater::check_feed(const net::Url& feed) const {
  const NetworkLimits& limits = services_.limits;
  IdleWatch idle(limits.idle_timeout);
  net::Request request;
  request.url = feed.to_string();
  request.headers = {{"Accept", "application/json"}};
  request.connect_timeout = limits.connect_timeout;
  request.timeout = limits.feed_cap;
  request.stop = idle.token();
  std::string body;
  request.on_head = [&](const net::Response&) {
    idle.touch();
    return true;
  };
  request.on_body = [&](std::string_view chunk) {
    idle.touch();
    body.append(chunk);
    return true;
  };
  auto response = services_.http.perform(request);
  if (!response) {
    return std::unexpected("could not fetch the update feed: " +
                           transfer_error(response.error(), idle, limits, limits.feed_cap));
  }
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(fmt::format("the update feed answered with status {}", response->status));
  }
  Manifest manifest = TRY(parse_manifest(body, services_.platform));
  const Version current = TRY(Version::parse(services_.current_version));
  // An equal version counts as no update: with 1.2.0 running, 1.2.0, 1.2.0-beta.2 and
  // 1.2.0+build.7 give an empty optional, while 1.2.1-beta.1 is offered.
  if (compare(manifest.version, current) <= 0) return std::optional<Update>{};
  if (auto url = net::Url::parse(manifest.url); !url || url->scheme() != "https") {
    return std::unexpected(std::string("the update feed's package address is not an https URL"));
  }
  return std::optional<Update>(Update{
      .current_version = services_.current_version,
      .version = manifest.version_text,
      .date = manifest.pub_date,
      .body = manifest.notes,
      .download_url = manifest.url,
      .signature = manifest.signature,
      .raw_json = std::move(manifest.raw),
  });
}

Result<PackageFile> Updater::download(const Update& update, const std::filesystem::path& into,
                                      const OnChunk& on_chunk, const OnFinished& on_finished) const {
  auto signature_text = crypto::decode_base64(update.signature);
  if (!signature_text) return std::unexpected("invalid signature: " + signature_text.error());
  // Signature and target file come before the request, so a malformed signature or a folder that
  // cannot take the file costs no transfer.
  const MinisignSignature signature = TRY(parse_minisign(key_, *signature_text));
  PackageFile package = TRY(PackageFile::create(into));

  const NetworkLimits& limits = services_.limits;
  IdleWatch idle(limits.idle_timeout);
  net::Request request;
  request.url = update.download_url;
  request.headers = {{"Accept", "application/octet-stream"}};
  request.connect_timeout = limits.connect_timeout;
  request.timeout = limits.download_cap;
  request.stop = idle.token();
  // The package goes to a file, bounded below by the largest package an update may be.
  request.body_limit = std::nullopt;
  std::optional<std::uint64_t> total;
  long status = 0;
  bool too_large = false;
  std::optional<std::string> write_error;
  request.on_head = [&](const net::Response& head) {
    idle.touch();
    status = head.status;
    if (status < 200 || status > 299) return false;
    if (auto length = head.header("Content-Length")) {
      std::uint64_t n = 0;
      auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
      // Only a value that is digits to its end counts; "12x" or one past 64 bits leaves `total`
      // empty, and the limit then rests on the bytes received.
      if (ec == std::errc{} && end == length->data() + length->size()) total = n;
    }
    too_large = total && *total > limits.max_package_bytes;
    return !too_large;
  };
  request.on_body = [&](std::string_view chunk) {
    idle.touch();
    // Compares with the room left, so nothing is added that could overflow. The bound is
    // inclusive: with 512 MiB allowed and 511 stored, a chunk of 1 MiB fits and one byte more is
    // refused before it is written.
    if (chunk.size() > limits.max_package_bytes - package.size()) {
      too_large = true;
      return false;
    }
    if (auto written = package.append(chunk); !written) {
      write_error = written.error();
      return false;
    }
    if (on_chunk) on_chunk(chunk.size(), total);
    return true;
  };
  auto response = services_.http.perform(request);
  // Recorded causes are tested before `response`, so a refusal by a handler is reported with its
  // own reason rather than as a transport error. Status 0 means that no head arrived, which leaves
  // the transport's error to speak.
  if (status != 0 && (status < 200 || status > 299)) {
    return std::unexpected(fmt::format("Download request failed with status: {}", status));
  }
  if (too_large) {
    return std::unexpected(fmt::format("the package is larger than the {} MiB an update may be",
                                       limits.max_package_bytes / (1024 * 1024)));
  }
  if (write_error) return std::unexpected(*write_error);
  if (!response) return std::unexpected(transfer_error(response.error(), idle, limits, limits.download_cap));
  // Marks the end of the transfer, not acceptance: the checks below can still refuse the package.
  if (on_finished) on_finished();
  // Reads the package back from the file, so what is checked is what was stored and what the
  // caller will receive.
  const std::string comment =
      TRY(verify_minisign(key_, signature, [&package](const std::function<void(std::string_view)>& piece) {
        return package.read_all(piece);
      }));
  if (auto signed_for = signed_version(comment); signed_for && *signed_for != update.version) {
    return std::unexpected(fmt::format("the package is signed for version {}, not for the offered {}",
                                       *signed_for, update.version));
  }
  return package;
}

}  // namespace zarn::updater
