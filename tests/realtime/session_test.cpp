/*
 * Runs whole takes of made-up audio through run_realtime_session against a fake worker and checks
 * the text, the error, the right to fall back to the file and what stays in the socket cache.
 * take() fills a capture queue, Harness joins the fake service, a connector and the socket slots,
 * and the session turns the queued samples into frames of 1200 that the worker reports back. A
 * WorkerScript bends the worker's behaviour and must be pushed before the connection it is meant
 * for. The slots live as long as the Harness, so its takes can share a socket.
 */
#include "realtime/session.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json/parse.hpp"
#include "base/net/transport.hpp"
#include "fakes/realtime_worker.hpp"
#include "fakes/test_ca.hpp"
#include "fakes/transcription_service.hpp"
#include "support/temp_dir.hpp"

namespace zarn::realtime {
namespace {

using namespace std::chrono_literals;
using fakes::RealtimeWorker;
using fakes::WorkerEnding;
using fakes::WorkerMessageKind;
using fakes::WorkerReady;
using fakes::WorkerScheme;
using fakes::WorkerScript;

std::shared_ptr<const TlsClientContext> test_tls() {
  static auto tls = TlsClientContext::create(fakes::TestCa::shared().ca_file());
  return *tls;
}

// A sawtooth from -4000 to 3960 that repeats after 200 samples. The subtraction wraps in unsigned
// arithmetic and the cast brings it back: i = 0 gives -4000, i = 100 gives 0.
std::int16_t sample_at(std::size_t i) { return static_cast<std::int16_t>((i % 200) * 40 - 4000); }

// A take whose capture already ended: `chunks` chunks of `chunk` samples at `rate`, then the stop.
RealtimeSessionInput take(std::size_t chunks, std::size_t chunk, std::uint32_t rate = 24000) {
  // Nothing reads the queue while it is being filled, so it must have room for the whole take or
  // try_send would fail.
  auto [tx, rx] = audio_devices::pcm_queue(std::max(audio_devices::kRealtimeQueueCapacity, chunks));
  for (std::size_t c = 0; c < chunks; ++c) {
    audio_devices::PcmChunk samples(chunk);
    // Indexing by position in the take carries the wave on across chunk boundaries: with chunks of
    // 480, the second starts at sample_at(480), which is -800.
    for (std::size_t i = 0; i < chunk; ++i) samples[i] = sample_at(c * chunk + i);
    EXPECT_EQ(tx.try_send(std::move(samples)), audio_devices::TrySend::Sent);
  }
  // Already set, so the session finds a finished capture with its audio still queued and has to
  // drain it before finishing.
  auto stop = std::make_shared<std::atomic<bool>>(true);
  return RealtimeSessionInput{SessionStartInput{}, std::move(rx), rate, stop};
}

// The worker mounted on the fake transcription service.
struct Harness {
  // Members are built in declaration order: worker refers into service, so service has to come
  // first, and connector gets the token that the worker later sees as "Bearer tok".
  explicit Harness(WorkerScheme scheme = WorkerScheme::Ws, SessionLimits limits = {1500ms, 1000ms})
      : service(scheme == WorkerScheme::Wss ? fakes::Transport::Https : fakes::Transport::Http),
        worker(service.realtime()),
        connector(test_tls(), [] { return std::optional<std::string>("tok"); }, {3000ms, 400ms}),
        limits(limits) {}

  RealtimeOutcome run(RealtimeSessionInput input) {
    return run_realtime_session(RealtimeTransport{connector, slots, service.url(), limits}, std::move(input));
  }

