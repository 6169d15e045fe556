/*
 * Carries one take from captured audio to transcript over a websocket, using two threads. A
 * packetizer thread turns the capture into frames in the body channel, while the calling thread
 * picks or opens a socket, sends the start message and writes those frames out. Once the
 * packetizer is joined, its counts are read, "finish" is sent and the worker's messages are read
 * until one decides the take. A failing step returns an error that says whether the file fallback
 * is allowed, and one cleanup handles them all. After a result the socket goes back to the shared
 * slots with its lifetime and epoch.
 */
#include "realtime/session.hpp"

#include <fmt/format.h>

#include <thread>

#include "base/json/parse.hpp"
#include "base/logging/log.hpp"
#include "base/result/result.hpp"
#include "realtime/packetizer.hpp"
#include "realtime/worker_read.hpp"

namespace zarn::realtime {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kTarget = "zarn_lib::recording_actor";

// How the wait for the worker's answer ends without one; each retries through the file fallback.
constexpr WorkerReadTexts kResultWaitTexts{
    .timed_out = "Timed out waiting for realtime websocket response",
    .ended = "Worker realtime websocket closed before sending result",
    .read_failed = "Worker realtime websocket read failed: {}",
    .pong_failed = "Failed to send websocket pong: {}",
    .closed = "Worker realtime websocket closed before result: {}",
};

// Keeps an unset figure apart from a zero in the logs: 0 gives "Some(0)", an empty optional gives
// "None".
std::string optional_text(const std::optional<std::uint64_t>& v) {
  return v ? fmt::format("Some({})", *v) : std::string("None");
}

// Rounds down to whole milliseconds, so 1.9 ms gives 1. The clock is steady, so a `t` taken
// earlier cannot give a negative difference that would wrap in the unsigned result.
std::uint64_t ms_since(Clock::time_point t) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

enum class SessionState {
  Preparing,
  ChoosingSocket,
  Starting,
  Streaming,
  Finishing,
  AwaitingResult,
  Done,
  Failed
};

// Serves a single run. The packetizer thread points back at this object, so the object must stay
// in place until stream() or fail() has joined that thread.
class RealtimeSession {
 public:
  // The transport is kept by reference and must outlive the session. The input is owned, because
  // the packetizer thread reads the capture and the stop flag from it.
  RealtimeSession(const RealtimeTransport& transport, RealtimeSessionInput input)
      : transport_(transport), input_(std::move(input)) {}

  // The steps return their errors without cleaning up, and this is where they are handed to
  // fail(). A new step therefore only has to return its error.
  RealtimeOutcome run() {
    auto outcome = run_states();
    if (!outcome) return fail(std::move(outcome).error());
    return outcome;
  }

 private:
  template <class T = void>
  using Step = std::expected<T, RealtimeUploadError>;

  // What the start of the session settled: the start message, the worker's address and when the
  // upload began.
  struct Prepared {
    RealtimeSessionStart start;
    std::string url;
    // Taken just before the packetizer starts, so the total upload time also covers choosing a
    // socket and connecting.
    Clock::time_point upload_start;
  };

  // Each state's step in turn; a step's error ends the session through `fail`.
  RealtimeOutcome run_states() {
    const Prepared prepared = TRY(prepare());
    set_state(SessionState::ChoosingSocket);
    const bool started = TRY(choose_socket(prepared));
    // A warmed session was stored with this same start message already sent, so it goes straight
    // to streaming.
    if (!started) {
      set_state(SessionState::Starting);
      TRY(send_start(prepared));
    }
    set_state(SessionState::Streaming);
    const PacketizerCounts counts = TRY(stream());
    set_state(SessionState::Finishing);
    // The frame writer has returned and the packetizer is joined by now, so "finish" cannot
    // overtake a frame.
    if (auto sent = socket_->send_text(R"({"type":"finish"})", transport_.limits.write); !sent)
      return std::unexpected(RealtimeUploadError::retry_via_file_fallback(
          fmt::format("Failed to send realtime websocket finish payload: {}", sent.error())));
    set_state(SessionState::AwaitingResult);
    return await_result(counts, prepared.upload_start);
  }

