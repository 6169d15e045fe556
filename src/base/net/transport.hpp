#pragma once

// The HTTP transport that modules are given: an interface, so a test can pass a decorator (one
// that fails the n-th call, one that records) or a fake, and the composition root passes the
// product's libcurl transport. A module never calls libcurl itself.
//
//   class Uploader {
//    public:
//     explicit Uploader(net::Transport& http) : http_(http) {}
//     Result<void> upload(...) { auto res = http_.perform(request); ... }
//    private:
//     net::Transport& http_;
//   };
//
// `perform` blocks until the exchange ends (callers run it on the blocking pool) and may be
// called from several threads at once. Its contract is http_client.hpp's `perform`: TLS always
// verified, errors as net::Error with a kind a caller can act on. Transfers that fail are also
// logged under the "curl" target (method, origin and libcurl's reason; never a path, a query,
// a header or a body).

#include <expected>
#include <filesystem>
#include <memory>

#include "base/net/http_client.hpp"

namespace zarn::net {

class Transport {
 public:
  virtual ~Transport() = default;
  virtual std::expected<Response, Error> perform(const Request& request) = 0;
};

// The product's transport over libcurl's easy interface. Connections are kept open between
// requests (keep-alive, TLS sessions), so consecutive calls to one host pay one handshake; copies
// share them.
class CurlTransport final : public Transport {
 public:
  CurlTransport();
#ifdef ZARN_TEST_SEAMS
  // Also trusts the certificates in this PEM file (a test certificate authority).
  explicit CurlTransport(std::filesystem::path extra_ca_file);
#endif
  std::expected<Response, Error> perform(const Request& request) override;

 private:
  class HandlePool;
  std::filesystem::path extra_ca_;
  std::shared_ptr<HandlePool> pool_;
};

}  // namespace zarn::net