  fakes::TranscriptionService service;
  RealtimeWorker& worker;
  WorkerConnector connector;
  WorkerSocketSlots slots;
  SessionLimits limits;
};

struct Row {
  const char* name;
  WorkerScript script;
  // Empty: the session succeeds with the text computed from the audio.
  std::string error_prefix;
  FileFallback fallback = FileFallback::Refused;
  bool socket_cached = false;
};

WorkerScript ending(WorkerEnding e) {
  WorkerScript s;
  s.ending = e;
  return s;
}
// Without a status the error message carries none, and the session then reports 500.
WorkerScript error_with(std::optional<int> status) {
  WorkerScript s = ending(WorkerEnding::Error);
  s.error_status = status;
  return s;
}
WorkerScript closing_with(std::optional<std::string> reason) {
  WorkerScript s = ending(WorkerEnding::Close);
  s.close_reason = std::move(reason);
  return s;
}
// Works on its own copy, so a script can be adjusted inside the table's initializer without
// touching a shared one.
WorkerScript with(WorkerScript s, auto&& change) {
  change(s);
  return s;
}

class SessionOutcomes : public ::testing::TestWithParam<Row> {};

// Every outcome of a session, and whether its error lets the take's file go to the service (the
// fallback itself is the recording actor's, tested there).
TEST_P(SessionOutcomes, follow_the_worker_answer) {
  const Row& row = GetParam();
  Harness h;
  h.worker.push_script(row.script);
  // 10 chunks of 20 ms: exactly four frames.
  auto outcome = h.run(take(10, 480));
  // An empty prefix selects the success branch. There 10 x 480 = 4800 samples fill 4 frames of
  // 1200 with no padding, so the text must match heard_text(4, 4800).
  if (row.error_prefix.empty()) {
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(outcome->text, RealtimeWorker::heard_text(4, 4800));
  } else {
    ASSERT_FALSE(outcome.has_value());
    EXPECT_TRUE(outcome.error().message.starts_with(row.error_prefix)) << outcome.error().message;
    EXPECT_EQ(outcome.error().allows_file_fallback, row.fallback) << outcome.error().message;
  }
  // Checked after failures too: a result without usable text still ends the exchange in order, so
  // its socket is kept, while an error, a close or a timeout leaves none.
  EXPECT_EQ(h.slots.has_socket(), row.socket_cached);
}

// The rows fix which errors may send the file on: statuses 502, 503 and 504, lost connections,
// failed connects and timeouts allow it, while 400, a missing status and answers that cannot be
// understood refuse it.
INSTANTIATE_TEST_SUITE_P(
    Scripts, SessionOutcomes,
    ::testing::Values(
        Row{"result", WorkerScript{}, "", FileFallback::Refused, true},
        Row{"late_ready_then_result", with(WorkerScript{}, [](auto& s) { s.ready_delay = 200ms; }), "",
            FileFallback::Refused, true},
        Row{"ping_then_result", with(WorkerScript{}, [](auto& s) { s.ping_before_answer = "pp"; }), "",
            FileFallback::Refused, true},
        Row{"binary_then_result", with(WorkerScript{}, [](auto& s) { s.binary_before_answer = true; }), "",
            FileFallback::Refused, true},
        Row{"ready_never_then_silence",
            with(ending(WorkerEnding::Silent), [](auto& s) { s.ready = WorkerReady::Never; }),
            "Timed out waiting for realtime websocket response", FileFallback::Allowed},
        Row{"result_after_the_wait", with(WorkerScript{}, [](auto& s) { s.result_delay = 2500ms; }),
            "Timed out waiting for realtime websocket response", FileFallback::Allowed},
        Row{"error_503", error_with(503), "Worker realtime websocket error 503 (session=s1): busy",
            FileFallback::Allowed},
        Row{"error_502", error_with(502), "Worker realtime websocket error 502 (session=s1): busy",
            FileFallback::Allowed},
        Row{"error_504", error_with(504), "Worker realtime websocket error 504 (session=s1): busy",
            FileFallback::Allowed},
        Row{"error_400", error_with(400), "Worker realtime websocket error 400 (session=s1): busy"},
        Row{"error_without_status", error_with(std::nullopt),
            "Worker realtime websocket error 500 (session=s1): busy"},
        Row{"error_naming_its_realtime_session",
            with(ending(WorkerEnding::Error),
                 [](auto& s) {
                   // The inner sessionId wins over the one at the top, and the missing error text
                   // turns into "Unknown realtime websocket error".
                   s.error_json =
                       R"({"type":"error","status":503,"sessionId":"top","realtime":{"sessionId":"inner"}})";
                 }),
            "Worker realtime websocket error 503 (session=inner): Unknown realtime websocket error",
            FileFallback::Allowed},
        Row{"error_without_any_session",
            with(ending(WorkerEnding::Error),
                 [](auto& s) { s.error_json = R"({"type":"error","error":"x"})"; }),
            "Worker realtime websocket error 500 (session=unknown): x"},
        Row{"close_with_reason", closing_with("bye"), "Worker realtime websocket closed before result: bye",
            FileFallback::Allowed},
        Row{"close_without_frame", closing_with(std::nullopt),
            "Worker realtime websocket closed before result: none", FileFallback::Allowed},
        Row{"tcp_drop", ending(WorkerEnding::DropTcp),
            "Worker realtime websocket closed before sending result", FileFallback::Allowed},
        Row{"non_json", ending(WorkerEnding::NonJson), "Invalid realtime websocket response JSON: "},
        Row{"unknown_type", ending(WorkerEnding::UnknownType),
            "Unexpected realtime websocket message type: surprise"},
        Row{"missing_data", ending(WorkerEnding::MissingData),
            "Realtime websocket response missing data payload"},
        Row{"missing_text", ending(WorkerEnding::MissingText), "No text in response", FileFallback::Refused,
            true},
        Row{"null_data", ending(WorkerEnding::NullData), "No text in response", FileFallback::Refused, true},
        Row{"text_not_a_string",
            with(WorkerScript{},
                 [](auto& s) {
                   // The Error ending serves here to send error_json as it stands, though it holds
                   // a result whose text is the number 5.
                   s.text.reset();
                   s.ending = WorkerEnding::Error;
                   s.error_json = R"({"type":"result","data":{"text":5}})";
                 }),
            "No text in response", FileFallback::Refused, true},
        Row{"stuck_handshake", with(WorkerScript{}, [](auto& s) { s.never_handshake = true; }),
            "Realtime websocket connect failed: ", FileFallback::Allowed},
        Row{"refused_upgrade", with(WorkerScript{}, [](auto& s) { s.refuse_upgrade_status = 401; }),
            "Realtime websocket connect failed: HTTP error: 401", FileFallback::Allowed}),
    [](const auto& info) { return std::string(info.param.name); });

// One broken worker and the limits set against it. bound caps the wall time of the whole take,
// connect included, with some slack above the limits.
struct Fault {
  const char* name;
  WorkerScheme scheme;
  WorkerScript script;
  SessionLimits limits;
  std::size_t chunks;
  // Empty: any text (the drop mid-stream races the writer, either the write or the wait sees it).
  std::string error_prefix;
  std::chrono::milliseconds bound;
};

// A stuck, stalled or vanished worker ends the take within the limit that covers it, with an error
// that lets the take's file go to the service.
TEST(SessionFaults, end_within_their_bounds_and_fall_back_to_the_file) {
  // stops_reading queues 10000 x 480 samples, 9.6 MB at two bytes each, so writes must block.
  // close_mid_stream has 40 x 480 = 19200 samples, 16 frames, so the drop after one frame falls
  // well before the end.
  for (const auto& f : std::vector<Fault>{
           {"stuck_handshake",
            WorkerScheme::Ws,
            with(WorkerScript{}, [](auto& s) { s.never_handshake = true; }),
            {1500ms, 1000ms},
            10,
            "Realtime websocket connect failed: ",
            2000ms},
           {"stuck_upgrade_over_tls",
            WorkerScheme::Wss,
            with(WorkerScript{}, [](auto& s) { s.never_handshake = true; }),
            {1500ms, 1000ms},
            10,
            "Realtime websocket connect failed: ",
            2000ms},
           // Far more audio than the socket buffers hold.
           {"stops_reading",
            WorkerScheme::Ws,
            with(WorkerScript{}, [](auto& s) { s.stop_reading = true; }),
            {1500ms, 300ms},
            10000,
            "Realtime websocket write failed: timed out",
            5000ms},
           {"close_mid_stream",
            WorkerScheme::Ws,
            with(WorkerScript{}, [](auto& s) { s.drop_after_frames = 1; }),
            {1500ms, 1000ms},
            40,
            "",
            3000ms},
           {"silent_after_finish",
            WorkerScheme::Ws,
            ending(WorkerEnding::Silent),
            {1000ms, 1000ms},
            10,
            "Timed out waiting for realtime websocket response",
            2500ms},
       }) {
    // A new harness for each fault starts with empty slots; otherwise a socket from the previous
    // fault could hide the connect under test.
    Harness h(f.scheme, f.limits);
    h.worker.push_script(f.script);
    const auto started = std::chrono::steady_clock::now();
    auto outcome = h.run(take(f.chunks, 480));
    EXPECT_LT(std::chrono::steady_clock::now() - started, f.bound) << f.name;
    ASSERT_FALSE(outcome.has_value()) << f.name;
    // An empty prefix matches whatever message came, as starts_with("") is true.
    EXPECT_TRUE(outcome.error().message.starts_with(f.error_prefix))
        << f.name << ": " << outcome.error().message;
    EXPECT_EQ(outcome.error().allows_file_fallback, FileFallback::Allowed) << f.name;
    EXPECT_FALSE(h.slots.has_socket()) << f.name;
  }
}

TEST(SessionFaults, refusals_before_any_socket_allow_no_fallback) {
  Harness h;
  auto zero_rate = h.run(take(1, 10, 0));
  ASSERT_FALSE(zero_rate.has_value());
  EXPECT_EQ(zero_rate.error().message, "Invalid input sample rate: 0Hz");
  EXPECT_EQ(zero_rate.error().allows_file_fallback, FileFallback::Refused);

  WorkerSocketSlots slots;
  auto bad_url = run_realtime_session(RealtimeTransport{h.connector, slots, "ftp://h/"}, take(1, 10));
  ASSERT_FALSE(bad_url.has_value());
  EXPECT_EQ(bad_url.error().message, "Unsupported transcription URL scheme for realtime websocket: ftp");
  EXPECT_EQ(bad_url.error().allows_file_fallback, FileFallback::Refused);
  // Counted after both refusals: neither a zero rate nor a bad scheme got as far as dialling the
  // worker.
  EXPECT_EQ(h.worker.connection_count(), 0u);
}

TEST(SessionFaults, a_refused_connect_allows_the_fallback) {
  std::string url;
  {
    // Lives just long enough to give a URL. Its destruction closes the port, so the later connect
    // finds nobody listening.
    RealtimeWorker gone;
    url = gone.service_url();
  }
  Harness h;
  auto outcome = run_realtime_session(RealtimeTransport{h.connector, h.slots, url}, take(1, 10));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(
      outcome.error().message.starts_with("Realtime websocket TCP connect failed after 1 candidates"));
  EXPECT_EQ(outcome.error().allows_file_fallback, FileFallback::Allowed);
}

TEST(Session, every_captured_sample_reaches_the_worker_in_padded_frames) {
  struct Case {
    std::uint32_t rate;
    std::size_t chunks;
    std::size_t chunk;
  };
  // The sizes cover a part frame, whole frames, chunks that straddle frames, and rates above and
  // below 24000 Hz. For instance 10 x 441 samples at 44100 Hz become 4410 * 24000 / 44100 = 2400,
  // exactly two frames.
  for (const auto& c : std::vector<Case>{{24000, 1, 1000},
                                         {24000, 2, 1200},
                                         {24000, 7, 333},
                                         {48000, 20, 960},
                                         {44100, 10, 441},
                                         {16000, 50, 320},
                                         {8000, 3, 77}}) {
    Harness h;
    auto outcome = h.run(take(c.chunks, c.chunk, c.rate));
    ASSERT_TRUE(outcome.has_value()) << c.rate << ": " << outcome.error().message;
    const auto sessions = h.worker.sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].malformed_frames, 0u);
    // The resampled take, padded to whole frames: never short, never a spare frame.
    const std::size_t resampled = c.chunks * c.chunk * 24000 / c.rate;
    EXPECT_GE(sessions[0].frames * 1200, resampled) << c.rate << " Hz, " << c.chunks << " x " << c.chunk;
    // The 3 spare samples allow for a resampler count slightly off the integer quotient. For 7 x
    // 333 samples at 24000 Hz, 2331 in all, the limit is 3534: two frames (2400) pass and a third
    // (3600) fails.
    EXPECT_LT(sessions[0].frames * 1200, resampled + 1200 + 3)
        << c.rate << " Hz, " << c.chunks << " x " << c.chunk;
    EXPECT_EQ(outcome->text, RealtimeWorker::heard_text(sessions[0].frames, sessions[0].frames * 1200));
  }
}

