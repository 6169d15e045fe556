/*
 * Drives the worker connector and the websocket it returns against a fake worker over real local
 * sockets, with plain and TLS connections. A test pushes a script if it needs special behaviour,
 * connects, exchanges messages with explicit time limits, and then checks both the client's result
 * and what the worker recorded. Connect failures are compared by their error text, since that text
 * tells which stage gave up. The last tests need no worker: they check how the realtime URL is
 * derived and in which order resolved addresses are tried.
 */
#include "realtime/websocket.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "fakes/realtime_worker.hpp"
#include "fakes/test_ca.hpp"
#include "realtime/connect.hpp"

namespace zarn::realtime {
namespace {

using namespace std::chrono_literals;
using fakes::RealtimeWorker;
using fakes::WorkerEnding;
using fakes::WorkerMessageKind;
using fakes::WorkerScheme;
using fakes::WorkerScript;

// The context is built on the first call and shared by later ones, so the test certificate file is
// loaded once per process.
std::shared_ptr<const TlsClientContext> test_tls() {
  static auto tls = TlsClientContext::create(fakes::TestCa::shared().ca_file());
  return *tls;
}

// The token is captured by value, so the provider gives the same answer however often the
// connector asks. Passing nullopt means that no token is held.
WorkerConnector connector(std::optional<std::string> token = "tok", ConnectLimits limits = {}) {
  return WorkerConnector(test_tls(), [token] { return token; }, limits);
}

// Builds one audio frame: a 4-byte length followed by 1200 16-bit samples of the same value. The
// length counts sample bytes only, 1200 * 2 = 2400, which makes the whole frame 2404 bytes.
std::string frame_of(std::int16_t value) {
  std::string bytes(2404, '\0');
  const std::uint32_t count = 2400;
  std::memcpy(bytes.data(), &count, 4);
  for (std::size_t i = 0; i < 1200; ++i) std::memcpy(bytes.data() + 4 + 2 * i, &value, 2);
  return bytes;
}

// Reads until a text message comes, answering nothing.
std::string next_text(WebSocket& ws) {
  // The 2 s limit applies to each read, not to the whole wait. A failed read records a test
  // failure and returns an empty string, so the caller's comparison fails as well instead of
  // looping on.
  for (;;) {
    auto m = ws.read(2s);
    EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().message);
    if (!m) return {};
    if (m->kind == WsMessageKind::Text) return m->data;
  }
}

// The tests of this suite run once per scheme, so plain and TLS sockets have to behave alike.
class WebSocketOverScheme : public ::testing::TestWithParam<WorkerScheme> {};

TEST_P(WebSocketOverScheme, carries_sessions_one_after_another_with_the_token_and_every_frame) {
  RealtimeWorker worker(GetParam());
  auto ws = connector().connect(worker.realtime_url());
  ASSERT_TRUE(ws.has_value()) << ws.error();
  // Two whole sessions use one socket: a finished session must leave the connection ready for
  // another start.
  for (int take = 0; take < 2; ++take) {
    ASSERT_TRUE((*ws)->send_text(R"({"type":"start"})", 1s));
    EXPECT_EQ(next_text(**ws), R"({"type":"ready"})");
    // Sample values differ by frame and by take: 0, 1, 2 in the first take and 1, 2, 3 in the
    // second. Index 1200 is the first sample of the second frame, so in the second take it holds 1
    // + 1 = 2. Mixed-up takes or lost frames would show there.
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE((*ws)->send_binary(frame_of(static_cast<std::int16_t>(i + take)), 1s));
    ASSERT_TRUE((*ws)->send_text(R"({"type":"finish"})", 1s));
    EXPECT_EQ(next_text(**ws), R"({"type":"result","data":{"text":"heard 3 frames 3600 samples"}})");
  }
  const auto sessions = worker.sessions();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[1].samples.at(1200), 2);  // second take, second frame
  EXPECT_EQ(sessions[0].malformed_frames, 0u);
  EXPECT_EQ(worker.connection_count(), 1u);
  // The token travels with the upgrade request, so two sessions on one connection leave a single
  // authorization.
  ASSERT_EQ(worker.authorizations().size(), 1u);
  EXPECT_EQ(worker.authorizations()[0], "Bearer tok");
}

