/*
 * Builds the worker's websocket URL and opens a socket to it. WorkerConnector::connect runs in a
 * fixed order: check the URL and token, find addresses, try them one at a time over TCP, add TLS
 * for "wss", then do the opening handshake. Each step hands its result to the next, and the first
 * failing step ends the connect with its own text, except that a failed address only moves on to
 * the next one. An optional deadline shortens the limits passed to the TCP, TLS and handshake
 * steps, and a failure after it has passed is reported as the deadline's.
 */
#include "realtime/connect.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/logging/log.hpp"
#include "base/net/url.hpp"

namespace zarn::realtime {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kTarget = "zarn_lib::recording_actor";

long long elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// Failed comes with a text in `error`; TimedOut leaves it empty and the caller words it.
enum class TcpOutcome { Connected, Failed, TimedOut };

// A non-blocking connect bounded by `limit`; the socket stays non-blocking for the stream.
TcpOutcome tcp_connect(const ConnectCandidate& c, std::chrono::milliseconds limit, int& fd_out,
                       std::string& error) {
  const int fd = ::socket(c.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return TcpOutcome::Failed;
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&c.address), c.length) == 0) {
    fd_out = fd;
    return TcpOutcome::Connected;
  }
  if (errno != EINPROGRESS) {
    error = std::strerror(errno);
    ::close(fd);
    return TcpOutcome::Failed;
  }
  // The socket turns writable when the attempt ends, whether it succeeded or not. A limit of 0
  // makes poll return at once, which counts as a time-out if the connect is still pending.
  pollfd p{fd, POLLOUT, 0};
  int n = 0;
  do {
    n = ::poll(&p, 1, static_cast<int>(limit.count()));
  } while (n < 0 && errno == EINTR);
  if (n == 0) {
    ::close(fd);
    return TcpOutcome::TimedOut;
  }
  // Writable alone does not mean connected: a refused connect shows up only here, as a non-zero
  // SO_ERROR.
  int so_error = 0;
  socklen_t len = sizeof so_error;
  if (n < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0 || so_error != 0) {
    error = std::strerror(n < 0 ? errno : so_error);
    ::close(fd);
    return TcpOutcome::Failed;
  }
  fd_out = fd;
  return TcpOutcome::Connected;
}

// An address literal, without brackets, as one candidate.
std::optional<ConnectCandidate> literal_candidate(const std::string& host, std::uint16_t port) {
  ConnectCandidate c;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&c.address);
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    c.length = sizeof(sockaddr_in);
    return c;
  }
  // Starts again from zeros, so the IPv6 address shares nothing with the IPv4 attempt in the same
  // storage.
  c = {};
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&c.address);
  if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    c.length = sizeof(sockaddr_in6);
    return c;
  }
  return std::nullopt;
}

// Refuses control characters other than tab. A carriage return or line feed in the token would
// otherwise end the header line early. The cast to unsigned matters: where char is signed, bytes
// from 0x80 up would be negative and be refused as below 0x20.
bool header_value_ok(std::string_view value) {
  return std::ranges::none_of(value, [](char ch) {
    const auto b = static_cast<unsigned char>(ch);
    return (b < 0x20 && b != 0x09) || b == 0x7f;
  });
}

}  // namespace

Result<std::string> worker_realtime_ws_url(std::string_view service_url) {
  auto parsed = net::Url::parse(service_url);
  if (!parsed) return std::unexpected(fmt::format("Invalid transcription API URL: {}", parsed.error()));
  net::Url url = std::move(*parsed);
  const std::string scheme = url.scheme();
  std::string ws_scheme;
  if (scheme == "ws" || scheme == "wss") {
    ws_scheme = scheme;
  } else if (scheme == "http") {
    ws_scheme = "ws";
  } else if (scheme == "https") {
    ws_scheme = "wss";
  } else {
    return std::unexpected(
        fmt::format("Unsupported transcription URL scheme for realtime websocket: {}", scheme));
  }
  std::string path = url.path();
  if (path.empty() || path == "/") {
    path = "/realtime-ws";
  } else {
    while (path.ends_with('/')) path.pop_back();
    path += "/realtime-ws";
  }
  std::string out = ws_scheme + "://" + url.host();
  if (auto port = url.port()) out += fmt::format(":{}", *port);
  out += path;
  return out;
}

