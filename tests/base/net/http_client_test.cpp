/*
 * Runs the curl-based HTTP client against a server on the loopback interface and checks both sides
 * of each exchange. A test sets a route or a forced reply, fills in a Request, performs it and
 * then looks at the Response or Error and at what the server recorded. Tables cover the body
 * kinds, the size limit and the failure kinds. Later tests cover connecting, certificates, refused
 * requests and cancelling. Replies and routes must be set before the request is performed.
 */
#include "base/net/http_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/net/transport.hpp"
#include "fakes/loopback_server.hpp"
#include "fakes/test_ca.hpp"

namespace zarn::net {
namespace {

using fakes::Fault;
using fakes::LoopbackServer;
using fakes::RecordedRequest;
using fakes::Reply;
using fakes::TestCa;
using fakes::Transport;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Pairs a client that trusts the shared test authority with a server that it can reach. The
// default server speaks TLS; tests that need plain HTTP start one of their own.
class HttpClientTest : public ::testing::Test {
 protected:
  std::expected<Response, Error> perform(const Request& request) { return http.perform(request); }

  // Builds a POST with a 5 second limit, so a hanging exchange fails the test instead of blocking
  // the run. The caller may still change the method or add headers.
  Request post(std::string path, Body body) {
    Request r;
    r.method = Method::Post;
    r.url = server.url(path);
    r.body = std::move(body);
    r.timeout = 5s;
    return r;
  }

  CurlTransport http{TestCa::shared().ca_file()};
  LoopbackServer server;
};

TEST_F(HttpClientTest, a_json_post_is_answered_and_carries_an_empty_expect) {
  // The route is matched without the query: "/echo?x=1" arrives here, and the recorded target
  // still has its "?x=1".
  server.route("POST", "/echo", [](const RecordedRequest& r) {
    Reply reply = Reply::json(201, "{\"got\":" + r.body + "}");
    reply.headers.emplace_back("X-Trace", "abc");
    return reply;
  });
  Request req = post("/echo?x=1", JsonBody{"[1,2]"});
  req.headers.push_back({"Authorization", "Bearer t0k"});

  auto res = perform(req);

  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->body, "{\"got\":[1,2]}");
  // Sent as "X-Trace" and asked for as "x-trace", since header names are compared without regard
  // to case.
  EXPECT_EQ(res->header("x-trace"), "abc");
  EXPECT_EQ(res->version, HttpVersion::Http1_1);  // the fake offers no HTTP/2
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/echo?x=1");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer t0k");
  // libcurl can announce a body with Expect: 100-continue and hold it back for an answer. No such
  // header may reach the server.
  EXPECT_FALSE(seen[0].header("Expect"));
}

// A 503 is still a complete answer. The error side of the result is kept for exchanges that yield
// none, so callers have to look at the status themselves.
TEST_F(HttpClientTest, an_error_status_is_a_response_not_a_failure) {
  server.route("GET", "/missing", [](const RecordedRequest&) { return Reply::text(503, "busy"); });
  Request req;
  req.url = server.url("/missing");
  auto res = perform(req);
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->status, 503);
  EXPECT_EQ(res->body, "busy");
}

TEST_F(HttpClientTest, every_method_reaches_the_server_by_its_name) {
  const std::pair<Method, std::string> cases[] = {{Method::Get, "GET"},     {Method::Head, "HEAD"},
                                                  {Method::Post, "POST"},   {Method::Put, "PUT"},
                                                  {Method::Patch, "PATCH"}, {Method::Delete, "DELETE"}};
  for (const auto& [method, name] : cases) {
    // The handler answers with the method it saw, so the name is checked in the recorded request
    // and in the reply.
    server.route(name, "/m", [](const RecordedRequest& r) { return Reply::text(200, r.method); });
    Request req;
    req.method = method;
    req.url = server.url("/m");
    req.timeout = 5s;
    auto res = perform(req);
    ASSERT_TRUE(res) << name << ": " << res.error().message;
    EXPECT_EQ(server.requests().back().method, name);
    // A HEAD answer carries no body, so the name returned by the handler must not show up there.
    EXPECT_EQ(res->body, method == Method::Head ? "" : name);
  }
}