TEST_P(WebSocketOverScheme, a_read_that_times_out_leaves_the_socket_usable) {
  RealtimeWorker worker(GetParam());
  WorkerScript slow;
  // Ready comes after 300 ms, well past the 30 ms read below and well inside the 2 s that
  // next_text allows.
  slow.ready_delay = 300ms;
  worker.push_script(slow);
  auto ws = connector().connect(worker.realtime_url());
  ASSERT_TRUE(ws.has_value()) << ws.error();
  ASSERT_TRUE((*ws)->send_text(R"({"type":"start"})", 1s));
  auto early = (*ws)->read(30ms);
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error().kind, WsReadError::TimedOut);
  EXPECT_EQ(next_text(**ws), R"({"type":"ready"})");
  // A read timeout says only that nothing arrived yet. It must not change the state, because
  // callers poll with short limits and then read on.
  EXPECT_EQ((*ws)->state(), WsState::Open);
}

TEST_P(WebSocketOverScheme, pings_and_closes_of_the_worker_reach_the_reader) {
  RealtimeWorker worker(GetParam());
  WorkerScript pinging;
  pinging.ping_before_answer = "p1";
  WorkerScript closing;
  closing.ending = WorkerEnding::Close;
  closing.close_reason = "bye";
  // Scripts are used in the order they were pushed, one per connection: the first connect below
  // gets the ping, the second gets the close.
  worker.push_script(pinging);
  worker.push_script(closing);

  auto ws = connector().connect(worker.realtime_url());
  ASSERT_TRUE(ws.has_value()) << ws.error();
  ASSERT_TRUE((*ws)->send_text(R"({"type":"finish"})", 1s));
  auto ping = (*ws)->read(2s);
  ASSERT_TRUE(ping.has_value());
  EXPECT_EQ(ping->kind, WsMessageKind::Ping);
  EXPECT_EQ(ping->data, "p1");
  // The ping is handed to the reader as a message, and the test sends the pong itself, with the
  // same data.
  ASSERT_TRUE((*ws)->send_pong(ping->data, 1s));
  EXPECT_TRUE(next_text(**ws).starts_with(R"({"type":"result")"));
  // The pong reaches the worker's log on the worker's own time, so the test waits for it instead
  // of looking once.
  EXPECT_TRUE(worker.wait_until(
      [](const std::vector<fakes::WorkerMessage>& log) {
        return std::ranges::any_of(
            log, [](const auto& m) { return m.kind == WorkerMessageKind::Pong && m.data == "p1"; });
      },
      2s));

  auto second = connector().connect(worker.realtime_url());
  ASSERT_TRUE(second.has_value()) << second.error();
  ASSERT_TRUE((*second)->send_text(R"({"type":"finish"})", 1s));
  auto close = (*second)->read(2s);
  ASSERT_TRUE(close.has_value());
  EXPECT_EQ(close->kind, WsMessageKind::Close);
  EXPECT_EQ(close->data, "bye");
  // 1000 is the websocket status for a normal closure. The reason text can travel only behind a
  // status code, so a close with a reason has one.
  EXPECT_EQ(close->close_code, 1000);
  // Reading the close frame is itself a successful read; it is the state that tells the caller the
  // socket is finished.
  EXPECT_EQ((*second)->state(), WsState::Closed);
}

// The generator gives the tests readable suffixes, "ws" and "wss", in place of index numbers.
INSTANTIATE_TEST_SUITE_P(Schemes, WebSocketOverScheme, ::testing::Values(WorkerScheme::Ws, WorkerScheme::Wss),
                         [](const auto& info) { return info.param == WorkerScheme::Ws ? "ws" : "wss"; });