// Two passes over the list instead of a sort keep the order within each family: v6a, v4a, v6b, v4b
// becomes v4a, v4b, v6a, v6b.
std::vector<ConnectCandidate> order_ws_connect_candidates(std::vector<ConnectCandidate> candidates) {
  std::vector<ConnectCandidate> ordered;
  ordered.reserve(candidates.size());
  for (const auto& c : candidates)
    if (!c.is_ipv6()) ordered.push_back(c);
  for (const auto& c : candidates)
    if (c.is_ipv6()) ordered.push_back(c);
  return ordered;
}

namespace {

// Wraps settings that are already built, so that both constructors store the same kind of source.
// The shared state outlives the local promise, and waiting on it returns at once. A null pointer
// is passed on as it is and only fails a "wss" connect.
TlsSource ready(std::shared_ptr<const TlsClientContext> tls) {
  std::promise<std::shared_ptr<const TlsClientContext>> built;
  built.set_value(std::move(tls));
  return built.get_future().share();
}

}  // namespace

WorkerConnector::WorkerConnector(std::shared_ptr<const TlsClientContext> tls, WorkerTokenSource token,
                                 ConnectLimits limits)
    : WorkerConnector(ready(std::move(tls)), std::move(token), limits) {}

WorkerConnector::WorkerConnector(TlsSource tls, WorkerTokenSource token, ConnectLimits limits)
    : tls_(std::move(tls)), token_(std::move(token)), limits_(limits) {}

