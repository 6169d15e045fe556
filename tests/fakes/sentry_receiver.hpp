#pragma once

// A fake error-report receiver: accepts Sentry envelopes over HTTPS on loopback and keeps them,
// split into items. Misbehave through `server()` (force_reply, faults).

#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fakes/loopback_server.hpp"

namespace zarn::fakes {

struct EnvelopeItem {
  nlohmann::json header;
  std::string payload;
  // The payload parsed as JSON, or null when it is not JSON.
  nlohmann::json json() const;
};

struct Envelope {
  nlohmann::json header;
  std::vector<EnvelopeItem> items;
  std::string auth;  // the "X-Sentry-Auth" header it came with
  std::string raw;
};

// Splits an envelope into its header and items; throws std::runtime_error when malformed.
Envelope parse_envelope(const std::string& raw);

class SentryReceiver {
 public:
  static constexpr const char* public_key = "0123456789abcdef0123456789abcdef";
  static constexpr const char* project_id = "4242";

  SentryReceiver();

  // "https://KEY@127.0.0.1:PORT/4242".
  std::string dsn() const;
  LoopbackServer& server() { return server_; }

  // Every envelope received so far, in order.
  std::vector<Envelope> envelopes() const;
  bool wait_for_envelopes(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  LoopbackServer server_;
};

}  // namespace zarn::fakes
