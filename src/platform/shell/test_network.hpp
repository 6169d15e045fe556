#pragma once

// The web views' way to the fake hosted backend in test builds. The pages carry the deployment's
// real host names; the tests point the web views at a loopback proxy that leads those names to
// the fake, and name the certificate the fake presents. The certificate counts only for the
// names the test CA vouches for: TLS checks stay on for every other host. Release builds have
// none of it.

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result/result.hpp"

namespace zarn::shell {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

struct WebTestNetwork {
  // "http://127.0.0.1:<port>": every host but the loopback ones goes through it.
  std::string proxy_uri;
  // The certificate the deployment's hosts present, and the names it is accepted for.
  std::unique_ptr<GTlsCertificate, GObjectUnref> certificate;
  std::vector<std::string> hosts;
};

// ZARN_TEST_WEB_PROXY names the proxy, ZARN_TEST_WEB_CERTIFICATE the certificate (PEM) and
// ZARN_TEST_CA_FILE the authority it must chain to. None when no proxy is named, and always in
// release builds; an error names what is wrong with the variables or the certificate.
Result<std::optional<WebTestNetwork>> web_test_network_from_environment();

}  // namespace zarn::shell