// Each body kind as the server decodes it.
struct BodyCase {
  std::string name;
  // Runs when the test does, with a folder for kinds that need a file on disk.
  std::function<Body(const std::filesystem::path& dir)> make;
  std::function<void(const RecordedRequest&)> check;
};

// Lets GoogleTest name a case in its output instead of dumping the bytes of the struct.
void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class BodyKinds : public HttpClientTest, public ::testing::WithParamInterface<BodyCase> {};

// Makes a body that hands out one piece per read. Pieces must not be empty, since a read of 0
// bytes means the end, and must fit the buffer, since the part that does not fit is not offered
// again.
StreamBody chunks_of(std::vector<std::string> pieces, bool with_length) {
  // The position lives behind a shared pointer, so copies of the reader go on from the same place.
  auto state = std::make_shared<std::pair<std::vector<std::string>, std::size_t>>(pieces, 0);
  StreamBody body;
  body.read = [state](std::span<char> buf) -> zarn::Result<std::size_t> {
    auto& [list, i] = *state;
    if (i == list.size()) return 0;
    const auto& piece = list[i++];
    std::copy_n(piece.data(), std::min(piece.size(), buf.size()), buf.data());
    return std::min(piece.size(), buf.size());
  };
  std::uint64_t total = 0;
  for (const auto& p : pieces) total += p.size();
  // Without a length the client cannot announce one and has to send the body chunked.
  if (with_length) body.length = total;
  body.content_type = "audio/ogg";
  return body;
}

TEST_P(BodyKinds, the_server_receives_the_body_as_sent) {
  const auto dir = TestCa::shared().directory();
  server.route("PUT", "/body", [](const RecordedRequest&) { return Reply::text(200, "ok"); });
  Request req = post("/body", GetParam().make(dir));
  // The helper gives a POST; sending by PUT shows that the body does not depend on that method.
  req.method = Method::Put;
  auto res = perform(req);
  ASSERT_TRUE(res) << res.error().message;
  ASSERT_EQ(server.requests().size(), 1u);
  const auto seen = server.requests()[0];
  EXPECT_EQ(seen.method, "PUT");
  GetParam().check(seen);
}