  // The start message and the worker's address; the packetizer starts here, before the socket is
  // chosen: the take's first words wait as frames in the body channel, not in the capture queue,
  // which would drop them on a slow connect.
  Step<Prepared> prepare() {
    const auto preparing = Clock::now();
    auto start = prepare_realtime_session_start(input_.start);
    if (!start) return std::unexpected(RealtimeUploadError::without_fallback(start.error()));
    ZARN_LOG_DEBUG(kTarget,
                   "[recording-actor] streaming settings prepared: bytes={}, hints={}, duration={}ms",
                   start->settings_bytes, start->hints_count, ms_since(preparing));
    // Checked before the thread starts, so the packetizer is not run with a rate of zero. The
    // fallback is refused here, as for the other errors of this step.
    if (input_.capture_rate == 0)
      return std::unexpected(RealtimeUploadError::without_fallback("Invalid input sample rate: 0Hz"));
    ZARN_LOG_INFO(kTarget,
                  "[recording-actor] Realtime transport profile: model={}, codec={}, frame={}ms, "
                  "target_sample_rate={}Hz",
                  kRealtimeModel, "pcm_s16le", kFrameDurationMs, kTargetSampleRate);
    if (input_.capture_rate != kTargetSampleRate)
      ZARN_LOG_INFO(kTarget, "[recording-actor] Realtime stream sample rate conversion: {}Hz -> {}Hz",
                    input_.capture_rate, kTargetSampleRate);
    const auto upload_start = Clock::now();
    auto url = worker_realtime_ws_url(transport_.service_url);
    if (!url) return std::unexpected(RealtimeUploadError::without_fallback(url.error()));

    // The returns above happen before the thread exists, so fail() then has nothing to join. The
    // capacity is set before the first frame can be sent; stream() changes it once a writer drains
    // the channel.
    body_.set_capacity(kPrestreamCapacity);
    // The thread writes counts_ and the calling thread reads it only after the join, which is what
    // orders the two without a lock.
    packetizer_ = std::thread([this, upload_start] {
      counts_ =
          run_packetizer(input_.capture, upload_start, body_, *input_.stop_requested, input_.capture_rate);
    });
    return Prepared{std::move(*start), std::move(*url), upload_start};
  }

  // A warmed session that already carries this start message, else a cached socket, else a fresh
  // connection; a reused one must answer the liveness probe. True when the start is already sent.
  Step<bool> choose_socket(const Prepared& prepared) {
    // Taking a session empties its slot, so this take is its sole user. The payload must match
    // exactly, since the worker already holds the settings it was started with.
    if (auto warmed = transport_.slots.take_warmed(prepared.start.start_payload)) {
      if (probe_realtime_ws_liveness(*warmed->socket, kReuseProbeLimit)) {
        socket_ = std::move(warmed->socket);
        ttl_ = warmed->idle_ttl_ms;
        // The epoch travels with the socket from the slot. Reading the current one here instead
        // would hide a clear that happened after the socket was opened.
        epoch_ = warmed->epoch;
        return true;
      }
      (void)warmed->socket->close(kCloseLimit);
      ZARN_LOG_DEBUG(kTarget,
                     "[recording-actor] Warmed realtime session failed liveness probe; reconnecting fresh");
    }
    // Reached when there was no matching warmed session or it failed its probe. A cached socket
    // carries no start message for this take, hence the false below.
    if (auto cached = transport_.slots.take_socket()) {
      ZARN_LOG_DEBUG(kTarget, "[recording-actor] Reusing cached realtime websocket");
      if (probe_realtime_ws_liveness(*cached->socket, kReuseProbeLimit)) {
        socket_ = std::move(cached->socket);
        ttl_ = cached->idle_ttl_ms;
        epoch_ = cached->epoch;
        return false;
      }
      (void)cached->socket->close(kCloseLimit);
      ZARN_LOG_DEBUG(kTarget,
                     "[recording-actor] Cached realtime websocket failed liveness probe; reconnecting fresh");
    }
    TRY(connect_fresh(prepared));
    return false;
  }

  Step<> connect_fresh(const Prepared& prepared) {
    // Read before connecting. If the slots are cleared while the connection is being opened, the
    // socket keeps the older epoch and store_socket() closes it after the take; read afterwards,
    // the epoch would pass it off as current.
    epoch_ = transport_.slots.epoch();
    auto fresh = transport_.connector.connect(prepared.url);
    if (!fresh) return std::unexpected(RealtimeUploadError::retry_via_file_fallback(fresh.error()));
    socket_ = std::move(*fresh);
    ttl_ = kFreshSocketTtlMs;
    return {};
  }

  // The start message; a socket that cannot take it is replaced by one fresh connection.
  Step<> send_start(const Prepared& prepared) {
    // A cached socket can pass the probe and still fail here. The retry happens once, even when
    // the failed socket was itself fresh, and it also renews ttl_ and epoch_.
    if (socket_->send_text(prepared.start.start_payload, transport_.limits.write)) return {};
    (void)socket_->close(kCloseLimit);
    // Emptied before reconnecting, so a failed connect does not leave the closed socket behind in
    // the member.
    socket_.reset();
    TRY(connect_fresh(prepared));
    if (auto sent = socket_->send_text(prepared.start.start_payload, transport_.limits.write); !sent)
      return std::unexpected(RealtimeUploadError::retry_via_file_fallback(
          fmt::format("Failed to send realtime websocket start payload: {}", sent.error())));
    return {};
  }

