/*
 * Exercises the life of cached realtime sockets: the liveness probe, the idle and warmed slots,
 * and the keepalive that runs in the background on both. Tests connect sockets to fake workers
 * through open(), hand them to WorkerSocketSlots together with an epoch, and judge the result from
 * the slots and from what the worker logged. The epoch ties a socket to the state of the slots
 * when it was obtained, so a clear() in between makes a later store close the socket. Keepalive
 * tests shorten the period to 100 ms and wait on events or short sleeps.
 */
#include "realtime/socket_cache.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "fakes/realtime_worker.hpp"
#include "fakes/test_ca.hpp"
#include "realtime/connect.hpp"
#include "support/log_capture.hpp"

namespace zarn::realtime {
namespace {

using namespace std::chrono_literals;
using fakes::RealtimeWorker;
using fakes::WorkerEnding;
using fakes::WorkerMessage;
using fakes::WorkerMessageKind;
using fakes::WorkerScript;

const WorkerConnector& connector() {
  static auto tls = TlsClientContext::create(fakes::TestCa::shared().ca_file());
  static WorkerConnector c(*tls, [] { return std::optional<std::string>("tok"); }, {3000ms, 1000ms});
  return c;
}

// A failed connect marks the test as failed and returns null, so callers that go on to use the
// socket directly assert it first.
std::unique_ptr<WebSocket> open(RealtimeWorker& worker) {
  auto ws = connector().connect(worker.realtime_url());
  EXPECT_TRUE(ws.has_value()) << (ws ? "" : ws.error());
  return ws ? std::move(*ws) : nullptr;
}

std::size_t count(const RealtimeWorker& worker, WorkerMessageKind kind) {
  const auto log = worker.messages();
  return static_cast<std::size_t>(std::ranges::count_if(log, [&](const auto& m) { return m.kind == kind; }));
}

// Waits for the event because the worker logs on its own side of the connection; count() above
// looks once and does not wait.
bool worker_sees(const RealtimeWorker& worker, WorkerMessageKind kind, std::chrono::milliseconds within) {
  return worker.wait_until(
      [&](const std::vector<WorkerMessage>& log) {
        return std::ranges::any_of(log, [&](const auto& m) { return m.kind == kind; });
      },
      within);
}

TEST(LivenessProbe, answers_only_for_a_socket_that_is_still_clean) {
  struct Row {
    const char* name;
    WorkerScript script;
    // What the socket went through before the probe.
    enum class Before { Nothing, StartSent, FinishSent } before;
    std::string error;  // empty: the probe succeeds
  };
  // The worker stops reading after the start, so a ping gets no pong. Never sending ready matters
  // too: a queued message would fail the probe before its time limit.
  WorkerScript silent_reader;
  silent_reader.stop_reading = true;
  silent_reader.ready = fakes::WorkerReady::Never;
  // Here too ready is held back, so the close is the first thing the probe meets.
  WorkerScript closing;
  closing.ready = fakes::WorkerReady::Never;
  closing.ending = WorkerEnding::Close;
  closing.close_reason = "bye";
  // Well over 200 characters, because the error quotes the first 200 of the queued text.
  const std::string long_ready = R"({"type":"ready","pad":")" + std::string(300, 'x') + "\"}";
  WorkerScript chatty;
  chatty.reply_to_start = long_ready;
  for (const auto& row : std::vector<Row>{
           {"clean", WorkerScript{}, Row::Before::Nothing, ""},
           {"queued_text", chatty, Row::Before::StartSent,
            "Unexpected queued text frame during liveness probe (session unusable): " +
                long_ready.substr(0, 200)},
           {"no_pong", silent_reader, Row::Before::StartSent, "Realtime liveness probe timed out"},
           {"closed", closing, Row::Before::FinishSent, "Realtime websocket closed during liveness probe"},
       }) {
    RealtimeWorker worker;
    worker.push_script(row.script);
    auto ws = open(worker);
    ASSERT_TRUE(ws) << row.name;
    if (row.before != Row::Before::Nothing) {
      ASSERT_TRUE(ws->send_text(R"({"type":"start"})", 1s)) << row.name;
      // Keeps the probe from overtaking the start, which has to reach the worker before it changes
      // its behaviour.
      ASSERT_TRUE(worker.wait_until([](const auto& log) { return log.size() >= 2; }, 2s)) << row.name;
    }
    if (row.before == Row::Before::FinishSent) {
      ASSERT_TRUE(ws->send_text(R"({"type":"finish"})", 1s)) << row.name;
      ASSERT_TRUE(worker_sees(worker, WorkerMessageKind::SentClose, 2s)) << row.name;
    }
    // The "ready" of a started session sits in the socket before the probe reads.
    if (row.before == Row::Before::StartSent) std::this_thread::sleep_for(100ms);
    const auto started = std::chrono::steady_clock::now();
    auto probed = probe_realtime_ws_liveness(*ws, 300ms);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << row.name;
    if (row.error.empty()) {
      EXPECT_TRUE(probed.has_value()) << row.name << ": " << probed.error();
      EXPECT_TRUE(worker.wait_until(
          [](const auto& log) {
            return std::ranges::any_of(log, [](const auto& m) {
              return m.kind == WorkerMessageKind::Ping && m.data == "zarn-liveness";
            });
          },
          2s))
          << row.name;
    } else {
      ASSERT_FALSE(probed.has_value()) << row.name;
      EXPECT_EQ(probed.error(), row.error) << row.name;
    }
  }
}

TEST(SocketSlots, a_second_store_closes_the_first_socket_at_once) {
  RealtimeWorker first;
  RealtimeWorker second;
  WorkerSocketSlots slots;
  slots.store_socket(open(first), kFreshSocketTtlMs, slots.epoch());
  slots.store_socket(open(second), 720000, slots.epoch());
  EXPECT_TRUE(worker_sees(first, WorkerMessageKind::Close, 2s));
  EXPECT_EQ(count(second, WorkerMessageKind::Close), 0u);
  auto kept = slots.take_socket();
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->idle_ttl_ms, 720000u);
  // The second store since the slots were made, so generation counts stores.
  EXPECT_EQ(kept->generation, 2u);
  EXPECT_FALSE(slots.take_socket().has_value());
}