INSTANTIATE_TEST_SUITE_P(
    All, BodyKinds,
    ::testing::Values(
        BodyCase{"bytes", [](auto&) { return BytesBody{std::string("a\0b", 3), "application/x-raw"}; },
                 [](const RecordedRequest& r) {
                   // The length is given because the body has a zero byte in the middle, where a C
                   // string would end.
                   EXPECT_EQ(r.body, std::string("a\0b", 3));
                   EXPECT_EQ(r.header("Content-Type"), "application/x-raw");
                   EXPECT_EQ(r.header("Content-Length"), "3");
                 }},
        BodyCase{"form",
                 [](auto&) { return FormBody{{{"grant_type", "code"}, {"redirect uri", "zarn://a?b=c&d"}}}; },
                 [](const RecordedRequest& r) {
                   // Blanks become %20 and not +. The = and & inside the value are escaped too, as
                   // they would otherwise split it into further fields.
                   EXPECT_EQ(r.body, "grant_type=code&redirect%20uri=zarn%3A%2F%2Fa%3Fb%3Dc%26d");
                   EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
                 }},
        BodyCase{"multipart",
                 [](const std::filesystem::path& dir) {
                   // The file must exist before the request is performed, so it is written while
                   // the body is made; the temporary stream closes at the end of its statement.
                   const auto file = dir / "clip.ogg";
                   std::ofstream(file, std::ios::binary) << "OggS-data";
                   return MultipartBody{
                       {MultipartPart::text("settings", "{\"a\":1}"),
                        MultipartPart::from_file("file", file, "", "audio/ogg"),
                        MultipartPart::bytes("raw", "xyz", "r.bin", "application/octet-stream")}};
                 },
                 [](const RecordedRequest& r) {
                   // The boundary is chosen anew by the client, so just the part of the header in
                   // front of it is compared.
                   EXPECT_THAT(*r.header("Content-Type"), StartsWith("multipart/form-data; boundary="));
                   EXPECT_THAT(r.body, HasSubstr("name=\"settings\"\r\n\r\n{\"a\":1}\r\n"));
                   // The file part was given an empty file name, and the last component of its
                   // path is sent instead.
                   EXPECT_THAT(r.body, HasSubstr("name=\"file\"; filename=\"clip.ogg\"\r\n"
                                                 "Content-Type: audio/ogg\r\n\r\nOggS-data\r\n"));
                   EXPECT_THAT(r.body, HasSubstr("name=\"raw\"; filename=\"r.bin\""));
                 }},
        BodyCase{"stream_with_length", [](auto&) { return chunks_of({"abc", "defg"}, true); },
                 [](const RecordedRequest& r) {
                   EXPECT_EQ(r.body, "abcdefg");
                   // The sum of both pieces, 3 + 4, as announced by the stream's own length.
                   EXPECT_EQ(r.header("Content-Length"), "7");
                   EXPECT_EQ(r.header("Content-Type"), "audio/ogg");
                 }},
        BodyCase{"stream_chunked", [](auto&) { return chunks_of({"abc", "defg", "h"}, false); },
                 [](const RecordedRequest& r) {
                   EXPECT_EQ(r.body, "abcdefgh");
                   // Three pieces with no length: the transfer coding stands in for the missing
                   // Content-Length.
                   EXPECT_EQ(r.header("Transfer-Encoding"), "chunked");
                   EXPECT_FALSE(r.header("Expect"));
                 }},
        BodyCase{"none", [](auto&) { return Body{}; },
                 [](const RecordedRequest& r) {
                   EXPECT_EQ(r.body, "");
                   // A PUT without a body still states its length, so the server need not guess
                   // whether one follows.
                   EXPECT_EQ(r.header("Content-Length"), "0");
                 }}),
    [](const auto& info) { return info.param.name; });

TEST_F(HttpClientTest, a_streamed_response_arrives_in_order_after_its_head) {
  server.route("GET", "/frames", [](const RecordedRequest&) {
    Reply r;
    r.status = 200;
    // The pauses between the pieces spread the answer over several reads.
    r.chunks = {"one,", "two,", "three"};
    r.chunk_interval = 20ms;
    return r;
  });
  std::vector<std::string> events;
  Request req;
  req.url = server.url("/frames");
  req.timeout = 5s;
  req.on_head = [&](const Response& head) {
    events.push_back("head " + std::to_string(head.status));
    return true;
  };
  std::string body;
  req.on_body = [&](std::string_view chunk) {
    // Noted for the first piece alone, because the network may join or split pieces and the number
    // of calls is not fixed. With exactly one event present, the head has already come.
    if (events.size() == 1) events.push_back("data");
    body += chunk;
    return true;
  };
  auto res = perform(req);
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(body, "one,two,three");
  // What goes to on_body is not collected a second time in the response.
  EXPECT_EQ(res->body, "");
  EXPECT_EQ(events, (std::vector<std::string>{"head 200", "data"}));
}

TEST_F(HttpClientTest, a_reader_that_refuses_the_response_aborts_it) {
  server.route("GET", "/frames", [](const RecordedRequest&) {
    Reply r;
    r.chunks = {"a", "b", "c"};
    r.chunk_interval = 10ms;
    return r;
  });
  Request req;
  req.url = server.url("/frames");
  req.timeout = 5s;
  int calls = 0;
  // The first call makes calls 1, and 1 < 1 is false, so the very first piece is refused. The
  // count must stay at 1: no piece may follow a refusal.
  req.on_body = [&](std::string_view) { return ++calls < 1; };
  auto res = perform(req);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, ErrorKind::Aborted);
  EXPECT_EQ(calls, 1);
}