  // The frames go out until the packetizer ends with the take.
  Step<PacketizerCounts> stream() {
    // The packetizer may already be sending at this point. The prestream capacity was meant for
    // the time when nothing read the channel.
    body_.set_capacity(kBodyChannelCapacity);
    auto written = run_frame_writer(*socket_, body_, transport_.limits.write);
    // The join must come before counts_ is read. It also leaves the thread unjoinable, so a later
    // fail() does not join it a second time.
    packetizer_.join();
    auto counts = std::move(counts_);
    // Looked at before the write result on purpose of order: when both failed, the packetizer's
    // error wins and the fallback is refused, whereas a write error alone allows it.
    if (!counts) return std::unexpected(RealtimeUploadError::without_fallback(counts.error()));
    ZARN_LOG_INFO(kTarget,
                  "[recording-actor] Waiting for worker response... packets={}, first_packet_offset_ms={}",
                  counts->packets, optional_text(counts->first_packet_offset_ms));
    if (!written)
      return std::unexpected(RealtimeUploadError::retry_via_file_fallback(
          fmt::format("Realtime websocket write failed: {}", written.error())));
    return std::move(*counts);
  }

  // Reads until the worker's result, passing over "ready"; an error message or any other type
  // ends the session.
  RealtimeOutcome await_result(const PacketizerCounts& counts, Clock::time_point upload_start) {
    const auto wait_start = Clock::now();
    // One deadline covers the whole wait, and "ready" does not extend it. With the default 45000
    // ms, a "ready" after 10 s leaves 35 s for the result.
    const auto deadline = wait_start + transport_.limits.result_wait;
    for (;;) {
      auto text = read_worker_text(*socket_, deadline, transport_.limits.write, kResultWaitTexts);
      if (!text)
        return std::unexpected(RealtimeUploadError::retry_via_file_fallback(std::move(text.error().text)));
      auto parsed = json::parse(*text);
      // An answer that arrived but cannot be understood refuses the fallback, unlike a read that
      // brought no answer.
      if (!parsed)
        return std::unexpected(RealtimeUploadError::without_fallback(
            fmt::format("Invalid realtime websocket response JSON: {}", parsed.error().to_string())));
      // A message that is not an object, or whose "type" is missing or not a string, gives an
      // empty type and so ends as an unexpected message. Past the checks below the message is
      // known to be an object.
      const json::Value* type = parsed->is_object() ? parsed->find("type") : nullptr;
      const std::string type_text = type && type->is_string() ? type->as_string() : std::string();
      if (type_text == "ready") continue;
      if (type_text == "error") return std::unexpected(worker_error(*parsed));
      if (type_text != "result")
        return std::unexpected(RealtimeUploadError::without_fallback(
            fmt::format("Unexpected realtime websocket message type: {}", type_text)));
      const json::Value* data = parsed->find("data");
      if (!data)
        return std::unexpected(
            RealtimeUploadError::without_fallback("Realtime websocket response missing data payload"));
      // `data` points into `parsed`, which ends with this iteration, so finish() is given its own
      // copy.
      return finish(json::Value(*data), counts, upload_start, wait_start);
    }
  }

  void set_state(SessionState next) { state_ = next; }

  // Every error ends the session here: the socket is dropped without a closing handshake and
  // nothing is cached.
  RealtimeOutcome fail(RealtimeUploadError error) {
    set_state(SessionState::Failed);
    socket_.reset();
    // A packetizer that is still running ends at its next send or wait.
    body_.close_receiver();
    // The receiver is closed first, because a packetizer blocked on a full channel would otherwise
    // keep this join waiting. The thread is not joinable if prepare() failed or stream() already
    // joined it.
    if (packetizer_.joinable()) packetizer_.join();
    return std::unexpected(std::move(error));
  }