TEST(WebSocket, a_close_without_a_status_carries_no_reason) {
  RealtimeWorker worker;
  WorkerScript script;
  script.ending = WorkerEnding::Close;
  // No close_reason is set here, so the close frame comes without a status. The reader must report
  // that as a missing code, not as some default number.
  worker.push_script(script);
  auto ws = connector().connect(worker.realtime_url());
  ASSERT_TRUE(ws.has_value()) << ws.error();
  ASSERT_TRUE((*ws)->send_text(R"({"type":"finish"})", 1s));
  auto close = (*ws)->read(2s);
  ASSERT_TRUE(close.has_value());
  EXPECT_EQ(close->kind, WsMessageKind::Close);
  EXPECT_FALSE(close->close_code.has_value());
}

TEST(WebSocket, writes_to_a_worker_that_stopped_reading_end_within_their_limit) {
  RealtimeWorker worker;
  WorkerScript script;
  script.stop_reading = true;
  worker.push_script(script);
  auto ws = connector().connect(worker.realtime_url());
  ASSERT_TRUE(ws.has_value()) << ws.error();
  ASSERT_TRUE((*ws)->send_text(R"({"type":"start"})", 1s));
  const auto frame = frame_of(7);
  // A default Result<void> counts as success, which lets the loop condition pass the first time.
  Result<void> sent;
  const auto started = std::chrono::steady_clock::now();
  // The first writes succeed because the system's socket buffers take them. Once those are full, a
  // write waits out its 200 ms and fails. The 100000 rounds, about 240 MB, are just a ceiling that
  // keeps the loop finite.
  for (int i = 0; i < 100000 && sent; ++i) sent = (*ws)->send_binary(frame, 200ms);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error(), "timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  // Unlike a read timeout, a write timeout ends the use of the socket: a frame that stopped
  // halfway leaves no clean boundary at which another message could begin.
  EXPECT_EQ((*ws)->state(), WsState::Errored);
}

// One row of the connect failure table. The name becomes the test's suffix, so it has to be unique
// and made of letters, digits and underscores.
struct ConnectFailure {
  const char* name;
  WorkerScheme scheme;
  WorkerScript script;
  bool trust_test_ca;
  std::string starts_with;
};

class ConnectFailures : public ::testing::TestWithParam<ConnectFailure> {};