Result<std::unique_ptr<WebSocket>> WorkerConnector::connect(const std::string& realtime_url,
                                                            std::optional<Clock::time_point> deadline) const {
  // The time a step may take: its own limit, or what is left until the deadline if that is less.
  // Rounding up matters: with 0.4 ms left the step gets 1 ms, so when it times out the deadline
  // has really passed and is reported as such. The lower bound of 0 matters too, since poll takes
  // a negative time as no limit.
  auto within = [&](std::chrono::milliseconds limit) {
    if (!deadline) return limit;
    return std::clamp(std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()),
                      std::chrono::milliseconds(0), limit);
  };
  auto passed = [&] { return deadline && Clock::now() >= *deadline; };
  auto deadline_error = [] { return std::unexpected(std::string(kConnectDeadlinePassed)); };
  auto parsed = net::Url::parse(realtime_url);
  if (!parsed) return std::unexpected(fmt::format("Failed to build websocket request: {}", parsed.error()));
  const net::Url& url = *parsed;
  const std::string scheme = url.scheme();
  if (scheme != "ws" && scheme != "wss")
    return std::unexpected(fmt::format("Failed to build websocket request: unsupported scheme {}", scheme));

  HandshakeRequest request;
  // The token is asked for anew on each connect, so a changed one is picked up. With no source or
  // no token the request goes out without the authorization value.
  if (auto token = token_ ? token_() : std::nullopt) {
    std::string value = "Bearer " + *token;
    if (!header_value_ok(value))
      return std::unexpected(std::string("Invalid auth header value: failed to parse header value"));
    request.authorization = std::move(value);
  }
  const auto port = url.effective_port();
  if (!port) return std::unexpected(std::string("Realtime websocket URL has no port"));
  std::string host = url.host();
  if (host.empty()) return std::unexpected(std::string("Realtime websocket URL has no host"));
  request.host_header = url.port() ? fmt::format("{}:{}", host, *port) : host;
  request.target = url.path();
  if (auto q = url.query()) request.target += "?" + *q;
  // The Host header keeps the brackets of an IPv6 literal, but inet_pton and getaddrinfo take the
  // address without them.
  const std::string bare_host =
      host.starts_with('[') && host.ends_with(']') ? host.substr(1, host.size() - 2) : host;

  std::vector<ConnectCandidate> candidates;
  if (auto literal = literal_candidate(bare_host, *port)) {
    candidates.push_back(*literal);
  } else {
    addrinfo hints{};
    // Without a socket type the resolver would list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = AF_UNSPEC;
    addrinfo* found = nullptr;
    // This call blocks and does not look at the deadline. If it runs past it, the check at the top
    // of the candidate loop reports that.
    const int rc = ::getaddrinfo(bare_host.c_str(), std::to_string(*port).c_str(), &hints, &found);
    if (rc != 0)
      return std::unexpected(
          fmt::format("Realtime websocket DNS lookup failed for {}: {}", bare_host, gai_strerror(rc)));
    for (addrinfo* a = found; a; a = a->ai_next) {
      if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
      ConnectCandidate c;
      std::memcpy(&c.address, a->ai_addr, a->ai_addrlen);
      c.length = a->ai_addrlen;
      candidates.push_back(c);
    }
    ::freeaddrinfo(found);
  }
  candidates = order_ws_connect_candidates(std::move(candidates));
  if (candidates.empty())
    return std::unexpected(
        fmt::format("Realtime websocket DNS lookup returned no addresses for {}", bare_host));
  const auto v6 = std::ranges::count_if(candidates, [](const auto& c) { return c.is_ipv6(); });
  const auto v4 = static_cast<long>(candidates.size()) - v6;

  int fd = -1;
  std::string last_error;
  // Addresses are tried one after another, so silent ones add up: with the default of 3000 ms,
  // three of them take about 9 seconds unless the deadline comes first. `fd` stays -1 until one
  // connects, and last_error keeps only the latest failure.
  for (const auto& c : candidates) {
    if (passed()) return deadline_error();
    const auto started = Clock::now();
    std::string error;
    const auto outcome = tcp_connect(c, within(limits_.per_candidate), fd, error);
    if (outcome == TcpOutcome::Connected) break;
    if (outcome == TcpOutcome::Failed) {
      ZARN_LOG_DEBUG(kTarget, "[recording-actor] Realtime websocket {} connect failed after {}ms: {}",
                     c.label(), elapsed_ms(started), error);
      last_error = fmt::format("{} connect failed: {}", c.label(), error);
    } else {
      ZARN_LOG_DEBUG(kTarget, "[recording-actor] Realtime websocket {} connect timed out after {}ms",
                     c.label(), elapsed_ms(started));
      last_error = fmt::format("{} connect timed out after {}ms", c.label(), limits_.per_candidate.count());
    }
  }
  // The last candidate may have used up the remaining time, so the deadline is checked before the
  // general failure text.
  if (fd < 0 && passed()) return deadline_error();
  if (fd < 0)
    return std::unexpected(
        fmt::format("Realtime websocket TCP connect failed after {} candidates ({} ipv4, {} ipv6): {}",
                    candidates.size(), v4, v6, last_error.empty() ? "no candidates attempted" : last_error));
  // Small messages should leave at once and not wait for earlier data to be acknowledged.
  const int on = 1;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
    const std::string error = std::strerror(errno);
    ::close(fd);
    return std::unexpected(fmt::format("Failed to set TCP_NODELAY on realtime websocket: {}", error));
  }

  // One fixed end time is shared by TLS and the handshake: with the default 5000 ms, if TLS takes
  // 3500, the handshake has 1500 left.
  const auto handshake_deadline = Clock::now() + within(limits_.handshake);
  std::unique_ptr<ByteStream> stream;
  if (scheme == "wss") {
    // valid() comes first because get() on an empty future is undefined. The local copy keeps the
    // settings alive while the stream is opened, and a "ws" connect never waits for them.
    const std::shared_ptr<const TlsClientContext> context = tls_.valid() ? tls_.get() : nullptr;
    if (!context) {
      ::close(fd);
      return std::unexpected(std::string("Realtime websocket connect failed: no TLS context"));
    }
    auto tls = open_tls_stream(fd, bare_host, *context, handshake_deadline);
    if (!tls && passed()) return deadline_error();
    if (!tls) return std::unexpected(fmt::format("Realtime websocket connect failed: {}", tls.error()));
    stream = std::move(*tls);
  } else {
    stream = open_plain_stream(fd);
  }
  auto ws = client_handshake(std::move(stream), request, handshake_deadline);
  // Checked before the handshake's own error, so that a caller comparing with
  // kConnectDeadlinePassed gets exactly that text.
  if (!ws && passed()) return deadline_error();
  if (!ws) return std::unexpected(fmt::format("Realtime websocket connect failed: {}", ws.error()));
  return std::move(*ws);
}

}  // namespace zarn::realtime