  // Turns the worker's error message into the session's error. For example, status 503 with
  // "error":"busy" and no session id gives "Worker realtime websocket error 503 (session=unknown):
  // busy" and allows the fallback.
  static RealtimeUploadError worker_error(const json::Value& message) {
    const json::Value* status_v = message.find("status");
    // Stays 500 when the status is missing, negative or not a whole number, and 500 refuses the
    // fallback.
    std::uint64_t status = 500;
    if (status_v && status_v->is_number() &&
        (status_v->number_kind() == json::Value::NumberKind::Unsigned ||
         (status_v->number_kind() == json::Value::NumberKind::Signed && status_v->as_i64() >= 0)))
      status = status_v->number_kind() == json::Value::NumberKind::Unsigned
                   ? status_v->as_u64()
                   : static_cast<std::uint64_t>(status_v->as_i64());
    auto metrics = RealtimeSessionLogMetrics::from_error_payload(message);
    // Copied out before `metrics` is moved into the error below.
    const std::string session = metrics.session_id.value_or("unknown");
    const json::Value* error_v = message.find("error");
    const std::string text =
        error_v && error_v->is_string() ? error_v->as_string() : "Unknown realtime websocket error";
    RealtimeUploadError e;
    e.message = fmt::format("Worker realtime websocket error {} (session={}): {}", status, session, text);
    e.metrics = std::move(metrics);
    // Only 502, 503 and 504 let the file be tried instead; other statuses, such as 400 or 500, are
    // final.
    e.allows_file_fallback =
        status == 502 || status == 503 || status == 504 ? FileFallback::Allowed : FileFallback::Refused;
    return e;
  }

  RealtimeOutcome finish(json::Value data, const PacketizerCounts& counts, Clock::time_point upload_start,
                         Clock::time_point wait_start) {
    // Both times are taken before the socket is stored, because storing may first close an older
    // socket and that wait would be counted in.
    const auto response_wait_ms = ms_since(wait_start);
    const auto total_upload_ms = ms_since(upload_start);
    // Cached before the answer is examined: a result without text still leaves a good socket.
    transport_.slots.store_socket(std::move(socket_), ttl_after_take(ttl_), epoch_);
    set_state(SessionState::Done);
    const json::Value* text = data.is_object() ? data.find("text") : nullptr;
    // The socket has already moved into the slots, so socket_ is empty when fail() resets it and
    // the cached socket stays open.
    if (!text || !text->is_string())
      return std::unexpected(RealtimeUploadError::without_fallback("No text in response"));
    RealtimeUploadResult result;
    result.text = text->as_string();
    const json::Value* duration = data.find("duration");
    // A negative or fractional duration leaves the field unset rather than failing the take: 1500
    // is kept, -1 and 1.5 are not.
    if (duration && duration->is_number()) {
      if (duration->number_kind() == json::Value::NumberKind::Unsigned)
        result.duration_ms = duration->as_u64();
      if (duration->number_kind() == json::Value::NumberKind::Signed && duration->as_i64() >= 0)
        result.duration_ms = static_cast<std::uint64_t>(duration->as_i64());
    }
    result.metrics = RealtimeSessionLogMetrics::from_response_data(data);
    // The edit instruction is optional, so a missing or wrongly typed member is passed over and
    // the transcript still counts.
    if (const json::Value* metadata = data.find("metadata"); metadata && metadata->is_object())
      if (const json::Value* edit = metadata->find("editInstruction"); edit && edit->is_string())
        result.edit_instruction = edit->as_string();
    ZARN_LOG_DEBUG(
        kTarget,
        "[recording-actor] Real-time upload complete: {} packets, {} chars, session_id={}, "
        "first_packet_offset_ms={}, response_wait_ms={}, total_upload_ms={}, provider_connect_ms={}, "
        "finalization_wait_ms={}, replay_attempts={}",
        counts.packets, result.text.size(), result.metrics.session_id.value_or("unknown"),
        optional_text(counts.first_packet_offset_ms), response_wait_ms, total_upload_ms,
        optional_text(result.metrics.provider_connect_ms), optional_text(result.metrics.finalization_wait_ms),
        optional_text(result.metrics.replay_attempt_count));
    return result;
  }

  const RealtimeTransport& transport_;
  RealtimeSessionInput input_;
  SessionState state_ = SessionState::Preparing;
  // Empty until choose_socket() succeeds, and again once the socket is stored or the session has
  // failed.
  std::unique_ptr<WebSocket> socket_;
  // The idle lifetime the socket came with; ttl_after_take() works out the next one from it.
  std::uint64_t ttl_ = kFreshSocketTtlMs;
  // The socket's epoch in the slots: a clear during the take keeps it out of the cache.
  SlotEpoch epoch_;
  // Shared by the two threads: the packetizer sends into it and the frame writer drains it.
  BodyChannel body_;
  std::thread packetizer_;
  Result<PacketizerCounts> counts_;
};

}  // namespace

// Blocks until the take is decided. The session lives only for this call, so the transport need
// not outlast it.
RealtimeOutcome run_realtime_session(const RealtimeTransport& transport, RealtimeSessionInput input) {
  return RealtimeSession(transport, std::move(input)).run();
}

}  // namespace zarn::realtime
