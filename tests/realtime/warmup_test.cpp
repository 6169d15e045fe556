/*
 * Runs the realtime warmup and the socket prewarm against a fake worker and checks what ends up
 * parked in the socket slots. Each case builds a harness, may push a script that tells the worker
 * how to behave, calls the code, then compares the slots with the worker's own record of
 * connections and messages. Scripts have to be pushed before the call, because the connection made
 * during that call plays them. A warmed session is looked up by its start payload, while a
 * prewarmed socket has no session yet and is simply taken.
 */
#include "realtime/warmup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "fakes/realtime_worker.hpp"
#include "fakes/test_ca.hpp"
#include "support/log_capture.hpp"

namespace zarn::realtime {
namespace {

using namespace std::chrono_literals;
using fakes::RealtimeWorker;
using fakes::WorkerReady;
using fakes::WorkerScript;

struct WarmHarness {
  // The 300 ms obtain limit passed in warm() is shorter than both connector limits here, so a
  // stuck handshake ends with the warmup's own timeout message instead of the connector's.
  WarmHarness()
      : tls(*TlsClientContext::create(fakes::TestCa::shared().ca_file())),
        connector(tls, [] { return std::optional<std::string>("tok"); }, {3000ms, 400ms}) {}

  Result<void> warm(bool production = true) {
    return warm_realtime_session(RealtimeTransport{connector, slots, worker.service_url()},
                                 SessionStartInput{}, production,
                                 {.obtain = 300ms, .ready = 500ms, .settle = 100ms});
  }
  // Warmed sessions are keyed by this text. It is prepared from the same default SessionStartInput
  // that warm() sends, so both name the same slot entry.
  std::string payload() const { return prepare_realtime_session_start(SessionStartInput{})->start_payload; }

  RealtimeWorker worker;
  // Members are built in this order and destroyed in reverse: the connector needs tls first, and
  // the slots drop their parked sockets while the worker still exists.
  std::shared_ptr<const TlsClientContext> tls;
  WorkerConnector connector;
  WorkerSocketSlots slots;
};

TEST(Warmup, parks_a_started_session_once_per_start_message) {
  WarmHarness h;
  ASSERT_TRUE(h.warm());
  EXPECT_TRUE(h.slots.has_warmed(h.payload()));
  ASSERT_TRUE(h.warm());  // already warm: no second connection
  EXPECT_EQ(h.worker.connection_count(), 1u);
  EXPECT_EQ(h.worker.sessions().size(), 1u);
}

TEST(Warmup, a_ping_before_ready_is_answered_and_the_session_is_parked) {
  WarmHarness h;
  WorkerScript pinging;
  pinging.ready = WorkerReady::AfterPing;
  h.worker.push_script(pinging);
  ASSERT_TRUE(h.warm());
  EXPECT_TRUE(h.slots.has_warmed(h.payload()));
  // The pong has to carry back the text of the ping, so the log is searched for both the kind and
  // the data.
  const auto messages = h.worker.messages();
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const fakes::WorkerMessage& m) {
    return m.kind == fakes::WorkerMessageKind::Pong && m.data == "ready?";
  }));
}

TEST(Warmup, a_local_worker_outside_production_is_not_warmed) {
  WarmHarness h;
  // Skipping counts as success, so the caller gets no error although nothing was parked or
  // connected.
  ASSERT_TRUE(h.warm(false));
  EXPECT_FALSE(h.slots.has_warmed(h.payload()));
  EXPECT_EQ(h.worker.connection_count(), 0u);
  EXPECT_TRUE(should_skip_realtime_ws_prewarm("ws://localhost:1/realtime-ws", false));
  EXPECT_FALSE(should_skip_realtime_ws_prewarm("wss://api.example.com/realtime-ws", false));
  EXPECT_FALSE(should_skip_realtime_ws_prewarm("ws://127.0.0.1:1/realtime-ws", true));
}

TEST(Warmup, takes_the_cached_socket_before_connecting) {
  WarmHarness h;
  auto ws = h.connector.connect(h.worker.realtime_url());
  ASSERT_TRUE(ws.has_value());
  // The lifetime of 840000 ms marks this socket. It differs from the 600000 ms a fresh prewarm
  // gets, so finding it on the warmed session below proves that the cached socket was used.
  h.slots.store_socket(std::move(*ws), 840000, h.slots.epoch());
  ASSERT_TRUE(h.warm());
  // The socket has moved from the idle slot to the warmed one, and the single connection counted
  // is the one this test opened itself.
  EXPECT_FALSE(h.slots.has_socket());
  EXPECT_EQ(h.worker.connection_count(), 1u);
  auto warmed = h.slots.take_warmed(h.payload());
  ASSERT_TRUE(warmed.has_value());
  EXPECT_EQ(warmed->idle_ttl_ms, 840000u);
}