// The body limit: a declared length over it is refused before any of the body is taken, a body
// without one is cut where it passes, and a body of exactly the limit is whole.
TEST_F(HttpClientTest, an_answer_over_its_body_limit_is_refused_at_the_head_or_cut_where_it_passes) {
  // One mebibyte, which the two default-limit cases show to be the default: four quarters pass and
  // one byte more is refused.
  constexpr std::uint64_t kMiB = 1024 * 1024;
  struct Case {
    std::string name;
    Reply reply;
    std::optional<std::uint64_t> limit;  // the request's; kDefaultBodyLimit unless changed
    Method method = Method::Get;
    bool streamed = false;  // handed to on_body instead of collected
    bool too_large;
    std::uint64_t body_bytes;  // taken by the client, collected or streamed
  };
  // With a limit of 1000, eleven pieces of 100 bytes make 1100 and are too many, while ten make
  // exactly 1000 and pass. The last argument of repeating says whether the length is declared. If
  // it is, an oversized answer is refused with 0 bytes taken; if not, a streaming reader may have
  // had up to 1000 before the cut.
  const Case cases[] = {
      {"length over the limit", Reply::repeating(200, std::string(100, 'x'), 11, true), 1000, Method::Get,
       false, true, 0},
      {"length over the limit, streamed", Reply::repeating(200, std::string(100, 'x'), 11, true), 1000,
       Method::Get, true, true, 0},
      {"chunked over the limit", Reply::repeating(200, std::string(100, 'x'), 11, false), 1000, Method::Get,
       false, true, 0},
      {"chunked over the limit, streamed", Reply::repeating(200, std::string(100, 'x'), 11, false), 1000,
       Method::Get, true, true, 1000},
      {"length exactly at the limit", Reply::repeating(200, std::string(100, 'x'), 10, true), 1000,
       Method::Get, false, false, 1000},
      {"chunked exactly at the limit", Reply::repeating(200, std::string(100, 'x'), 10, false), 1000,
       Method::Get, false, false, 1000},
      {"an error status over the limit", Reply::repeating(500, std::string(100, 'x'), 11, false), 1000,
       Method::Get, false, true, 0},
      {"default limit: one byte over", Reply::repeating(200, std::string(kMiB + 1, 'x'), 1, true),
       kDefaultBodyLimit, Method::Get, false, true, 0},
      {"default limit: exactly at it, chunked", Reply::repeating(200, std::string(kMiB / 4, 'x'), 4, false),
       kDefaultBodyLimit, Method::Get, false, false, kMiB},
      {"a HEAD answer's length describes no body", Reply::text(200, std::string(5000, 'x')), 1000,
       Method::Head, false, false, 0},
      {"unbounded, streamed to a file", Reply::repeating(200, std::string(kMiB, 'x'), 3, false), std::nullopt,
       Method::Get, true, false, 3 * kMiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.force_reply(c.reply);
    Request req;
    req.method = c.method;
    req.url = server.url("/big");
    req.timeout = 10s;
    req.body_limit = c.limit;
    std::uint64_t streamed = 0;
    // Without a reader the client collects the body itself, and streamed stays 0.
    if (c.streamed)
      req.on_body = [&](std::string_view piece) {
        streamed += piece.size();
        return true;
      };
    auto res = perform(req);
    if (c.too_large) {
      // The text reads res only when the check fails, which is just when res holds a response.
      EXPECT_FALSE(res) << "status " << res->status << ", " << res->body.size() << " bytes";
      // After an unexpected success there is no error to look at; moving on lets the remaining
      // cases run.
      if (res) continue;
      EXPECT_EQ(res.error().kind, ErrorKind::TooLarge) << res.error().message;
      EXPECT_THAT(res.error().message, HasSubstr("too large"));
      // An upper bound and not an exact number, because how much arrives before the cut depends on
      // how the data is split into reads.
      EXPECT_LE(streamed, c.body_bytes);
    } else {
      EXPECT_TRUE(res) << res.error().message;
      if (!res) continue;
      EXPECT_EQ(c.streamed ? streamed : res->body.size(), c.body_bytes);
    }
  }
}

// Failures and the kind each must be reported as.
struct FailureCase {
  std::string name;
  Reply reply;
  // Shorter than the fault for the cases meant to time out, and long enough elsewhere that the
  // fault itself is seen first.
  std::chrono::milliseconds timeout;
  ErrorKind kind;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class Failures : public HttpClientTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failures, are_told_apart_by_kind) {
  server.force_reply(GetParam().reply);
  Request req;
  req.url = server.url("/x");
  req.timeout = GetParam().timeout;
  const auto started = std::chrono::steady_clock::now();
  auto res = perform(req);
  ASSERT_FALSE(res) << "status " << res->status;
  EXPECT_EQ(res.error().kind, GetParam().kind) << res.error().message;
  // The kind is for code to act on; the text must be there as well, for people to read.
  EXPECT_FALSE(res.error().message.empty());
  // Above the longest time-out in the table, 2 seconds, with some room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

// A good answer that comes late. With 2 seconds of delay and a 200 ms time-out, the client gives
// up long before it.
Reply delayed(std::chrono::milliseconds d) {
  Reply r = Reply::text(200, "late");
  r.delay = d;
  return r;
}

// Gives the fault a body of 4000 bytes, so there is a middle at which the connection can break
// off.
Reply dropped_mid_body() {
  Reply r = Reply::failing(Fault::DropMidBody);
  r.body = std::string(4000, 'x');
  return r;
}

INSTANTIATE_TEST_SUITE_P(
    All, Failures,
    ::testing::Values(FailureCase{"slow_answer", delayed(2s), 200ms, ErrorKind::Timeout},
                      FailureCase{"stall", Reply::failing(Fault::Stall), 200ms, ErrorKind::Timeout},
                      FailureCase{"closed_without_answer", Reply::failing(Fault::CloseBeforeReply), 2s,
                                  ErrorKind::Connection},
                      FailureCase{"dropped_mid_body", dropped_mid_body(), 2s, ErrorKind::Connection},
                      FailureCase{"not_http", Reply::failing(Fault::Garbage), 2s, ErrorKind::Protocol}),
    [](const auto& info) { return info.param.name; });

TEST_F(HttpClientTest, a_closed_port_is_a_connection_error) {
  std::string url;
  {
    // Started just to learn a port. When the block ends the server is gone, so nothing listens
    // there and the connect is refused.
    LoopbackServer gone(Transport::Http);
    url = gone.url("/");
  }
  Request req;
  req.url = url;
  req.timeout = 2s;
  auto res = perform(req);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, ErrorKind::Connection) << res.error().message;
}

// A listener whose accept queue is full drops new handshakes, so a connect never completes.
TEST_F(HttpClientTest, the_connect_time_out_ends_a_connect_that_never_completes) {
  // The port is left at 0, so the system picks a free one, and getsockname below reads which.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  ASSERT_EQ(listen(listener, 0), 0);
  std::vector<int> fillers;
  // Linux lets one connection into a queue of backlog 0, so three are enough to overfill it. They
  // are never accepted, and so they keep their places.
  for (int i = 0; i < 3; ++i) {
    // Non-blocking, as a connect that finds the queue full would otherwise hang the test itself.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(fd);
  }
  // Gives the handshakes of the fillers time to take up the queue before the client tries.
  std::this_thread::sleep_for(50ms);

  Request req;
  req.url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  req.timeout = 10s;
  // Much shorter than the 10 seconds for the whole request, so an end within 3 seconds can come
  // only from the connect limit.
  req.connect_timeout = 200ms;
  const auto started = std::chrono::steady_clock::now();
  auto res = perform(req);
  const auto took = std::chrono::steady_clock::now() - started;
  // The sockets are closed ahead of the checks, because a failed ASSERT returns from the test at
  // once.
  for (int fd : fillers) close(fd);
  close(listener);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, ErrorKind::Timeout) << res.error().message;
  EXPECT_LT(took, 3s);
}

