/*
 * Readies worker connections ahead of a take, at two depths. prewarm_worker_socket only opens a
 * socket and parks it idle; warm_realtime_session takes that socket or connects anew, sends the
 * start message, waits for "ready", listens briefly for a late error and parks the started
 * session. Both read the slots' epoch before obtaining a socket and name it at the store, so a
 * clear that happens meanwhile gets the socket closed. Until that store the socket belongs to the
 * function alone, and a failed return destroys it.
 */
#include "realtime/warmup.hpp"

#include <fmt/format.h>

#include "base/json/parse.hpp"
#include "base/logging/log.hpp"
#include "base/net/url.hpp"
#include "realtime/worker_read.hpp"

namespace zarn::realtime {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kTarget = "zarn_lib::recording_actor";

// The worker's "error" message as the warm-up's failure text; none for any other message.
std::optional<std::string> warmup_error(const json::Value& message) {
  const json::Value* type = message.is_object() ? message.find("type") : nullptr;
  if (!type || !type->is_string() || type->as_string() != "error") return std::nullopt;
  const json::Value* e = message.find("error");
  // An error message without a text still fails the warm-up, under a general wording.
  return e && e->is_string() ? e->as_string() : std::string("Worker realtime warmup failed");
}

// How the wait for "ready" ends without it.
constexpr WorkerReadTexts kReadyTexts{
    .timed_out = "Worker realtime warmup ready timeout",
    .ended = "Worker realtime websocket closed during warmup",
    .read_failed = "Worker realtime warmup read failed: {}",
    .pong_failed = "Failed to send realtime warmup pong: {}",
    .closed = "Worker realtime websocket closed during warmup: {}",
};

// How the settle time after "ready" ends other than quietly.
constexpr WorkerReadTexts kSettleTexts{
    .timed_out = "",
    .ended = "Worker realtime websocket closed after warmup",
    .read_failed = "Worker realtime warmup read failed: {}",
    .pong_failed = "Failed to send realtime warmup pong: {}",
    .closed = "Worker realtime websocket closed after warmup: {}",
};

}  // namespace

Result<void> wait_for_worker_realtime_session_ready(WebSocket& socket, std::chrono::milliseconds limit) {
  // One deadline covers the whole wait: messages other than "ready" and "error" are dropped and do
  // not extend it.
  const auto deadline = Clock::now() + limit;
  for (;;) {
    auto text = read_worker_text(socket, deadline, std::nullopt, kReadyTexts);
    if (!text) return std::unexpected(std::move(text.error().text));
    auto parsed = json::parse(*text);
    if (!parsed)
      return std::unexpected(
          fmt::format("Invalid worker realtime warmup response JSON: {}", parsed.error().to_string()));
    if (auto failed = warmup_error(*parsed)) return std::unexpected(std::move(*failed));
    const json::Value* type = parsed->is_object() ? parsed->find("type") : nullptr;
    if (type && type->is_string() && type->as_string() == "ready") return {};
  }
}

bool should_skip_realtime_ws_prewarm(const std::string& realtime_url, bool production) {
  if (production) return false;
  auto url = net::Url::parse(realtime_url);
  // An address that does not parse counts as not local, so the caller goes on to connect.
  if (!url) return false;
  const std::string host = url->host();
  return host == "localhost" || host == "127.0.0.1" || host == "0.0.0.0" || host == "[::1]";
}

