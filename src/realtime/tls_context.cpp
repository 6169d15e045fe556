/*
 * Builds an OpenSSL client context that verifies server certificates and accepts TLS 1.2 or later,
 * and frees it with its last shared owner.
 */
#include "realtime/tls_context.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <string>

namespace zarn::realtime {

Result<std::shared_ptr<TlsClientContext>> TlsClientContext::create(
    const std::filesystem::path& extra_ca_file) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return std::unexpected(std::string("cannot create a TLS context"));
  // Ownership passes to `out` before any step that can fail, so the error returns below free the
  // context through the destructor.
  std::shared_ptr<TlsClientContext> out(new TlsClientContext(ctx));
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
    ERR_clear_error();
    return std::unexpected(std::string("cannot load the system trust store"));
  }
  if (!extra_ca_file.empty() && SSL_CTX_load_verify_locations(ctx, extra_ca_file.c_str(), nullptr) != 1) {
    ERR_clear_error();
    return std::unexpected("cannot load the certificates of " + extra_ca_file.string());
  }
  return out;
}

TlsClientContext::~TlsClientContext() { SSL_CTX_free(ctx_); }

}  // namespace zarn::realtime
