#pragma once

// A fake of the product's download site: release feeds ("latest.json", "latest-beta.json", …)
// and the packages they name, over HTTPS with the test CA. Each feed or package can be made to
// misbehave: a status, a body that is not JSON, a stall, a close mid-body, a body sent in chunks
// without a Content-Length.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/loopback_server.hpp"

namespace zarn::fakes {

struct FeedRelease {
  std::string version;
  // The package file served under /packages/<package_name>.
  std::string package_name = "Zarn.AppDir.tar.gz";
  std::string package;
  // The text of the package's ".minisig" file; the feed carries it base64-encoded.
  std::string signature_file;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // More top-level members as raw JSON text, such as "\"required\": true".
  std::string extra_members;
  std::string platform = "linux-x86_64";
};

enum class PackageDelivery {
  Whole,         // with a Content-Length
  Chunked,       // chunked transfer encoding, no Content-Length
  StallMidBody,  // chunked: a first part, then nothing more
  CloseMidBody,  // a Content-Length, half the body, then the connection closes
  Stall,         // the request is read and never answered
};

class UpdateFeed {
 public:
  UpdateFeed();

  // Serves `release` on `feed_file` and its package.
  void publish(const std::string& feed_file, const FeedRelease& release);
  // Serves this body on `feed_file` as it is (a feed that is not JSON, say).
  void serve_raw(const std::string& feed_file, int status, std::string body);
  void stall_feed(const std::string& feed_file);
  void set_delivery(PackageDelivery delivery);
  // Serves /packages/<name> as `size` bytes made on the fly (never held whole, so the host's own
  // memory stays small however large the stream), with a Content-Length or chunked. What was
  // written before the client went away is counted in streamed_bytes().
  void stream_package(const std::string& name, std::uint64_t size, bool with_length);
  std::uint64_t streamed_bytes() const;
  void set_package_status(int status);

  std::string base_url() const { return server_.base_url(); }
  std::string package_url(const std::string& name) const { return server_.url("/packages/" + name); }
  // Requests for paths that start with `prefix`.
  std::size_t requests_to(const std::string& prefix) const;
  LoopbackServer& server() { return server_; }

 private:
  Reply package_reply(const std::string& name);

  LoopbackServer server_;
  std::shared_ptr<std::atomic<std::uint64_t>> streamed_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  mutable std::mutex mu_;
  std::map<std::string, std::string> packages_;
  PackageDelivery delivery_ = PackageDelivery::Whole;
  int package_status_ = 200;
};

// The feed document for `release`, as publish() serves it (with `package_url` as its address).
std::string feed_json(const FeedRelease& release, const std::string& package_url);

}  // namespace zarn::fakes
