/*
 * Parses Sentry envelope bodies and answers uploads the way an ingest endpoint would. The route
 * handler parses a body only to choose its reply, an id or a 400, and stores nothing itself.
 * envelopes() goes back to the requests the loopback server recorded and parses them afresh on
 * each call, so that request log is the state both rely on.
 */
#include "fakes/sentry_receiver.hpp"

#include <stdexcept>

namespace zarn::fakes {

nlohmann::json EnvelopeItem::json() const {
  return nlohmann::json::parse(payload, nullptr, /*allow_exceptions=*/false);
}

Envelope parse_envelope(const std::string& raw) {
  Envelope env;
  env.raw = raw;
  std::size_t pos = 0;
  auto next_line = [&]() {
    const auto end = raw.find('\n', pos);
    std::string line = raw.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? raw.size() : end + 1;
    return line;
  };
  env.header = nlohmann::json::parse(next_line());
  while (pos < raw.size()) {
    const std::string head = next_line();
    if (head.empty()) continue;
    EnvelopeItem item;
    item.header = nlohmann::json::parse(head);
    if (item.header.contains("length")) {
      const auto length = item.header["length"].get<std::size_t>();
      if (pos + length > raw.size()) throw std::runtime_error("envelope item overruns the body");
      item.payload = raw.substr(pos, length);
      pos += length;
      // The newline after a sized payload separates items and is not counted in length, so a
      // length of 2 takes "{}" and then steps over the break.
      if (pos < raw.size() && raw[pos] == '\n') ++pos;
    } else {
      item.payload = next_line();
    }
    env.items.push_back(std::move(item));
  }
  return env;
}

SentryReceiver::SentryReceiver() {
  server_.route("POST", std::string("/api/") + project_id + "/envelope/", [](const RecordedRequest& r) {
    std::string id;
    try {
      id = parse_envelope(r.body).header.value("event_id", "");
    } catch (const std::exception& e) {
      return Reply::text(400, e.what());
    }
    return Reply::json(200, nlohmann::json{{"id", id}}.dump());
  });
}

std::string SentryReceiver::dsn() const {
  return "https://" + std::string(public_key) + "@127.0.0.1:" + std::to_string(server_.port()) + "/" +
         project_id;
}

std::vector<Envelope> SentryReceiver::envelopes() const {
  std::vector<Envelope> out;
  for (const auto& r : server_.requests()) {
    if (r.method != "POST" || r.path() != std::string("/api/") + project_id + "/envelope/") continue;
    try {
      Envelope env = parse_envelope(r.body);
      env.auth = r.header("X-Sentry-Auth").value_or("");
      out.push_back(std::move(env));
    } catch (const std::exception&) {
      // An unreadable body still takes its place in the list, with raw set and the header null, so
      // a test can see that it arrived.
      Envelope broken;
      broken.raw = r.body;
      out.push_back(std::move(broken));
    }
  }
  return out;
}

bool SentryReceiver::wait_for_envelopes(std::size_t count, std::chrono::milliseconds timeout) const {
  return server_.wait_for_requests(count, timeout);
}

}  // namespace zarn::fakes