TEST_P(ConnectFailures, end_with_the_connect_error_within_the_handshake_limit) {
  const auto& row = GetParam();
  RealtimeWorker worker(row.scheme);
  worker.push_script(row.script);
  // Without the test CA's file the context has no reason to trust the worker's certificate, so
  // that row fails in the TLS handshake although the worker behaves normally.
  auto tls = row.trust_test_ca ? test_tls() : *TlsClientContext::create();
  WorkerConnector connect(tls, [] { return std::optional<std::string>("tok"); }, {3000ms, 400ms});
  const auto started = std::chrono::steady_clock::now();
  auto ws = connect.connect(worker.realtime_url());
  ASSERT_FALSE(ws.has_value());
  EXPECT_TRUE(ws.error().starts_with(row.starts_with)) << ws.error();
  // The bound lies between the two limits given above, 400 ms and 3000 ms. A stuck handshake that
  // ran under the longer one would miss it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

// This and the next helper build a script in one expression, so that it can stand directly in a
// table row.
WorkerScript never_handshakes() {
  WorkerScript s;
  s.never_handshake = true;
  return s;
}
WorkerScript refuses(int status) {
  WorkerScript s;
  s.refuse_upgrade_status = status;
  return s;
}

// The two stuck rows differ in where they stop. Over plain TCP the client has sent its upgrade
// request and waits for the reply, so the error names that step. Over TLS it stops earlier, before
// any HTTP. The certificate row checks just the common prefix, since the rest is the TLS library's
// wording.
INSTANTIATE_TEST_SUITE_P(
    Rows, ConnectFailures,
    ::testing::Values(
        ConnectFailure{"stuck_ws_handshake", WorkerScheme::Ws, never_handshakes(), true,
                       "Realtime websocket connect failed: reading the upgrade response: timed out"},
        ConnectFailure{"stuck_tls_handshake", WorkerScheme::Wss, never_handshakes(), true,
                       "Realtime websocket connect failed: timed out"},
        ConnectFailure{"refused_upgrade", WorkerScheme::Ws, refuses(403), true,
                       "Realtime websocket connect failed: HTTP error: 403"},
        ConnectFailure{"untrusted_certificate", WorkerScheme::Wss, WorkerScript{}, false,
                       "Realtime websocket connect failed: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WorkerConnector, refuses_a_token_that_would_break_the_header_before_any_traffic) {
  RealtimeWorker worker;
  // A line break inside the token would end the header and begin another one, so the value is
  // refused before a connection is opened.
  auto ws = connector("tok\nX-Evil: 1").connect(worker.realtime_url());
  ASSERT_FALSE(ws.has_value());
  EXPECT_TRUE(ws.error().starts_with("Invalid auth header value: ")) << ws.error();
  EXPECT_EQ(worker.connection_count(), 0u);
}

TEST(WorkerConnector, connects_without_authorization_when_no_token_is_held) {
  RealtimeWorker worker;
  auto ws = connector(std::nullopt).connect(worker.realtime_url());
  ASSERT_TRUE(ws.has_value()) << ws.error();
  ASSERT_TRUE(
      worker.wait_until([](const std::vector<fakes::WorkerMessage>& log) { return !log.empty(); }, 2s));
  // A connection without the header still leaves an entry, an empty one, so at(0) tells "no header
  // sent" apart from "no connection seen".
  EXPECT_EQ(worker.authorizations().at(0), std::nullopt);
}

// The TLS settings may still be loading when the first take connects: a "wss" connect waits for
// them, and when none could be built it fails before any TLS traffic.
TEST(WorkerConnector, a_wss_connect_waits_for_tls_settings_still_being_built) {
  RealtimeWorker worker(WorkerScheme::Wss);
  std::promise<std::shared_ptr<const TlsClientContext>> building;
  // This constructor takes a shared future in place of a finished context, and it leaves the
  // limits at their defaults.
  const WorkerConnector connector(building.get_future().share(),
                                  [] { return std::optional<std::string>("tok"); });
  // The connect blocks until the settings arrive, so it needs its own thread while this one
  // fulfils the promise.
  auto ws = std::async(std::launch::async, [&] { return connector.connect(worker.realtime_url()); });
  // Has to stay an EXPECT: leaving the test here would destroy the async future, whose destructor
  // waits for the connect, while the promise was still unfulfilled.
  EXPECT_EQ(ws.wait_for(300ms), std::future_status::timeout);
  building.set_value(test_tls());
  auto connected = ws.get();
  ASSERT_TRUE(connected.has_value()) << connected.error();
  EXPECT_EQ((*connected)->state(), WsState::Open);
}

TEST(WorkerConnector, a_wss_connect_without_tls_settings_fails_before_the_handshake) {
  RealtimeWorker worker(WorkerScheme::Wss);
  std::promise<std::shared_ptr<const TlsClientContext>> failed;
  // A null context is how a failed build is reported. The future is ready at once, so the connect
  // does not wait here but fails with its own message.
  failed.set_value(nullptr);
  auto ws = WorkerConnector(failed.get_future().share(), [] {
              return std::optional<std::string>("tok");
            }).connect(worker.realtime_url());
  ASSERT_FALSE(ws.has_value());
  EXPECT_EQ(ws.error(), "Realtime websocket connect failed: no TLS context");
  // The worker saw no upgrade request. The connection count is not checked, so a bare TCP
  // connection may have been made by then.
  EXPECT_TRUE(worker.authorizations().empty());
}

TEST(WorkerConnector, a_refused_tcp_connect_names_the_candidates_and_the_last_error) {
  // Borrows a port from a worker that is destroyed at the end of the block, so that nothing
  // listens there when the connect comes. The literal IPv4 address yields exactly one candidate,
  // hence the "1 ipv4, 0 ipv6" in the message.
  int port = 0;
  {
    RealtimeWorker gone;
    port = gone.port();
  }
  auto ws = connector().connect("ws://127.0.0.1:" + std::to_string(port) + "/realtime-ws");
  ASSERT_FALSE(ws.has_value());
  EXPECT_EQ(ws.error(),
            "Realtime websocket TCP connect failed after 1 candidates (1 ipv4, 0 ipv6): ipv4 connect failed: "
            "Connection refused");
}

// The rows fix the rules: https becomes wss and http becomes ws, while ws and wss stay. Trailing
// slashes, the query and the fragment are dropped, and "/realtime-ws" is appended even to a path
// that already ends with it.
TEST(WorkerRealtimeUrl, derives_scheme_and_path_from_the_service_url) {
  struct Row {
    const char* service;
    const char* realtime;
  };
  for (const auto& [service, realtime] : std::vector<Row>{
           {"https://api.example.com/", "wss://api.example.com/realtime-ws"},
           {"https://api.example.com", "wss://api.example.com/realtime-ws"},
           {"http://h:8080/api/", "ws://h:8080/api/realtime-ws"},
           {"http://h:8080/api//", "ws://h:8080/api/realtime-ws"},
           {"https://h/x?q=1#f", "wss://h/x/realtime-ws"},
           {"wss://h/realtime-ws", "wss://h/realtime-ws/realtime-ws"},
           {"ws://[::1]:9/", "ws://[::1]:9/realtime-ws"},
       }) {
    auto url = worker_realtime_ws_url(service);
    ASSERT_TRUE(url.has_value()) << service << ": " << url.error();
    EXPECT_EQ(*url, realtime) << service;
  }
  EXPECT_EQ(worker_realtime_ws_url("ftp://h/").error(),
            "Unsupported transcription URL scheme for realtime websocket: ftp");
  EXPECT_TRUE(worker_realtime_ws_url("not a url").error().starts_with("Invalid transcription API URL: "));
}

TEST(ConnectCandidates, put_ipv4_first_and_keep_the_resolver_order_within_each_family) {
  auto v4 = [](const char* ip) {
    ConnectCandidate c;
    // The candidate holds a generic socket address, so it is filled through the type of its
    // family. The length has to match that family as well.
    auto* a = reinterpret_cast<sockaddr_in*>(&c.address);
    a->sin_family = AF_INET;
    inet_pton(AF_INET, ip, &a->sin_addr);
    c.length = sizeof(sockaddr_in);
    return c;
  };
  auto v6 = [](const char* ip) {
    ConnectCandidate c;
    auto* a = reinterpret_cast<sockaddr_in6*>(&c.address);
    a->sin6_family = AF_INET6;
    inet_pton(AF_INET6, ip, &a->sin6_addr);
    c.length = sizeof(sockaddr_in6);
    return c;
  };
  auto name = [](const ConnectCandidate& c) {
    // INET6_ADDRSTRLEN is the longer of the two text sizes, so the buffer fits both families.
    char buf[INET6_ADDRSTRLEN] = {};
    if (c.is_ipv6()) {
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&c.address)->sin6_addr, buf, sizeof buf);
    } else {
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&c.address)->sin_addr, buf, sizeof buf);
    }
    return std::string(buf);
  };
  const auto ordered = order_ws_connect_candidates({v6("::a"), v4("10.0.0.1"), v6("::b"), v4("10.0.0.2")});
  std::vector<std::string> names;
  for (const auto& c : ordered) names.push_back(name(c));
  EXPECT_EQ(names, (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "::a", "::b"}));
}

}  // namespace
}  // namespace zarn::realtime