// The worker answers on the service's own port and scheme, below the service URL.
TEST(Session, takes_run_over_wss_on_the_service_port_one_after_another_on_one_socket) {
  Harness h(WorkerScheme::Wss);
  EXPECT_EQ(h.worker.realtime_url(),
            "wss://127.0.0.1:" + std::to_string(h.service.server().port()) + "/v1/transcribe/realtime-ws");
  for (int i = 0; i < 2; ++i) {
    auto outcome = h.run(take(10, 480));
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(outcome->text, RealtimeWorker::heard_text(4, 4800));
  }
  // Two takes over one connection send one upgrade, hence a single authorization entry in the next
  // check.
  EXPECT_EQ(h.worker.connection_count(), 1u);
  EXPECT_EQ(h.worker.authorizations(), (std::vector<std::optional<std::string>>{"Bearer tok"}));
  EXPECT_EQ(h.service.server().handshake_failures(), 0u);
}

TEST(Session, a_take_of_1000_samples_sends_them_then_200_zeros) {
  Harness h;
  auto input = take(1, 1000);
  ASSERT_TRUE(h.run(std::move(input)).has_value());
  const auto samples = h.worker.sessions().at(0).samples;
  ASSERT_EQ(samples.size(), 1200u);
  EXPECT_TRUE(std::all_of(samples.begin() + 1000, samples.end(), [](auto s) { return s == 0; }));
  // Asks for some sound, not for nonzero samples throughout, because the wave passes through zero
  // at 100, 300, 500, 700 and 900.
  EXPECT_TRUE(std::any_of(samples.begin(), samples.begin() + 1000, [](auto s) { return s != 0; }));
}