TEST(SocketSlots, clearing_empties_both_slots_and_closes_their_sockets) {
  RealtimeWorker idle;
  RealtimeWorker warmed;
  WorkerSocketSlots slots;
  slots.store_socket(open(idle), kFreshSocketTtlMs, slots.epoch());
  slots.store_warmed(open(warmed), "start", "dictation", kFreshSocketTtlMs, slots.epoch());
  slots.clear();
  EXPECT_FALSE(slots.has_socket());
  EXPECT_FALSE(slots.has_warmed("start"));
  EXPECT_TRUE(worker_sees(idle, WorkerMessageKind::Close, 2s));
  EXPECT_TRUE(worker_sees(warmed, WorkerMessageKind::Close, 2s));
}

TEST(SocketSlots, a_socket_obtained_before_a_clear_is_closed_instead_of_stored) {
  for (const bool warmed : {false, true}) {
    RealtimeWorker stale;
    RealtimeWorker fresh;
    WorkerSocketSlots slots;
    // Plays a connect that was under way when the slots were cleared: the epoch is read first and
    // the socket arrives with it afterwards.
    const SlotEpoch before = slots.epoch();
    auto old_socket = open(stale);
    slots.clear();
    // Lets one body cover both slots; the epoch is a parameter because the first store must use
    // the old one and the second the current one.
    auto store = [&](std::unique_ptr<WebSocket> socket, SlotEpoch epoch) {
      if (warmed)
        slots.store_warmed(std::move(socket), "start", "dictation", kFreshSocketTtlMs, epoch);
      else
        slots.store_socket(std::move(socket), kFreshSocketTtlMs, epoch);
    };
    auto stored = [&] { return warmed ? slots.has_warmed("start") : slots.has_socket(); };
    store(std::move(old_socket), before);
    EXPECT_FALSE(stored()) << warmed;
    EXPECT_TRUE(worker_sees(stale, WorkerMessageKind::Close, 2s)) << warmed;
    // A socket obtained after the clear is kept.
    store(open(fresh), slots.epoch());
    EXPECT_TRUE(stored()) << warmed;
    EXPECT_EQ(count(fresh, WorkerMessageKind::Close), 0u) << warmed;
  }
}

// The keepalive on a shortened clock: a period of 100 ms stands for the minute.
TEST(Keepalive, probes_an_idle_socket_until_its_time_to_live_runs_out_then_closes_it) {
  zarn::testing::LogCapture logs;
  RealtimeWorker worker;
  WorkerSocketSlots slots({.period = 100ms, .probe_limit = 200ms});
  // With 450 ms to live and a probe about every 100 ms, probes fall near 100, 200, 300 and 400 ms;
  // asking for three below leaves one to spare.
  slots.store_socket(open(worker), 450, slots.epoch());
  ASSERT_TRUE(worker_sees(worker, WorkerMessageKind::Close, 2s));
  EXPECT_FALSE(slots.has_socket());
  EXPECT_GE(count(worker, WorkerMessageKind::Ping), 3u);  // each probe put the socket back
  // The line follows the close the worker saw.
  EXPECT_TRUE(logs.wait_for("[recording-actor] Closed idle realtime websocket after 450ms", 1, 2s));
  EXPECT_EQ(logs.matching("[recording-actor] Closed idle realtime websocket after 450ms").size(), 1u);
}

