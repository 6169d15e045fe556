#pragma once

// The front end's fake hosted backend (web/test/fakes/hosted-backend, built into one Node
// program) for the end-to-end runs: on 127.0.0.1 with its fixtures, serving the test CA's
// certificate for the deployment's host names, behind a loopback proxy that leads those names to
// it. `env()` points the binary's web views at the proxy and names the certificate they accept
// there; the program ends with the object.

#include <algorithm>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/test_ca.hpp"
#include "support/control_client.hpp"
#include "support/process.hpp"

namespace zarn::testing {

// The token store's entries of the pages' authentication library.
inline constexpr const char* kSessionTokenKey = "__convexAuthJWT_zarndesktopauth";
inline constexpr const char* kRefreshTokenKey = "__convexAuthRefreshToken_zarndesktopauth";

class HostedBackend {
 public:
  struct Session {
    std::string token;
    std::string refresh_token;
  };

  HostedBackend() = default;
  HostedBackend(const HostedBackend&) = delete;
  HostedBackend& operator=(const HostedBackend&) = delete;
  ~HostedBackend() { stop(); }

  // Why it could not start, or nothing once both the fake and its proxy listen.
  std::optional<std::string> start() {
    const auto& ca = fakes::TestCa::shared();
    if (!node_.start({ZARN_NODE, ZARN_FAKE_HOSTED_BACKEND, "--key", ca.hosted_key_file().string(), "--cert",
                      ca.hosted_cert_file().string()}))
      return "node could not be started";
    const auto line = node_.read_line(std::chrono::seconds(60));
    const auto ports = nlohmann::json::parse(line.value_or(""), nullptr, false);
    if (!ports.is_object() || !ports.contains("proxyPort"))
      return "the fake hosted backend did not start: " + line.value_or("no output");
    proxy_port_ = ports["proxyPort"].get<int>();
    return std::nullopt;
  }

  void stop() {
    node_.close_stdin();
    if (node_.pid() > 0 && !node_.wait(std::chrono::seconds(5))) node_.stop();
  }

  std::string proxy_url() const { return "http://127.0.0.1:" + std::to_string(proxy_port_); }

  // The binary's web views through the proxy, the test CA's certificate accepted for the
  // deployment's names.
  std::vector<std::string> env() const {
    const auto& ca = fakes::TestCa::shared();
    return {"ZARN_TEST_WEB_PROXY=" + proxy_url(),
            "ZARN_TEST_WEB_CERTIFICATE=" + ca.hosted_cert_file().string(),
            "ZARN_TEST_CA_FILE=" + ca.ca_file().string()};
  }

  // A session token pair the fake accepts for a fixture user ("u_ada").
  std::optional<Session> session(const std::string& subject) {
    auto reply = request({{"cmd", "session"}, {"subject", subject}});
    if (!reply) return std::nullopt;
    return Session{(*reply)["token"], (*reply)["refreshToken"]};
  }

  // Upload intents name this loopback base (a fake object store's "https://127.0.0.1:…/bucket")
  // for their signed and stored addresses.
  bool send_uploads_to(const std::string& base_url) {
    return request({{"cmd", "objects"}, {"url", base_url}}).has_value();
  }

  // A document added to a table; live queries are sent what changed.
  bool insert(const std::string& table, nlohmann::json doc) {
    return request({{"cmd", "insert"}, {"table", table}, {"doc", std::move(doc)}}).has_value();
  }

  // The documents of a table as the fake holds them now.
  std::optional<nlohmann::json> rows(const std::string& table) {
    auto reply = request({{"cmd", "rows"}, {"table", table}});
    if (!reply) return std::nullopt;
    return (*reply)["rows"];
  }

  // The document with `doc`'s "_id" takes its fields, or `doc` is added; live queries are sent
  // what changed.
  bool put(const std::string& table, nlohmann::json doc) {
    return request({{"cmd", "put"}, {"table", table}, {"doc", std::move(doc)}}).has_value();
  }

  // Whether a refresh token is still unspent (a start that finds a spent one is signed out) and
  // the last one handed out.
  bool live_and_newest(const std::string& refresh_token) {
    auto reply = request({{"cmd", "live"}, {"refreshToken", refresh_token}});
    return reply && (*reply)["live"] == true && (*reply)["newest"] == true;
  }

  // How many session refreshes ("auth:signIn") the clients asked for so far.
  std::size_t refreshes() {
    const auto paths = received();
    return static_cast<std::size_t>(std::count(paths.begin(), paths.end(), "auth:signIn"));
  }

  // The documents of a table as the fake holds them now; none when it could not answer.
  std::optional<nlohmann::json> table(const std::string& name) {
    auto reply = request({{"cmd", "table"}, {"table", name}});
    if (!reply) return std::nullopt;
    return (*reply)["docs"];
  }

  // The deployment goes down, ending every connection, as when it crashes; the proxy stays, so
  // clients find nothing behind it. `resume` brings it back on its port with the same data and
  // sessions.
  bool go_down() { return request({{"cmd", "stop"}}).has_value(); }
  bool resume() { return request({{"cmd", "start"}}).has_value(); }

  // The functions the clients called so far, in order ("module:function").
  std::vector<std::string> received() {
    auto reply = request({{"cmd", "received"}});
    return reply ? (*reply)["paths"].get<std::vector<std::string>>() : std::vector<std::string>{};
  }

 private:
  // Any thread may ask; each request is written and its answer read before the next.
  std::optional<nlohmann::json> request(const nlohmann::json& message) {
    std::lock_guard lock(mu_);
    if (!node_.write(message.dump() + "\n")) return std::nullopt;
    auto reply =
        nlohmann::json::parse(node_.read_line(std::chrono::seconds(30)).value_or(""), nullptr, false);
    if (!reply.is_object() || reply.value("ok", false) != true) return std::nullopt;
    return reply;
  }

  std::mutex mu_;
  e2e::Child node_;
  int proxy_port_ = 0;
};

// Once the hosted backend confirmed the stored session, the pages' library trades its refresh
// token for a new pair, and the old one is spent; each window that holds a session (the
// application window, the floating bar) may do so at its start. A process ended between a trade
// and the storing of its new pair finds a spent token at its next start and is signed out: a run
// that restarts waits until a trade since `refreshes_before` happened and the stored token is the
// last one handed out, unspent.
inline bool session_renewed(HostedBackend& hosted, ControlClient& client, std::size_t refreshes_before,
                            std::chrono::milliseconds within = std::chrono::seconds(30)) {
  for (auto end = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < end;) {
    if (hosted.refreshes() > refreshes_before) {
      auto reply = client.call("auth_storage_get", {{"key", kRefreshTokenKey}});
      if (reply && (*reply)["value"].is_string() && hosted.live_and_newest((*reply)["value"])) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace zarn::testing