TEST(Session, reads_duration_metrics_and_edit_instruction_from_the_result) {
  Harness h;
  WorkerScript s;
  s.text = "hello";
  // The fraction 3.5 and the negative -1 do not fit the metrics and are expected to come out
  // unset, while 12 is kept.
  s.result_extra_json =
      R"("duration":1234,"metadata":{"editInstruction":"shorter","realtime":{"sessionId":"rs","providerConnectMs":12,"finalizationWaitMs":3.5,"replayAttemptCount":-1}})";
  h.worker.push_script(s);
  WorkerScript odd;
  odd.text = "again";
  // Fields of the wrong JSON type, a quoted duration and a numeric editInstruction, must be
  // dropped without failing the take.
  odd.result_extra_json = R"("duration":"1234","metadata":{"editInstruction":7})";
  h.worker.push_script(odd);
  auto first = h.run(take(1, 100));
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(first->text, "hello");
  EXPECT_EQ(first->duration_ms, 1234u);
  EXPECT_EQ(first->edit_instruction, "shorter");
  EXPECT_EQ(first->metrics, (RealtimeSessionLogMetrics{std::nullopt, 12, std::nullopt, "rs"}));
  h.slots.clear();  // the second take connects afresh and takes the second script
  auto second = h.run(take(1, 100));
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_EQ(second->duration_ms, std::nullopt);
  EXPECT_EQ(second->edit_instruction, std::nullopt);
  EXPECT_EQ(second->metrics, RealtimeSessionLogMetrics{});
}