void prewarm_worker_socket(const RealtimeTransport& transport, bool production,
                           std::chrono::milliseconds limit) {
  if (transport.slots.has_socket()) return;
  const SlotEpoch epoch = transport.slots.epoch();
  // The lambda gives TRY a scope to return into, so three outcomes can be told apart below: an
  // error, a null socket for a skipped local worker, or a connected socket.
  auto socket = [&]() -> Result<std::unique_ptr<WebSocket>> {
    const auto url = TRY(worker_realtime_ws_url(transport.service_url));
    if (should_skip_realtime_ws_prewarm(url, production)) return nullptr;
    auto fresh = transport.connector.connect(url, Clock::now() + limit);
    if (!fresh && fresh.error() == kConnectDeadlinePassed)
      return std::unexpected(std::string("Realtime websocket prewarm timed out"));
    return fresh;
  }();
  if (!socket) {
    ZARN_LOG_DEBUG(kTarget, "[recording-actor] Realtime websocket prewarm skipped: {}", socket.error());
    return;
  }
  if (!*socket) {
    ZARN_LOG_DEBUG(kTarget, "[recording-actor] Realtime websocket prewarm skipped for local worker");
    return;
  }
  transport.slots.store_socket(std::move(*socket), kFreshSocketTtlMs, epoch);
  ZARN_LOG_DEBUG(kTarget, "[recording-actor] Prewarmed realtime websocket for {}ms", kFreshSocketTtlMs);
}

Result<void> warm_realtime_session(const RealtimeTransport& transport, const SessionStartInput& input,
                                   bool production, WarmupLimits limits) {
  // The session is started and keyed without an edit selection, whatever the input carries; the
  // key checked here is the one it is stored under.
  SessionStartInput plain = input;
  plain.edit_selection.reset();
  auto start = TRY(prepare_realtime_session_start(plain));
  if (transport.slots.has_warmed(start.start_payload)) return {};
  const auto url = TRY(worker_realtime_ws_url(transport.service_url));
  if (should_skip_realtime_ws_prewarm(url, production)) {
    ZARN_LOG_DEBUG(kTarget, "[recording-actor] Selected model realtime warmup skipped for local worker");
    return {};
  }
  std::unique_ptr<WebSocket> socket;
  std::uint64_t ttl = kFreshSocketTtlMs;
  SlotEpoch epoch = transport.slots.epoch();
  // A cached socket brings its own time-to-live and epoch; stamping it with the current epoch
  // could let a socket from before a clear pass as new.
  if (auto cached = transport.slots.take_socket()) {
    ZARN_LOG_DEBUG(kTarget, "[recording-actor] Reusing cached realtime websocket");
    socket = std::move(cached->socket);
    ttl = cached->idle_ttl_ms;
    epoch = cached->epoch;
  } else {
    auto fresh = transport.connector.connect(url, Clock::now() + limits.obtain);
    if (!fresh && fresh.error() == kConnectDeadlinePassed)
      return std::unexpected(std::string("Selected model realtime warmup timed out"));
    socket = TRY(std::move(fresh));
  }
  if (auto sent = socket->send_text(start.start_payload, transport.limits.write); !sent)
    return std::unexpected(
        fmt::format("Failed to send selected model realtime warmup start payload: {}", sent.error()));
  // The stages have separate limits: by default up to 4000 ms to connect, 4000 ms for "ready" and
  // 750 ms to settle, so 8750 ms plus the writes.
  TRY(wait_for_worker_realtime_session_ready(*socket, limits.ready));

  // One more message within the settle time may still say the session is unusable.
  auto text = read_worker_text(*socket, Clock::now() + limits.settle, transport.limits.write, kSettleTexts);
  // Silence until the time-out is the good outcome, so only other faults end the warm-up here. A
  // message that is not an error ends the settle time early and is dropped.
  if (!text && text.error().kind != WorkerReadFault::Kind::TimedOut)
    return std::unexpected(std::move(text.error().text));
  if (text) {
    auto parsed = json::parse(*text);
    if (!parsed)
      return std::unexpected(
          fmt::format("Invalid worker realtime warmup JSON: {}", parsed.error().to_string()));
    if (auto failed = warmup_error(*parsed)) return std::unexpected(std::move(*failed));
  }
  transport.slots.store_warmed(std::move(socket), start.start_payload, std::string(kRealtimeModel), ttl,
                               epoch);
  ZARN_LOG_DEBUG(kTarget, "[recording-actor] Warmed realtime session for model={} for {}ms", kRealtimeModel,
                 ttl);
  return {};
}

}  // namespace zarn::realtime
