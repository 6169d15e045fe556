#pragma once

// The browser of a sign-in test: the opener the sign-in is handed. Opened with the authorisation
// URL it asks the identity provider (HTTPS, test CA, no redirect followed), takes the 303's
// Location, connects to the loopback callback and waits for the held answer, as a browser tab
// does. It can instead refuse to open, or open and never come back.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/net/transport.hpp"
#include "base/net/url.hpp"
#include "platform/opener/url_opener.hpp"

namespace zarn::testing {

enum class Family { V4, V6 };

// Sends `bytes` to the loopback `port` and returns everything the peer wrote until it closed
// (or `limit` passed without a byte). Empty when no connection could be made.
inline std::string raw_request(std::uint16_t port, std::string_view bytes,
                               std::chrono::milliseconds limit = std::chrono::seconds(30),
                               Family family = Family::V4) {
  const int fd = ::socket(family == Family::V4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  timeval tv{};
  tv.tv_sec = limit.count() / 1000;
  tv.tv_usec = (limit.count() % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  int rc = -1;
  if (family == Family::V4) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_loopback;
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  std::string out;
  if (rc == 0) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += std::size_t(n);
    }
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, std::size_t(n));
    }
  }
  ::close(fd);
  return out;
}

// The Location header of a raw response, or "".
inline std::string location_of(std::string_view response) {
  const auto at = response.find("\r\nLocation: ");
  if (at == std::string_view::npos) return {};
  const auto start = at + 12;
  return std::string(response.substr(start, response.find("\r\n", start) - start));
}

// "GET {target} HTTP/1.1" with a Host line, as a browser sends it.
inline std::string browser_get(std::string_view target, std::uint16_t port) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nUser-Agent: fake-browser\r\nAccept: text/html\r\n\r\n";
}

// Where a loopback address the browser was opened on redirects (a request of its own), or the
// address itself when it is not a loopback one.
inline std::string followed_on_loopback(const std::string& url) {
  auto parsed = net::Url::parse(url);
  if (!parsed || parsed->scheme() != "http" || parsed->host() != "127.0.0.1") return url;
  const std::uint16_t port = parsed->port().value_or(80);
  const std::string target = parsed->path() + (parsed->query() ? "?" + *parsed->query() : "");
  return location_of(raw_request(port, browser_get(target, port), std::chrono::seconds(10)));
}

class FakeBrowser final : public opener::UrlOpener {
 public:
  enum class Behaviour { Follow, RefuseToOpen, NeverComeBack };

  // `https` trusts the test CA; the provider is reached through it.
  explicit FakeBrowser(net::Transport& https, Behaviour behaviour = Behaviour::Follow)
      : https_(https), behaviour_(behaviour) {}
  ~FakeBrowser() override {
    for (auto& t : threads_) t.join();
  }

  // Called with the callback's target before the real callback is sent (other tabs, retries).
  std::function<void(std::uint16_t port, const std::string& target)> before_callback;
  // Called the moment the held callback is answered, before the answer is recorded.
  std::function<void()> on_answer;

  zarn::Result<void> open_url(const std::string& url) override {
    {
      std::lock_guard lock(mu_);
      opened_.push_back(url);
    }
    if (behaviour_ == Behaviour::RefuseToOpen)
      return std::unexpected(std::string("no display to show a browser on"));
    if (behaviour_ == Behaviour::NeverComeBack) return {};
    threads_.emplace_back([this, url] { follow(url); });
    return {};
  }

  std::vector<std::string> opened() const {
    std::lock_guard lock(mu_);
    return opened_;
  }
  // The authorisation URLs the opened addresses led to.
  std::vector<std::string> authorised() const {
    std::lock_guard lock(mu_);
    return authorised_;
  }
  // The raw answer the callback connection received, once it came.
  std::optional<std::string> wait_for_answer(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [&] { return answer_.has_value(); });
    return answer_;
  }
  // What went wrong before the callback, if anything.
  std::string trouble() const {
    std::lock_guard lock(mu_);
    return trouble_;
  }

 private:
  void follow(const std::string& opened) {
    const std::string url = followed_on_loopback(opened);
    {
      std::lock_guard lock(mu_);
      authorised_.push_back(url);
    }
    net::Request request;
    request.url = url;
    request.timeout = std::chrono::seconds(20);
    auto response = https_.perform(request);
    std::string trouble;
    std::optional<net::Url> callback;
    if (!response) {
      trouble = "authorise request failed: " + response.error().message;
    } else if (response->status != 303 || !response->header("Location")) {
      trouble = "authorise answered " + std::to_string(response->status) + ": " + response->body;
    } else if (auto parsed = net::Url::parse(*response->header("Location")); !parsed) {
      trouble = "unreadable Location";
    } else {
      callback = std::move(*parsed);
    }
    if (!callback) {
      std::lock_guard lock(mu_);
      trouble_ = trouble;
      answer_ = "";
      cv_.notify_all();
      return;
    }
    const std::uint16_t port = callback->port().value_or(80);
    const std::string target = callback->path() + (callback->query() ? "?" + *callback->query() : "");
    if (before_callback) before_callback(port, target);
    std::string answer = raw_request(port, browser_get(target, port));
    if (on_answer) on_answer();
    std::lock_guard lock(mu_);
    answer_ = std::move(answer);
    cv_.notify_all();
  }

  net::Transport& https_;
  const Behaviour behaviour_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> opened_;
  std::vector<std::string> authorised_;
  std::optional<std::string> answer_;
  std::string trouble_;
  std::vector<std::thread> threads_;
};

}  // namespace zarn::testing