TEST(Session, takes_reuse_the_cached_socket_and_lengthen_its_idle_life) {
  Harness h;
  // A first take leaves 720000 ms, and each reuse adds 120000: 720000, 840000, 960000.
  for (std::uint64_t expected : {720000u, 840000u, 960000u}) {
    auto outcome = h.run(take(2, 480));
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    // Taking the socket empties the slot, so it is put back below with the same lifetime and
    // epoch; without that the next take would connect anew.
    auto cached = h.slots.take_socket();
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(cached->idle_ttl_ms, expected);
    h.slots.store_socket(std::move(cached->socket), cached->idle_ttl_ms, cached->epoch);
  }
  EXPECT_EQ(h.worker.connection_count(), 1u);
  EXPECT_EQ(h.worker.sessions().size(), 3u);
  // Each reuse was probed first.
  const auto log = h.worker.messages();
  // Three takes give two pings, as the first one connected and had nothing to probe.
  EXPECT_EQ(std::ranges::count_if(log, [](const auto& m) { return m.kind == WorkerMessageKind::Ping; }), 2);
  // At 1800000 ms the growth stops, so a busy socket cannot extend its idle life without limit.
  EXPECT_EQ(ttl_after_take(1800000), 1800000u);
}

TEST(Session, a_dead_cached_socket_is_replaced_by_a_fresh_connect) {
  Harness h;
  {
    // A socket to a worker that has gone since it was cached.
    RealtimeWorker gone;
    // The worker dies at the end of this block while its socket stays in the slots, which is what
    // the take then finds.
    auto ws = h.connector.connect(gone.realtime_url());
    ASSERT_TRUE(ws.has_value()) << ws.error();
    h.slots.store_socket(std::move(*ws), kFreshSocketTtlMs, h.slots.epoch());
  }
  auto outcome = h.run(take(1, 100));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(h.worker.connection_count(), 1u);
  EXPECT_EQ(h.slots.take_socket()->idle_ttl_ms, 720000u);
}

