/*
 * Builds the web views' test network from environment variables when ZARN_TEST_SEAMS is defined;
 * otherwise the same entry point answers with nothing. Without a proxy no other variable is looked
 * at, and a proxy alone gives a network with no certificate and no hosts. A certificate needs a CA
 * file too, and each of its DNS names is verified against that CA before it enters the host list.
 * A failed step returns error text instead of a partly filled network.
 */
#include "platform/shell/test_network.hpp"

#include <cstdlib>

namespace zarn::shell {

#ifdef ZARN_TEST_SEAMS

namespace {

// An empty variable counts as unset, so clearing one has the same effect as removing it.
std::optional<std::string> variable(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// Frees the error after copying its text, so the caller must not use the pointer again.
std::string take_message(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// The names the certificate carries that the authority vouches for as a server's.
Result<std::vector<std::string>> vouched_names(GTlsCertificate* certificate, const std::string& ca_file) {
  GError* error = nullptr;
  std::unique_ptr<GTlsDatabase, GObjectUnref> authority(g_tls_file_database_new(ca_file.c_str(), &error));
  if (!authority)
    return std::unexpected("the test CA " + ca_file + " cannot be read: " + take_message(error));
  std::vector<std::string> hosts;
  GPtrArray* names = g_tls_certificate_get_dns_names(certificate);
  // A null list skips the loop and ends in the error for an empty host list.
  for (guint i = 0; names && i < names->len; ++i) {
    gsize size = 0;
    const auto* data =
        static_cast<const char*>(g_bytes_get_data(static_cast<GBytes*>(names->pdata[i]), &size));
    // The bytes come with a length and no promised terminator, so both are passed.
    std::string host(data, size);
    std::unique_ptr<GSocketConnectable, GObjectUnref> identity(g_network_address_new(host.c_str(), 443));
    const GTlsCertificateFlags flags =
        g_tls_database_verify_chain(authority.get(), certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER,
                                    identity.get(), nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, &error);
    if (error) return std::unexpected("the certificate cannot be checked: " + take_message(error));
    // Zero flags mean that chain and name both passed; a name that fails is left out without
    // failing the others.
    if (flags == 0) hosts.push_back(std::move(host));
  }
  if (names) g_ptr_array_unref(names);
  if (hosts.empty())
    return std::unexpected(std::string("the test CA vouches for no name of the certificate"));
  return hosts;
}

}  // namespace

Result<std::optional<WebTestNetwork>> web_test_network_from_environment() {
  auto proxy = variable("ZARN_TEST_WEB_PROXY");
  if (!proxy) return std::optional<WebTestNetwork>();
  // Only the tests' own peers on this machine.
  if (!proxy->starts_with("http://127.0.0.1:"))
    return std::unexpected("ZARN_TEST_WEB_PROXY must be a loopback address: " + *proxy);
  WebTestNetwork network{.proxy_uri = *proxy, .certificate = nullptr, .hosts = {}};
  auto certificate_file = variable("ZARN_TEST_WEB_CERTIFICATE");
  if (!certificate_file) return std::optional<WebTestNetwork>(std::move(network));
  auto ca_file = variable("ZARN_TEST_CA_FILE");
  if (!ca_file) return std::unexpected(std::string("ZARN_TEST_WEB_CERTIFICATE needs ZARN_TEST_CA_FILE"));
  GError* error = nullptr;
  network.certificate.reset(g_tls_certificate_new_from_file(certificate_file->c_str(), &error));
  if (!network.certificate)
    return std::unexpected("the certificate " + *certificate_file +
                           " cannot be read: " + take_message(error));
  network.hosts = TRY(vouched_names(network.certificate.get(), *ca_file));
  return std::optional<WebTestNetwork>(std::move(network));
}

#else

Result<std::optional<WebTestNetwork>> web_test_network_from_environment() {
  return std::optional<WebTestNetwork>();
}

#endif

}  // namespace zarn::shell
