#include "base/net/transport.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/logging/log.hpp"
#include "base/result/result.hpp"
#include "fakes/loopback_server.hpp"
#include "fakes/test_ca.hpp"
#include "support/failing_transport.hpp"
#include "support/files.hpp"

namespace zarn::net {
namespace {

using fakes::LoopbackServer;
using fakes::RecordedRequest;
using fakes::Reply;
using fakes::TestCa;
using zarn::testing::Failing;
using zarn::testing::FailingTransport;
using namespace std::chrono_literals;

Request get(std::string url) {
  Request r;
  r.url = std::move(url);
  r.timeout = 5s;
  return r;
}

// A small operation of three HTTP steps that stops at the first failure, as a sign-in would.
zarn::Result<std::string> three_steps(Transport& http, const LoopbackServer& server) {
  std::string seen;
  for (const char* path : {"/start", "/exchange", "/profile"}) {
    auto res = http.perform(get(server.url(path)));
    if (!res) return std::unexpected(std::string(path) + ": " + res.error().message);
    seen += res->body;
  }
  return seen;
}

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* path : {"/start", "/exchange", "/profile"})
      server.route("GET", path, [path](const RecordedRequest&) { return Reply::text(200, path); });
  }
  LoopbackServer server;
  CurlTransport curl{TestCa::shared().ca_file()};
};

TEST_F(TransportTest, each_curl_transport_trusts_what_it_was_built_with) {
  auto res = curl.perform(get(server.url("/start")));
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->body, "/start");

  CurlTransport system_trust_only;
  res = system_trust_only.perform(get(server.url("/start")));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, ErrorKind::Tls);
}

TEST_F(TransportTest, calls_to_one_host_reuse_its_connection_and_concurrent_calls_each_have_one) {
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(curl.perform(get(server.url("/start"))));
  EXPECT_EQ(server.connection_count(), 1u) << "ten calls in a row made a connection each";

  // Calls at the same time never share a connection, and every one is answered.
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i)
        if (auto res = curl.perform(get(server.url("/profile"))); res && res->body == "/profile") ++answered;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered.load(), 20);
  EXPECT_LE(server.connection_count(), 5u);

  // A server that closes after its answer gets a new connection for the next call.
  server.route("GET", "/closing", [](const RecordedRequest&) {
    auto reply = Reply::text(200, "bye");
    reply.headers.emplace_back("Connection", "close");
    return reply;
  });
  const auto before = server.connection_count();
  ASSERT_TRUE(curl.perform(get(server.url("/closing"))));
  auto again = curl.perform(get(server.url("/start")));
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->body, "/start");
  EXPECT_GT(server.connection_count(), before);

  // A kept connection that closes without a byte of answer may have gone stale before the
  // request arrived: the request goes once more, on a fresh connection. Our services' writes
  // carry idempotency keys for this.
  std::atomic<int> seen{0};
  server.route("GET", "/stale", [&](const RecordedRequest&) {
    return ++seen == 1 ? Reply::failing(fakes::Fault::CloseBeforeReply) : Reply::text(200, "fresh");
  });
  ASSERT_TRUE(curl.perform(get(server.url("/start"))));
  auto stale = curl.perform(get(server.url("/stale")));
  ASSERT_TRUE(stale) << stale.error().message;
  EXPECT_EQ(stale->body, "fresh");
  EXPECT_EQ(seen.load(), 2);
}

TEST_F(TransportTest, a_collected_answer_may_come_compressed_and_a_streamed_one_is_taken_as_sent) {
  // "a compressed answer " four times, gzipped.
  static const std::string kGzipped(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x4b\x54\x48\xce\xcf\x2d\x28\x4a\x2d\x2e\x4e\x4d\x51\x48"
      "\xcc\x2b\x2e\x4f\x2d\x52\x48\xa4\x40\x0c\x00\xdb\x30\xaf\x0a\x50\x00\x00\x00",
      43);
  server.route("GET", "/packed", [](const RecordedRequest& r) {
    if (r.header("Accept-Encoding").value_or("").find("gzip") == std::string::npos)
      return Reply::text(200, "plain");
    auto reply = Reply::text(200, kGzipped, "application/json");
    reply.headers.emplace_back("Content-Encoding", "gzip");
    return reply;
  });
  auto collected = curl.perform(get(server.url("/packed")));
  ASSERT_TRUE(collected) << collected.error().message;
  std::string want;
  for (int i = 0; i < 4; ++i) want += "a compressed answer ";
  EXPECT_EQ(collected->body, want);

  std::string streamed;
  Request r = get(server.url("/packed"));
  r.on_body = [&](std::string_view chunk) {
    streamed += chunk;
    return true;
  };
  ASSERT_TRUE(curl.perform(r));
  EXPECT_EQ(streamed, "plain");
}

