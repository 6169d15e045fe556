#pragma once

// The TLS client settings of worker sockets, built once by whoever connects (the system trust
// store is costly to load) and shared by every connection it opens.

#include <filesystem>
#include <memory>

#include "base/result/result.hpp"

typedef struct ssl_ctx_st SSL_CTX;

namespace zarn::realtime {

class TlsClientContext {
 public:
  // The system trust store, plus the certificates of `extra_ca_file` when it is not empty (a
  // test's certificate authority). Certificate and host-name verification are always on.
  static Result<std::shared_ptr<TlsClientContext>> create(const std::filesystem::path& extra_ca_file = {});
  ~TlsClientContext();
  TlsClientContext(const TlsClientContext&) = delete;
  TlsClientContext& operator=(const TlsClientContext&) = delete;

  SSL_CTX* native() const { return ctx_; }

 private:
  explicit TlsClientContext(SSL_CTX* ctx) : ctx_(ctx) {}
  SSL_CTX* ctx_;
};

}  // namespace zarn::realtime
