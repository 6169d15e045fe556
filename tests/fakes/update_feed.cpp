/*
 * Serves release feeds and packages from a loopback server, whole or broken on purpose. A feed's
 * text is fixed when it is published, while packages are looked up on each request under the
 * mutex, so a change of delivery or status also affects packages published earlier. Streamed
 * packages bypass that lookup: they take over the connection, write made-up bytes themselves and
 * add to a counter shared with the feed.
 */
#include "fakes/update_feed.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "fakes/loopback_takeover.hpp"

namespace zarn::fakes {

namespace {

// Base64 gives 4 characters for every 3 bytes begun, and EVP_EncodeBlock adds a terminating zero,
// hence the extra byte. For 4 bytes the buffer is 9 long and the returned length is 8, so the
// resize drops the zero.
std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Writes a made-up body of a given size, piece by piece, until it is all out or the client has
// gone.
class StreamedPackage final : public ConnectionTakeover {
 public:
  // The counter is shared, so several streams add to one total, and it stays alive while a stream
  // or the feed still holds it.
  StreamedPackage(std::uint64_t size, bool with_length, std::shared_ptr<std::atomic<std::uint64_t>> streamed)
      : size_(size), with_length_(with_length), streamed_(std::move(streamed)) {}

  boost::asio::awaitable<void> serve(PlainStream& stream, Request, boost::beast::flat_buffer&) override {
    co_await stream_to(stream);
  }
  boost::asio::awaitable<void> serve(TlsStream& stream, Request, boost::beast::flat_buffer&) override {
    co_await stream_to(stream);
  }

 private:
  // Serves plain and TLS connections alike. The request's content plays no part in what is
  // written.
  template <class Stream>
  boost::asio::awaitable<void> stream_to(Stream& stream) {
    // Write errors come back as values instead of exceptions, so a client that leaves just ends
    // the coroutine.
    constexpr auto use_tuple = boost::asio::as_tuple(boost::asio::use_awaitable);
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/gzip\r\nConnection: close\r\n";
    head += with_length_ ? fmt::format("Content-Length: {}\r\n\r\n", size_)
                         : "Transfer-Encoding: chunked\r\n\r\n";
    if (auto [ec, n] = co_await boost::asio::async_write(stream, boost::asio::buffer(head), use_tuple); ec)
      co_return;
    // Framed once, so the host allocates nothing per piece however long it streams.
    const auto frame = [this](std::size_t n) {
      // In chunked form a piece is its size in hex, the bytes and a line end, so a full piece
      // starts with "10000". With a length, the bytes go out bare.
      const std::string piece(n, 'p');
      return with_length_ ? piece : fmt::format("{:x}\r\n{}\r\n", n, piece);
    };
    constexpr std::size_t kPiece = 64 * 1024;
    const std::string full = frame(kPiece);
    for (std::uint64_t sent = 0; sent < size_;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size_ - sent));
      // Only a short final piece is built here. A size of 150000 goes out as 65536, 65536 and
      // 18928 bytes, the first two from the same buffer.
      const std::string last = n == kPiece ? std::string() : frame(n);
      auto [ec, w] = co_await boost::asio::async_write(stream, boost::asio::buffer(n == kPiece ? full : last),
                                                       use_tuple);
      if (ec) co_return;
      // Counts payload bytes, without the chunk framing, and only once the piece was written
      // completely.
      sent += n;
      streamed_->fetch_add(n);
    }
    // The empty chunk tells the client that the body is complete; with a length, the byte count
    // does that.
    if (!with_length_) {
      (void)co_await boost::asio::async_write(stream, boost::asio::buffer(std::string_view("0\r\n\r\n")),
                                              use_tuple);
    }
  }

  std::uint64_t size_;
  bool with_length_;
  std::shared_ptr<std::atomic<std::uint64_t>> streamed_;
};

}  // namespace