TEST_F(HttpClientTest, a_server_from_an_untrusted_authority_is_a_tls_error) {
  // A second authority with a key of its own. The client was given the shared one, so it cannot
  // verify this server's certificate.
  TestCa other;
  LoopbackServer stranger(Transport::Https, other);
  Request req;
  req.url = stranger.url("/");
  req.timeout = 2s;
  auto res = perform(req);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, ErrorKind::Tls) << res.error().message;
  // The handshake fails first, so the request, with any headers it carries, is never sent.
  EXPECT_TRUE(stranger.requests().empty());
}

TEST_F(HttpClientTest, https_to_a_plain_http_server_is_a_tls_error) {
  LoopbackServer plain(Transport::Http);
  Request req;
  // Written out by hand, because the server's own url() would give the plain scheme.
  req.url = "https://127.0.0.1:" + std::to_string(plain.port()) + "/";
  req.timeout = 2s;
  auto res = perform(req);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, ErrorKind::Tls) << res.error().message;
}

// Each request has one defect that can be seen without the network: a scheme other than HTTP, a
// line break in a header value, a missing file, and a stream without a read function. The line
// break matters because it would add a header line of its own.
TEST_F(HttpClientTest, bad_requests_are_refused_before_anything_is_sent) {
  Request bad_scheme;
  bad_scheme.url = "ftp://127.0.0.1:" + std::to_string(server.port()) + "/";
  Request bad_header = post("/x", {});
  bad_header.headers.push_back({"X-Note", "a\r\nX-Injected: 1"});
  Request missing_file =
      post("/x", MultipartBody{{MultipartPart::from_file("file", "/nonexistent/clip.ogg")}});
  Request no_reader = post("/x", StreamBody{});
  for (const Request* req : {&bad_scheme, &bad_header, &missing_file, &no_reader}) {
    auto res = perform(*req);
    ASSERT_FALSE(res) << req->url;
    EXPECT_EQ(res.error().kind, ErrorKind::InvalidRequest) << res.error().message;
  }
  // The kind alone would not show when the refusal came; the server must have recorded nothing.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, a_failing_body_reader_ends_the_request_with_its_text) {
  StreamBody body;
  int calls = 0;
  body.read = [&](std::span<char> buf) -> zarn::Result<std::size_t> {
    // The first read delivers one byte, so the failure strikes a body already begun and not an
    // empty one.
    if (calls++ == 0) {
      buf[0] = 'a';
      return 1;
    }
    return std::unexpected("microphone vanished");
  };
  auto res = perform(post("/x", std::move(body)));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, ErrorKind::Body);
  // The reader's own text is passed on as it is, without a prefix from the client.
  EXPECT_EQ(res.error().message, "microphone vanished");
}

TEST_F(HttpClientTest, a_stop_request_cancels_a_stalled_transfer) {
  server.force_reply(Reply::failing(Fault::Stall));
  std::stop_source stop;
  Request req;
  req.url = server.url("/x");
  req.timeout = 20s;
  req.stop = stop.get_token();
  std::thread canceller([&] {
    // Waits until the server has the request, so the stop lands in the middle of the transfer and
    // not before it began.
    server.wait_for_requests(1, 5s);
    stop.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  auto res = perform(req);
  // Joined before the checks: a failed ASSERT would return and destroy a thread that is still
  // joinable, which ends the program.
  canceller.join();
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, ErrorKind::Aborted);
  // Well below the 20 second time-out, so it was the stop that ended the request.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(HttpClientTest, without_the_test_authority_the_fake_is_not_trusted) {
  // Built without a certificate file, unlike the fixture's client. The same server that answers
  // the other tests must be turned down here.
  CurlTransport product;
  Request req;
  req.url = server.url("/");
  req.timeout = 2s;
  auto res = product.perform(req);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, ErrorKind::Tls) << res.error().message;
}

}  // namespace
}  // namespace zarn::net