TEST(Session, a_worker_token_change_during_the_take_keeps_its_socket_out_of_the_cache) {
  Harness h;
  WorkerScript slow;
  slow.result_delay = 500ms;
  h.worker.push_script(slow);
  RealtimeOutcome outcome;
  std::thread runner([&] { outcome = h.run(take(2, 480)); });
  // The take waits for its answer on a socket opened with the old token.
  const bool finishing = h.worker.wait_until(
      [](const auto& log) {
        // Seeing the finish message proves that the take already holds its socket and has sent its
        // audio.
        return std::ranges::any_of(log, [](const auto& m) {
          return m.kind == WorkerMessageKind::Text && m.data.find("finish") != std::string::npos;
        });
      },
      3s);
  // Moves the slots to a new epoch, standing in for the token change; the take still carries the
  // old epoch and its store will be turned away.
  h.slots.clear();
  // Joined before the assertions: outcome is written by the runner, and an ASSERT that returned
  // with the thread still joinable would terminate the program.
  runner.join();
  ASSERT_TRUE(finishing);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_FALSE(h.slots.has_socket());
  // The next take connects afresh.
  ASSERT_TRUE(h.run(take(1, 100)).has_value());
  EXPECT_EQ(h.worker.connection_count(), 2u);
}

TEST(Session, a_warmed_session_streams_without_a_second_start) {
  Harness h;
  // The payload doubles as the key of the warmed slot. take() also uses a default
  // SessionStartInput, so the session computes the same payload and finds this socket.
  const auto start = prepare_realtime_session_start(SessionStartInput{});
  ASSERT_TRUE(start.has_value());
  auto ws = h.connector.connect(h.worker.realtime_url());
  ASSERT_TRUE(ws.has_value());
  ASSERT_TRUE((*ws)->send_text(start->start_payload, 1s));
  // The ready message must be read here, or it would still be queued when the take probes or uses
  // the socket.
  auto ready = (*ws)->read(2s);
  ASSERT_TRUE(ready.has_value());
  h.slots.store_warmed(std::move(*ws), start->start_payload, "dictation", kFreshSocketTtlMs, h.slots.epoch());

  auto outcome = h.run(take(2, 600));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(outcome->text, RealtimeWorker::heard_text(1, 1200));
  const auto log = h.worker.messages();
  EXPECT_EQ(std::ranges::count_if(log,
                                  [](const auto& m) {
                                    return m.kind == WorkerMessageKind::Text &&
                                           m.data.find("\"start\"") != std::string::npos;
                                  }),
            1);
  EXPECT_TRUE(h.slots.has_socket());  // handed back to the idle slot, not the warmed one
  EXPECT_FALSE(h.slots.has_warmed(start->start_payload));
}