std::string feed_json(const FeedRelease& release, const std::string& package_url) {
  nlohmann::ordered_json doc;
  doc["version"] = release.version;
  if (release.notes) doc["notes"] = *release.notes;
  if (release.pub_date) doc["pub_date"] = *release.pub_date;
  doc["platforms"][release.platform] = {{"signature", base64(release.signature_file)}, {"url", package_url}};
  std::string text = doc.dump();
  // Goes in right after the opening brace as raw text, giving {"required": true,"version":...}.
  // The comma is always right because "version" follows.
  if (!release.extra_members.empty()) text.insert(1, release.extra_members + ",");
  return text;
}

UpdateFeed::UpdateFeed() {
  server_.route("GET", "/packages/*", [this](const RecordedRequest& r) {
    return package_reply(r.path().substr(std::string("/packages/").size()));
  });
}

void UpdateFeed::publish(const std::string& feed_file, const FeedRelease& release) {
  {
    // The package is stored before the feed's route is set, so a client that reads the new feed
    // can already fetch what it names. Publishing the same package name again replaces its bytes.
    std::lock_guard lock(mu_);
    packages_[release.package_name] = release.package;
  }
  const std::string body = feed_json(release, package_url(release.package_name));
  server_.route("GET", "/" + feed_file, [body](const RecordedRequest&) { return Reply::json(200, body); });
}

void UpdateFeed::serve_raw(const std::string& feed_file, int status, std::string body) {
  server_.route("GET", "/" + feed_file, [status, body](const RecordedRequest&) {
    return Reply::text(status, body, "application/json");
  });
}

void UpdateFeed::stall_feed(const std::string& feed_file) {
  server_.route("GET", "/" + feed_file, [](const RecordedRequest&) { return Reply::failing(Fault::Stall); });
}

void UpdateFeed::set_delivery(PackageDelivery delivery) {
  std::lock_guard lock(mu_);
  delivery_ = delivery;
}

void UpdateFeed::set_package_status(int status) {
  std::lock_guard lock(mu_);
  package_status_ = status;
}

void UpdateFeed::stream_package(const std::string& name, std::uint64_t size, bool with_length) {
  server_.take_over("/packages/" + name, std::make_shared<StreamedPackage>(size, with_length, streamed_));
}

std::uint64_t UpdateFeed::streamed_bytes() const { return streamed_->load(); }

std::size_t UpdateFeed::requests_to(const std::string& prefix) const {
  std::size_t n = 0;
  for (const auto& r : server_.requests()) n += r.path().starts_with(prefix) ? 1 : 0;
  return n;
}

// An unknown name gives 404 even when another status is set, since the lookup comes first. The
// lock is held while the reply is built because the package's bytes are read by reference.
Reply UpdateFeed::package_reply(const std::string& name) {
  std::lock_guard lock(mu_);
  auto it = packages_.find(name);
  if (it == packages_.end()) return Reply::text(404, "no such package");
  if (package_status_ != 200) return Reply::text(package_status_, "package unavailable");
  Reply reply;
  reply.headers = {{"Content-Type", "application/gzip"}};
  const std::string& bytes = it->second;
  switch (delivery_) {
    case PackageDelivery::Whole:
      reply.body = bytes;
      break;
    case PackageDelivery::Chunked:
      // A package of 10000 bytes becomes chunks of 4096, 4096 and 1808. An empty one yields no
      // chunks and is sent as a plain empty body.
      for (std::size_t at = 0; at < bytes.size(); at += 4096) reply.chunks.push_back(bytes.substr(at, 4096));
      if (reply.chunks.empty()) reply.body = bytes;
      break;
    case PackageDelivery::StallMidBody:
      // Splits the package in two, 7 bytes into 3 and 4, and the hour between chunks keeps the
      // second part back.
      reply.chunks = {bytes.substr(0, bytes.size() / 2), bytes.substr(bytes.size() / 2)};
      reply.chunk_interval = std::chrono::hours(1);
      break;
    case PackageDelivery::CloseMidBody:
      reply.body = bytes;
      reply.fault = Fault::DropMidBody;
      break;
    case PackageDelivery::Stall:
      reply.fault = Fault::Stall;
      break;
  }
  return reply;
}

}  // namespace zarn::fakes