TEST_F(TransportTest, failing_call_n_fails_the_operation_at_step_n_and_nothing_after_is_sent) {
  std::size_t n = 0;
  for (;; ++n) {
    SCOPED_TRACE(n);
    const auto before = server.requests().size();
    FailingTransport http(curl, n);
    auto r = three_steps(http, server);
    const auto sent = server.requests().size() - before;
    if (!http.failed()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, "/start/exchange/profile");
      EXPECT_EQ(sent, 3u);
      break;
    }
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("injected transport failure"), std::string::npos) << r.error();
    // The failed call never reached the peer, and the operation stopped there.
    EXPECT_EQ(sent, n);
    EXPECT_EQ(http.calls(), n + 1);
  }
  EXPECT_EQ(n, 3u);
}

TEST_F(TransportTest, a_lone_failure_is_retried_past_but_failing_from_then_on_is_not) {
  // Each step tries twice.
  auto retrying = [&](Transport& http) -> zarn::Result<void> {
    for (const char* path : {"/start", "/exchange"}) {
      auto res = http.perform(get(server.url(path)));
      if (!res) res = http.perform(get(server.url(path)));
      if (!res) return std::unexpected(res.error().message);
    }
    return {};
  };
  // Two calls when nothing fails: n = 0 and 1 hit a step.
  for (std::size_t n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    FailingTransport once(curl, n, Failing::Only);
    EXPECT_TRUE(retrying(once));
    FailingTransport from_then(curl, n, Failing::FromThen, ErrorKind::Timeout);
    auto r = retrying(from_then);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "injected transport failure");
  }
}

// A port where nothing listens.
std::uint16_t closed_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

class CurlLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logging::test_seams::reset();
    dir_ = std::filesystem::temp_directory_path() / ("zarn-curl-log-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    ASSERT_TRUE(logging::install_file_target(dir_ / "zarn.log"));
  }
  void TearDown() override {
    logging::test_seams::reset();
    std::filesystem::remove_all(dir_);
  }
  std::string log() const { return zarn::testing::read_file(dir_ / "zarn.log"); }
  std::filesystem::path dir_;
};

TEST_F(CurlLogTest, a_failed_transfer_is_logged_under_curl_without_its_path_query_or_headers) {
  CurlTransport curl;
  const std::string origin = "http://127.0.0.1:" + std::to_string(closed_port());
  Request r = get(origin + "/v1/token?code=SECRET-CODE");
  r.method = Method::Post;
  r.headers.push_back({"Authorization", "Bearer SECRET-TOKEN"});
  r.headers.push_back({"Cookie", "session=SECRET-COOKIE"});
  r.body = JsonBody{R"({"refresh_token":"SECRET-BODY"})"};
  auto res = curl.perform(r);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, ErrorKind::Connection);

  const std::string text = log();
  EXPECT_NE(text.find("[curl][WARN] POST " + origin + " failed (connection): "), std::string::npos) << text;
  EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
  EXPECT_EQ(text.find("/v1/token"), std::string::npos) << text;
}

TEST_F(CurlLogTest, a_transfer_refused_in_its_tls_layer_is_logged_under_openssl) {
  LoopbackServer server;
  server.route("GET", "/ok", [](const RecordedRequest&) { return Reply::text(200, "fine"); });
  CurlTransport system_trust_only;
  auto res = system_trust_only.perform(get(server.url("/ok?code=SECRET-CODE")));
  ASSERT_FALSE(res);
  ASSERT_EQ(res.error().kind, ErrorKind::Tls);
  const std::string text = log();
  EXPECT_NE(text.find("[openssl][WARN] GET " + server.url("") + " failed (tls): "), std::string::npos)
      << text;
  EXPECT_EQ(text.find("[curl]"), std::string::npos) << text;
  EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
}

TEST_F(CurlLogTest, the_cap_keeps_libcurls_chatter_out_even_at_trace) {
  logging::set_max_level(logging::LevelFilter::Trace);
  LoopbackServer server;
  server.route("GET", "/ok", [](const RecordedRequest&) { return Reply::text(200, "fine"); });
  CurlTransport curl{TestCa::shared().ca_file()};
  Request r = get(server.url("/ok"));
  r.headers.push_back({"Authorization", "Bearer SECRET-TOKEN"});
  ASSERT_TRUE(curl.perform(r));
  const std::string text = log();
  EXPECT_EQ(text.find("[curl]"), std::string::npos) << text;
  EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
}

}  // namespace
}  // namespace zarn::net