TEST(Session, a_warmed_session_for_other_settings_is_closed_and_the_take_starts_its_own) {
  Harness h;
  SessionStartInput french;
  // Makes the payload differ from the one the take computes, so the warmed socket does not match.
  french.language = "fr";
  const auto other = prepare_realtime_session_start(french);
  auto ws = h.connector.connect(h.worker.realtime_url());
  ASSERT_TRUE(ws.has_value());
  ASSERT_TRUE((*ws)->send_text(other->start_payload, 1s));
  ASSERT_TRUE((*ws)->read(2s).has_value());
  h.slots.store_warmed(std::move(*ws), other->start_payload, "dictation", kFreshSocketTtlMs, h.slots.epoch());
  auto outcome = h.run(take(1, 100));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(h.worker.connection_count(), 2u);
  EXPECT_EQ(h.worker.sessions().back().start.find("\"language\":\"fr\""), std::string::npos);
}

}  // namespace
}  // namespace zarn::realtime

namespace zarn::realtime {
namespace {

// The capture queue holds 4 chunks here; audio keeps arriving while the connect takes 300 ms.
TEST(SessionFaults, a_slow_connect_loses_none_of_the_first_words) {
  Harness h;
  // The connect takes 15 chunks; the queue holds 8 (160 ms), so a session that drained only once
  // connected would drop at least 7, while the packetizer's own scheduling has 160 ms of slack
  // (a queue of 4 left it 80 ms, which a loaded machine under the sanitizers overran).
  WorkerScript slow;
  slow.upgrade_delay = 300ms;
  h.worker.push_script(slow);
  auto [tx, rx] = audio_devices::pcm_queue(8);
  // Starts false, unlike in take(), because the capture is still running when the session begins.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // Both counters belong to the microphone thread until the join; the test reads them after it
  // without a lock.
  std::size_t sent = 0;
  std::size_t dropped = 0;
  // Like the real capture, a full queue drops the chunk.
  std::jthread microphone([&, tx = std::move(tx)]() mutable {
    for (int c = 0; c < 50; ++c) {  // one second in 20 ms chunks
      if (tx.try_send(audio_devices::PcmChunk(480, static_cast<std::int16_t>(c + 1))) ==
          audio_devices::TrySend::Sent) {
        sent += 480;
      } else {
        ++dropped;
      }
      std::this_thread::sleep_for(20ms);
    }
    // Set after the last chunk, so the session cannot take the capture for finished while audio is
    // still to come.
    stop->store(true);
  });
  auto dropped_none = h.run(RealtimeSessionInput{SessionStartInput{}, std::move(rx), 24000, stop});
  microphone.join();
  ASSERT_TRUE(dropped_none.has_value()) << dropped_none.error().message;
  EXPECT_EQ(dropped, 0u);
  // With nothing dropped, 50 x 480 = 24000 samples make exactly 20 frames, so there is no padding
  // to round up for.
  EXPECT_EQ(h.worker.sessions().at(0).frames, sent / 1200);
}

}  // namespace
}  // namespace zarn::realtime
