/*
 * Drives the loopback server with real HTTP clients and checks what both ends saw: the client's
 * status, body or error kind, and the server's recorded requests and handshake failures. The
 * fixture gives each of its tests a new HTTPS server and a client that trusts the test CA. The
 * lifetime and plain HTTP tests build their own pair, because one destroys the server while a
 * request is pending and the other needs no certificate.
 */
#include "fakes/loopback_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "base/net/transport.hpp"
#include "fakes/test_ca.hpp"

namespace zarn::fakes {
namespace {

using namespace std::chrono_literals;

class LoopbackServerTest : public ::testing::Test {
 protected:
  std::expected<net::Response, net::Error> call(std::string method, std::string url) {
    return call_with(trusting, std::move(method), std::move(url));
  }
  // Takes the client as a parameter so that a test can use one that does not trust the test CA. A
  // method name outside the table leaves the request's default method in place, so a new verb
  // needs an entry there first.
  std::expected<net::Response, net::Error> call_with(net::Transport& http, std::string method,
                                                     std::string url) {
    net::Request req;
    static const std::pair<std::string, net::Method> methods[] = {
        {"GET", net::Method::Get}, {"POST", net::Method::Post}, {"PUT", net::Method::Put}};
    for (const auto& [name, m] : methods)
      if (name == method) req.method = m;
    req.url = std::move(url);
    req.timeout = 5s;
    return http.perform(req);
  }

  net::CurlTransport trusting{TestCa::shared().ca_file()};
  LoopbackServer server;
};

TEST_F(LoopbackServerTest, routes_by_method_and_path_with_prefixes_and_the_latest_winning) {
  // Each handler holds its own copy of the text, because it runs later on the server's thread,
  // after the argument is gone.
  auto answer = [](std::string text) {
    return [text](const RecordedRequest&) { return Reply::text(200, text); };
  };
  server.route("GET", "/a", answer("get a"));
  server.route("POST", "/a", answer("post a"));
  server.route("PUT", "/objects/*", answer("object"));
  server.route("GET", "/b", answer("old b"));
  server.route("GET", "/b", answer("new b"));

  // The last two rows use paths that do have routes, but for other methods: "/a" answers GET and
  // POST, so PUT gets 404.
  const std::tuple<std::string, std::string, int, std::string> cases[] = {
      {"GET", "/a?ignored=1", 200, "get a"},      {"POST", "/a", 200, "post a"},
      {"PUT", "/objects/x/y.ogg", 200, "object"}, {"GET", "/b", 200, "new b"},
      {"PUT", "/a", 404, "no route for PUT /a"},  {"GET", "/objects/x", 404, "no route for GET /objects/x"},
  };
  for (const auto& [method, path, status, body] : cases) {
    auto res = call(method, server.url(path));
    ASSERT_TRUE(res) << res.error().message;
    EXPECT_EQ(res->status, status) << method << " " << path;
    EXPECT_EQ(res->body, body) << method << " " << path;
  }
  // Unrouted requests are recorded too, so the two 404 rows count here.
  ASSERT_EQ(server.requests().size(), std::size(cases));
  EXPECT_EQ(server.requests()[0].target, "/a?ignored=1");
  EXPECT_EQ(server.requests()[0].path(), "/a");
}

TEST_F(LoopbackServerTest, a_forced_reply_overrides_routes_until_cleared) {
  server.route("GET", "/a", [](const RecordedRequest&) { return Reply::text(200, "routed"); });
  server.force_reply(Reply::text(500, "down"));
  EXPECT_EQ(call("GET", server.url("/a"))->status, 500);
  EXPECT_EQ(call("GET", server.url("/anything"))->status, 500);
  server.clear_forced_reply();
  EXPECT_EQ(call("GET", server.url("/a"))->body, "routed");
}

TEST_F(LoopbackServerTest, a_throwing_handler_answers_500_with_its_reason) {
  // The explicit return type is needed: a body that only throws would deduce void, which does not
  // convert to a Handler.
  server.route("GET", "/boom",
               [](const RecordedRequest&) -> Reply { throw std::runtime_error("broken fixture"); });
  auto res = call("GET", server.url("/boom"));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(res->body, "handler failed: broken fixture");
}

TEST_F(LoopbackServerTest, the_certificate_is_trusted_for_the_ip_and_for_localhost) {
  server.route("GET", "/", [](const RecordedRequest&) { return Reply::text(200, "hi"); });
  for (std::string host : {"127.0.0.1", "localhost"}) {
    auto res = call("GET", "https://" + host + ":" + std::to_string(server.port()) + "/");
    ASSERT_TRUE(res) << host << ": " << res.error().message;
    EXPECT_EQ(res->body, "hi");
  }
}

TEST_F(LoopbackServerTest, a_client_without_the_authority_is_refused_in_the_handshake) {
  net::CurlTransport product;
  auto res = call_with(product, "GET", server.url("/"));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, net::ErrorKind::Tls);
  EXPECT_TRUE(server.requests().empty());
  // The client hangs up during the handshake; the server counts it and serves on.
  for (int i = 0; i < 100 && server.handshake_failures() == 0; ++i) std::this_thread::sleep_for(10ms);
  // The client can return before the server's thread has counted the failure, hence the polling
  // above, which gives up after about a second (100 times 10 ms).
  EXPECT_EQ(server.handshake_failures(), 1u);
  // No route exists for "/", but a 404 is still a response, which is enough to show that the
  // server goes on serving.
  EXPECT_TRUE(call("GET", server.url("/")));
}

TEST(LoopbackServerLifetime, stopping_ends_a_stalled_connection) {
  auto server = std::make_unique<LoopbackServer>();
  server->force_reply(Reply::failing(Fault::Stall));
  auto pending = std::async(std::launch::async, [url = server->url("/")] {
    net::Request req;
    req.url = url;
    // Far longer than the 5 s limits below, so an end within those limits comes from the server
    // stopping and not from the client's own timeout.
    req.timeout = 20s;
    return net::CurlTransport(TestCa::shared().ca_file()).perform(req);
  });
  // Makes sure that the request has been read and is stalled before the server is destroyed;
  // otherwise the test could end a connection that had not got that far.
  ASSERT_TRUE(server->wait_for_requests(1, 5s));
  const auto started = std::chrono::steady_clock::now();
  server.reset();
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  auto res = pending.get();
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, net::ErrorKind::Connection) << res.error().message;
}

TEST(LoopbackServerPlain, serves_plain_http_and_records_headers_and_body) {
  LoopbackServer server(Transport::Http);
  server.route("POST", "/p", [](const RecordedRequest& r) { return Reply::text(200, r.body); });
  net::Request req;
  req.method = net::Method::Post;
  req.url = server.url("/p");
  req.headers.push_back({"X-Custom", "v"});
  req.body = net::BytesBody{"payload", "text/plain"};
  req.timeout = 5s;
  auto res = net::CurlTransport().perform(req);
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->body, "payload");
  // Seven characters tell the schemes apart: an HTTPS URL would give "https:/" here.
  EXPECT_EQ(server.base_url().substr(0, 7), "http://");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("x-custom"), "v");
}

}  // namespace
}  // namespace zarn::fakes