TEST(Keepalive, evicts_a_socket_that_stops_answering) {
  zarn::testing::LogCapture logs;
  RealtimeWorker idle_worker;
  RealtimeWorker warm_worker;
  WorkerScript silent;
  silent.stop_reading = true;
  silent.ready = fakes::WorkerReady::Never;
  idle_worker.push_script(silent);
  warm_worker.push_script(silent);
  auto idle = open(idle_worker);
  auto warm = open(warm_worker);
  ASSERT_TRUE(idle && warm);
  // The worker stops reading once a session starts.
  ASSERT_TRUE(idle->send_text(R"({"type":"start"})", 1s));
  ASSERT_TRUE(warm->send_text(R"({"type":"start"})", 1s));
  WorkerSocketSlots slots({.period = 100ms, .probe_limit = 200ms});
  slots.store_socket(std::move(idle), kFreshSocketTtlMs, slots.epoch());
  slots.store_warmed(std::move(warm), "start", "dictation", kFreshSocketTtlMs, slots.epoch());
  // Long enough for a 100 ms period and two 200 ms probe timeouts even in sequence, 500 ms in
  // total.
  std::this_thread::sleep_for(800ms);
  EXPECT_FALSE(slots.has_socket());
  EXPECT_FALSE(slots.has_warmed("start"));
  // Exactly one line shows that an evicted socket is not probed or reported again.
  EXPECT_EQ(logs.matching("[recording-actor] Cached realtime websocket failed keepalive; evicting").size(),
            1u);
  EXPECT_EQ(
      logs.matching(
              "[recording-actor] Warmed realtime session failed keepalive; evicting for model=dictation")
          .size(),
      1u);
}

TEST(Keepalive, a_clear_during_a_probe_keeps_the_probed_socket_out_of_the_slots) {
  for (const bool warmed : {false, true}) {
    RealtimeWorker worker;
    // Holds the worker's Pong until the clear has happened; released on every way out.
    struct Gate {
      // A shared future lets the worker's callback keep its own copy, independent of the Gate's
      // lifetime.
      std::promise<void> open;
      std::shared_future<void> opened = open.get_future().share();
      bool done = false;
      void release() {
        // A promise may be set once; the exchange makes the later call from the destructor do
        // nothing.
        if (!std::exchange(done, true)) open.set_value();
      }
      ~Gate() { release(); }
    };
    // The 5 s limit outlasts the held pong, so the probe ends in success and not in a timeout.
    WorkerSocketSlots slots({.period = 100ms, .probe_limit = 5s});
    // Declared after slots, so on an early return it is destroyed first and frees the pong before
    // the slots shut down.
    Gate gate;
    WorkerScript held;
    held.before_pong = [opened = gate.opened] { (void)opened.wait_for(5s); };
    worker.push_script(held);
    if (warmed)
      slots.store_warmed(open(worker), "start", "dictation", kFreshSocketTtlMs, slots.epoch());
    else
      slots.store_socket(open(worker), kFreshSocketTtlMs, slots.epoch());
    // The ping shows the probe in flight, with the socket out of its slot, so the clear cannot
    // find it there and must rely on the epoch.
    ASSERT_TRUE(worker_sees(worker, WorkerMessageKind::Ping, 2s)) << warmed;
    slots.clear();
    gate.release();
    // The probe succeeds, and its socket is closed rather than put back.
    EXPECT_TRUE(worker_sees(worker, WorkerMessageKind::Close, 3s)) << warmed;
    EXPECT_FALSE(slots.has_socket()) << warmed;
    EXPECT_FALSE(slots.has_warmed("start")) << warmed;
  }
}

TEST(Keepalive, leaves_a_socket_alone_once_a_take_took_it) {
  RealtimeWorker worker;
  WorkerSocketSlots slots({.period = 100ms, .probe_limit = 200ms});
  slots.store_socket(open(worker), kFreshSocketTtlMs, slots.epoch());
  auto taken = slots.take_socket();
  ASSERT_TRUE(taken.has_value());
  // Covers three keepalive periods, enough for a probe to show if the socket were still watched.
  std::this_thread::sleep_for(350ms);
  EXPECT_EQ(count(worker, WorkerMessageKind::Ping), 0u);
  // Comes after the count, since this probe sends a ping of its own.
  EXPECT_TRUE(probe_realtime_ws_liveness(*taken->socket, 500ms).has_value());
}

}  // namespace
}  // namespace zarn::realtime
