#include "fakes/update_feed.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <nlohmann/json.hpp>

namespace zarn::fakes {

namespace {

std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

std::string feed_json(const FeedRelease& release, const std::string& package_url) {
  nlohmann::ordered_json doc;
  doc["version"] = release.version;
  if (release.notes) doc["notes"] = *release.notes;
  if (release.pub_date) doc["pub_date"] = *release.pub_date;
  doc["platforms"][release.platform] = {{"signature", base64(release.signature_file)}, {"url", package_url}};
  std::string text = doc.dump();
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
  server_.route("GET", "/" + feed_file, [](const RecordedRequest&) { return Reply::failing(Fault::stall); });
}

void UpdateFeed::set_delivery(PackageDelivery delivery) {
  std::lock_guard lock(mu_);
  delivery_ = delivery;
}

void UpdateFeed::set_package_status(int status) {
  std::lock_guard lock(mu_);
  package_status_ = status;
}

std::size_t UpdateFeed::requests_to(const std::string& prefix) const {
  std::size_t n = 0;
  for (const auto& r : server_.requests()) n += r.path().starts_with(prefix) ? 1 : 0;
  return n;
}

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
      for (std::size_t at = 0; at < bytes.size(); at += 4096) reply.chunks.push_back(bytes.substr(at, 4096));
      if (reply.chunks.empty()) reply.body = bytes;
      break;
    case PackageDelivery::StallMidBody:
      reply.chunks = {bytes.substr(0, bytes.size() / 2), bytes.substr(bytes.size() / 2)};
      reply.chunk_interval = std::chrono::hours(1);
      break;
    case PackageDelivery::CloseMidBody:
      reply.body = bytes;
      reply.fault = Fault::drop_mid_body;
      break;
    case PackageDelivery::Stall:
      reply.fault = Fault::stall;
      break;
  }
  return reply;
}

}  // namespace zarn::fakes