TEST(Warmup, failures_store_nothing_and_say_why) {
  struct Row {
    const char* name;
    WorkerScript script;
    // Compared as a prefix, since the JSON row is followed by the parser's own wording.
    std::string error;
  };
  auto replying = [](std::string text) {
    WorkerScript s;
    s.reply_to_start = std::move(text);
    return s;
  };
  WorkerScript never_ready;
  never_ready.ready = WorkerReady::Never;
  WorkerScript stuck_handshake;
  stuck_handshake.never_handshake = true;
  auto closing = [](std::optional<std::string> reason) {
    WorkerScript s;
    s.ready = WorkerReady::Close;
    s.close_reason = std::move(reason);
    return s;
  };
  // Every row gets a new harness, so a script or a parked session from one row cannot affect the
  // next.
  for (const auto& row : std::vector<Row>{
           {"busy", replying(R"({"type":"error","error":"busy"})"), "busy"},
           {"error_without_text", replying(R"({"type":"error"})"), "Worker realtime warmup failed"},
           {"not_json", replying("nope"), "Invalid worker realtime warmup response JSON: "},
           {"never_ready", never_ready, "Worker realtime warmup ready timeout"},
           {"closed", closing("going away"), "Worker realtime websocket closed during warmup: going away"},
           {"closed_without_a_reason", closing(std::nullopt),
            "Worker realtime websocket closed during warmup: none"},
           {"stuck_handshake", stuck_handshake, "Selected model realtime warmup timed out"},
       }) {
    WarmHarness h;
    h.worker.push_script(row.script);
    auto warmed = h.warm();
    ASSERT_FALSE(warmed.has_value()) << row.name;
    EXPECT_TRUE(warmed.error().starts_with(row.error)) << row.name << ": " << warmed.error();
    EXPECT_FALSE(h.slots.has_warmed(h.payload())) << row.name;
  }
}

TEST(Prewarm, parks_one_idle_socket_or_says_why_not) {
  struct Row {
    const char* name;
    std::optional<WorkerScript> script;  // none: a socket is cached already
    bool production;
    bool parked;
    std::size_t connections;
    std::string line;
  };
  WorkerScript stuck;
  stuck.never_handshake = true;
  for (const auto& row : std::vector<Row>{
           {"fresh", WorkerScript{}, true, true, 1,
            "[recording-actor] Prewarmed realtime websocket for 600000ms"},
           {"local_worker", WorkerScript{}, false, false, 0,
            "[recording-actor] Realtime websocket prewarm skipped for local worker"},
           {"stuck_handshake", stuck, true, false, 1,
            "[recording-actor] Realtime websocket prewarm skipped: Realtime websocket prewarm timed out"},
           {"already_cached", std::nullopt, true, true, 1, ""},
       }) {
    // Declared before the harness, so it captures from before the setup until after the harness is
    // destroyed.
    zarn::testing::LogCapture logs;
    WarmHarness h;
    if (row.script) {
      h.worker.push_script(*row.script);
    } else {
      // Stands in for an earlier prewarm. The one connection expected in this row is this one, so
      // the call below must not open a second.
      h.slots.store_socket(*h.connector.connect(h.worker.realtime_url()), 840000, h.slots.epoch());
    }
    const auto started = std::chrono::steady_clock::now();
    prewarm_worker_socket(RealtimeTransport{h.connector, h.slots, h.worker.service_url()}, row.production,
                          300ms);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << row.name;
    // A stuck handshake still counts as one connection, because the worker accepted it before
    // going silent.
    EXPECT_EQ(h.worker.connection_count(), row.connections) << row.name;
    auto cached = h.slots.take_socket();
    EXPECT_EQ(cached.has_value(), row.parked) << row.name;
    // The lifetime tells whose socket is in the slot: 600000 for one the prewarm made, 840000 for
    // the one stored beforehand.
    if (cached) EXPECT_EQ(cached->idle_ttl_ms, row.script ? 600000u : 840000u) << row.name;
    // One line says what happened; a socket already there is left quietly.
    const auto said = logs.matching("prewarm").size() + logs.matching("Prewarmed").size();
    // The two searches do not overlap: the success line has "Prewarmed" with a capital, the skip
    // lines have "prewarm" in lower case. Their sum is therefore the number of lines logged.
    EXPECT_EQ(said, row.line.empty() ? 0u : 1u) << row.name;
    if (!row.line.empty()) EXPECT_EQ(logs.matching(row.line).size(), 1u) << row.name;
  }
}

}  // namespace
}  // namespace zarn::realtime
