#pragma once

// Opening a worker socket: the realtime URL derived from the transcription service URL, the
// candidate addresses (IPv4 first), a TCP connect with a time-out per candidate, TLS for "wss",
// and the opening handshake carrying the worker token. The handshake has a time limit of its own,
// so a worker that accepts and never answers cannot hold a take.

#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result/result.hpp"
#include "realtime/tls_context.hpp"
#include "realtime/websocket.hpp"

namespace zarn::realtime {

// "http(s)://host[:port]/path?q#f" → "ws(s)://host[:port]/path/realtime-ws".
Result<std::string> worker_realtime_ws_url(std::string_view service_url);

struct ConnectCandidate {
  sockaddr_storage address{};
  socklen_t length = 0;
  bool is_ipv6() const { return address.ss_family == AF_INET6; }
  std::string_view label() const { return is_ipv6() ? "ipv6" : "ipv4"; }
};

// IPv4 addresses first, each family in the resolver's order; nothing dropped.
std::vector<ConnectCandidate> order_ws_connect_candidates(std::vector<ConnectCandidate> candidates);

inline constexpr std::string_view kConnectDeadlinePassed = "connect deadline passed";

struct ConnectLimits {
  std::chrono::milliseconds per_candidate{3000};
  // TLS and the opening handshake together.
  std::chrono::milliseconds handshake{5000};
};

// The worker token in force, none when not signed in.
using WorkerTokenSource = std::function<std::optional<std::string>()>;

// The TLS settings of "wss" connects, possibly still being built elsewhere (the trust store is
// slow to load): a connect that needs them waits for them. Null when they could not be built.
using TlsSource = std::shared_future<std::shared_ptr<const TlsClientContext>>;

class WorkerConnector {
 public:
  WorkerConnector(std::shared_ptr<const TlsClientContext> tls, WorkerTokenSource token,
                  ConnectLimits limits = {});
  WorkerConnector(TlsSource tls, WorkerTokenSource token, ConnectLimits limits = {});

  // A connected, upgraded worker socket, or the error text of the failing step. With `deadline`
  // the whole connect ends there (the name lookup excepted, which has the resolver's own limit),
  // failing with exactly kConnectDeadlinePassed.
  Result<std::unique_ptr<WebSocket>> connect(
      const std::string& realtime_url,
      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) const;

 private:
  TlsSource tls_;
  WorkerTokenSource token_;
  ConnectLimits limits_;
};

}  // namespace zarn::realtime
