#pragma once

// An HTTP transport that fails on demand, wrapped around another one (the real libcurl
// transport against a fake peer, usually), for loops over every HTTP step of an operation:
//
//   for (std::size_t n = 0;; ++n) {
//     testing::FailingTransport http(curl, n);
//     auto r = sign_in(http, ...);
//     ... check that the failure was reported and lost nothing ...
//     if (!http.failed()) break;  // every step has had its failure
//   }
//
// A failed call never reaches the inner transport; it answers a net::Error of the chosen kind.

#include <cstddef>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "base/net/transport.hpp"
#include "support/fail_at.hpp"

namespace zarn::testing {

class FailingTransport final : public net::Transport {
 public:
  FailingTransport(net::Transport& inner, std::size_t fail_at = std::numeric_limits<std::size_t>::max(),
                   Failing failing = Failing::Only, net::ErrorKind kind = net::ErrorKind::Connection)
      : inner_(inner), counter_(fail_at, failing), kind_(kind) {}

  std::expected<net::Response, net::Error> perform(const net::Request& request) override {
    {
      std::lock_guard lock(mutex_);
      urls_.push_back(request.url);
    }
    if (counter_.next()) return std::unexpected(net::Error{kind_, "injected transport failure"});
    return inner_.perform(request);
  }

  std::size_t calls() const { return counter_.calls(); }
  bool failed() const { return counter_.failed(); }
  // The URL of every call, failed or not, in order.
  std::vector<std::string> urls() const {
    std::lock_guard lock(mutex_);
    return urls_;
  }

 private:
  net::Transport& inner_;
  FailAt counter_;
  net::ErrorKind kind_;
  mutable std::mutex mutex_;
  std::vector<std::string> urls_;
};

}  // namespace zarn::testing
