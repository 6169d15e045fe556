/*
 * Keeps up to two worker connections ready between takes: an idle socket and a warmed session
 * whose start message is already sent. Taking one empties its slot, so a socket has one user at a
 * time. A background thread wakes to close expired connections and probe the others, holding them
 * outside the slots meanwhile. Clearing raises an epoch, and a socket obtained under an older
 * epoch is closed instead of being stored or put back. Each slot has its own mutex, and sockets
 * are closed with no mutex held, since closing can take time.
 */
#include "realtime/socket_cache.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/logging/log.hpp"

namespace zarn::realtime {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kTarget = "zarn_lib::recording_actor";

// Takes ownership, so the socket is destroyed on return whether or not the closing handshake
// succeeded.
void close_socket(std::unique_ptr<WebSocket> socket) {
  if (socket) (void)socket->close(kCloseLimit);
}

void close_stale(std::unique_ptr<WebSocket> socket) {
  ZARN_LOG_DEBUG(kTarget,
                 "[recording-actor] Closing realtime websocket opened before the worker token changed");
  close_socket(std::move(socket));
}

// Counts UTF-8 characters by their lead bytes, so the cut does not split one: two characters of
// "aéb" are 1 + 2 = 3 bytes. The final min covers a last character that is itself cut short.
std::string first_chars(const std::string& text, std::size_t n) {
  std::size_t chars = 0;
  std::size_t i = 0;
  while (i < text.size() && chars < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    i += c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    ++chars;
  }
  return text.substr(0, std::min(i, text.size()));
}

// The earlier of expiry and one period from now. A socket stored 100 s ago with a lifetime of 120
// s and a period of 30 s is due in 20 s, not 30.
Clock::time_point next_wake(Clock::time_point stored_at, std::uint64_t ttl_ms,
                            std::chrono::milliseconds period) {
  const auto expiry = stored_at + std::chrono::milliseconds(ttl_ms);
  return std::min(expiry, Clock::now() + period);
}

}  // namespace

// Succeeds on the first pong, whatever its data. One deadline covers the ping, the reads and the
// pongs sent back, so a busy connection cannot stretch the probe.
Result<void> probe_realtime_ws_liveness(WebSocket& socket, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  auto left = [&] {
    // Rounded up, so the last fraction of a millisecond still gives a limit of 1 rather than 0,
    // and held at 0 once the deadline has passed.
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
  };
  if (auto sent = socket.send_ping("zarn-liveness", left()); !sent)
    return std::unexpected(fmt::format("Failed to send realtime liveness ping: {}", sent.error()));
  for (;;) {
    if (Clock::now() >= deadline) return std::unexpected(std::string("Realtime liveness probe timed out"));
    auto m = socket.read(left());
    if (!m) {
      switch (m.error().kind) {
        case WsReadError::TimedOut:
          return std::unexpected(std::string("Realtime liveness probe timed out"));
        case WsReadError::Ended:
          return std::unexpected(std::string("Realtime websocket ended during liveness probe"));
        case WsReadError::Failed:
          return std::unexpected(fmt::format("Realtime liveness probe read failed: {}", m.error().message));
      }
    }
    switch (m->kind) {
      case WsMessageKind::Pong:
        return {};
      case WsMessageKind::Ping:
        if (auto sent = socket.send_pong(m->data, left()); !sent)
          return std::unexpected(
              fmt::format("Failed to answer ping during liveness probe: {}", sent.error()));
        continue;
      case WsMessageKind::Binary:
        continue;
      // A text message waiting here belongs to earlier traffic. If the socket were kept, the next
      // take could read it as its own answer.
      case WsMessageKind::Text:
        return std::unexpected(
            fmt::format("Unexpected queued text frame during liveness probe (session unusable): {}",
                        first_chars(m->data, 200)));
      case WsMessageKind::Close:
        return std::unexpected(std::string("Realtime websocket closed during liveness probe"));
    }
  }
}

// Each take adds 120000 ms to the carried lifetime, after lifting it to at least the fresh one and
// capping it at 1680000. A carried 1700000 gives 1680000 + 120000 = 1800000, and that value then
// stays the same from take to take.
std::uint64_t ttl_after_take(std::uint64_t carried_ttl_ms) {
  return std::clamp<std::uint64_t>(carried_ttl_ms, kFreshSocketTtlMs, 1680000) + 120000;
}

// The loop may run before the constructor returns, so keepalive_ must be declared after the
// members the loop uses.
WorkerSocketSlots::WorkerSocketSlots(KeepaliveTiming timing)
    : timing_(timing), keepalive_([this](std::stop_token stop) { keepalive_loop(stop); }) {}

// The join keeps the loop from using the slots while they are destroyed. A probe or close in
// progress is finished first, so this can block for a while.
WorkerSocketSlots::~WorkerSocketSlots() {
  keepalive_.request_stop();
  wake();
  keepalive_.join();
}

void WorkerSocketSlots::wake() {
  {
    std::lock_guard lock(wake_mu_);
    // Set under the mutex so that a wake arriving just before the loop starts to wait is not lost;
    // the flag stays up until the loop lowers it.
    woken_ = true;
  }
  wake_cv_.notify_all();
}

SlotEpoch WorkerSocketSlots::epoch() const { return SlotEpoch{epoch_.load(std::memory_order_acquire)}; }

// Replaces whatever the slot holds and starts the lifetime anew from now. The epoch is compared
// under the slot's mutex, which is what lets clear() catch a store running beside it.
void WorkerSocketSlots::store_socket(std::unique_ptr<WebSocket> socket, std::uint64_t idle_ttl_ms,
                                     SlotEpoch obtained_in) {
  std::optional<CachedWorkerRealtimeWs> old;
  {
    std::unique_lock lock(socket_mu_);
    if (obtained_in != epoch()) {
      lock.unlock();
      close_stale(std::move(socket));
      return;
    }
    old = std::exchange(socket_, CachedWorkerRealtimeWs{std::move(socket), Clock::now(), ++socket_generation_,
                                                        idle_ttl_ms, obtained_in});
    socket_next_wake_ = next_wake(socket_->stored_at, idle_ttl_ms, timing_.period);
  }
  if (old) close_socket(std::move(old->socket));
  // Lets the loop work out its next wake again; otherwise it could sleep past the expiry of a
  // socket with a short lifetime.
  wake();
}

// Neither age nor liveness is checked here, so the caller has to probe the socket before using it.
std::optional<CachedWorkerRealtimeWs> WorkerSocketSlots::take_socket() {
  std::lock_guard lock(socket_mu_);
  return std::exchange(socket_, std::nullopt);
}

bool WorkerSocketSlots::has_socket() const {
  std::lock_guard lock(socket_mu_);
  return socket_.has_value();
}

// Follows the same rules as store_socket(), with the start message kept as the key that
// take_warmed() compares.
void WorkerSocketSlots::store_warmed(std::unique_ptr<WebSocket> socket, std::string start_payload,
                                     std::string model, std::uint64_t idle_ttl_ms, SlotEpoch obtained_in) {
  std::optional<CachedStartedWorkerRealtimeSession> old;
  {
    std::unique_lock lock(warmed_mu_);
    if (obtained_in != epoch()) {
      lock.unlock();
      close_stale(std::move(socket));
      return;
    }
    old = std::exchange(warmed_, CachedStartedWorkerRealtimeSession{
                                     std::move(socket), std::move(start_payload), std::move(model),
                                     Clock::now(), ++warmed_generation_, idle_ttl_ms, obtained_in});
    warmed_next_wake_ = next_wake(warmed_->stored_at, idle_ttl_ms, timing_.period);
  }
  if (old) close_socket(std::move(old->socket));
  wake();
}

// The slot is emptied even when the payload differs. Such a session was started with other
// settings, so it is closed rather than put back.
std::optional<CachedStartedWorkerRealtimeSession> WorkerSocketSlots::take_warmed(
    const std::string& start_payload) {
  std::optional<CachedStartedWorkerRealtimeSession> session;
  {
    std::lock_guard lock(warmed_mu_);
    session = std::exchange(warmed_, std::nullopt);
  }
  if (!session) return std::nullopt;
  if (session->start_payload == start_payload) {
    ZARN_LOG_DEBUG(kTarget, "[recording-actor] Reusing warmed realtime session for model={}", session->model);
    return session;
  }
  ZARN_LOG_DEBUG(kTarget,
                 "[recording-actor] Dropping warmed realtime session for model={} because settings changed",
                 session->model);
  close_socket(std::move(session->socket));
  return std::nullopt;
}

bool WorkerSocketSlots::has_warmed(const std::string& start_payload) const {
  std::lock_guard lock(warmed_mu_);
  return warmed_ && warmed_->start_payload == start_payload;
}

void WorkerSocketSlots::clear() {
  // Raised first: a put-back that checks after this sees the new epoch, one that checked before
  // has already put its socket where the emptying below finds it.
  epoch_.fetch_add(1, std::memory_order_acq_rel);
  // A socket the keepalive loop is holding right now is in neither slot; the loop's own epoch
  // check closes it when the probe ends.
  auto socket = take_socket();
  std::optional<CachedStartedWorkerRealtimeSession> warmed;
  {
    std::lock_guard lock(warmed_mu_);
    warmed = std::exchange(warmed_, std::nullopt);
  }
  if (socket) close_socket(std::move(socket->socket));
  if (warmed) close_socket(std::move(warmed->socket));
}

// Each pass sleeps until the nearest due time, at most one period, and then handles the two slots
// in turn.
void WorkerSocketSlots::keepalive_loop(std::stop_token stop) {
  while (!stop.stop_requested()) {
    Clock::time_point wake_at = Clock::now() + timing_.period;
    {
      std::lock_guard lock(socket_mu_);
      if (socket_) wake_at = std::min(wake_at, socket_next_wake_);
    }
    {
      std::lock_guard lock(warmed_mu_);
      if (warmed_) wake_at = std::min(wake_at, warmed_next_wake_);
    }
    {
      std::unique_lock lock(wake_mu_);
      wake_cv_.wait_until(lock, stop, wake_at, [&] { return woken_; });
      woken_ = false;
    }
    if (stop.stop_requested()) return;
    const auto now = Clock::now();

    // The idle socket: taken out while it is looked at, put back only into an empty slot.
    std::optional<CachedWorkerRealtimeWs> idle;
    {
      std::lock_guard lock(socket_mu_);
      // After a wake caused by a store, the due time usually still lies ahead and the socket stays
      // in place. While one is out for its probe, a take finds the slot empty instead of waiting
      // for the probe.
      if (socket_ && socket_next_wake_ <= now) idle = std::exchange(socket_, std::nullopt);
    }
    if (idle) {
      if (now - idle->stored_at >= std::chrono::milliseconds(idle->idle_ttl_ms)) {
        close_socket(std::move(idle->socket));
        ZARN_LOG_DEBUG(kTarget, "[recording-actor] Closed idle realtime websocket after {}ms",
                       idle->idle_ttl_ms);
      } else if (!probe_realtime_ws_liveness(*idle->socket, timing_.probe_limit)) {
        close_socket(std::move(idle->socket));
        ZARN_LOG_DEBUG(kTarget, "[recording-actor] Cached realtime websocket failed keepalive; evicting");
      } else {
        std::unique_lock lock(socket_mu_);
        // The slot may have been refilled or the epoch raised during the probe; in both cases the
        // older socket gives way. A put-back keeps stored_at, so probing does not lengthen the
        // lifetime.
        if (!socket_ && idle->epoch == epoch()) {
          socket_next_wake_ = next_wake(idle->stored_at, idle->idle_ttl_ms, timing_.period);
          socket_ = std::move(idle);
        } else {
          lock.unlock();
          close_socket(std::move(idle->socket));
        }
      }
    }

    std::optional<CachedStartedWorkerRealtimeSession> warm;
    {
      std::lock_guard lock(warmed_mu_);
      // The warmed session gets the same treatment under its own mutex. `now` dates from before
      // the idle socket's probe, so a session that came due during it waits for the next pass.
      if (warmed_ && warmed_next_wake_ <= now) warm = std::exchange(warmed_, std::nullopt);
    }
    if (warm) {
      if (now - warm->stored_at >= std::chrono::milliseconds(warm->idle_ttl_ms)) {
        close_socket(std::move(warm->socket));
        ZARN_LOG_DEBUG(kTarget,
                       "[recording-actor] Closed idle warmed realtime session for model={} after {}ms",
                       warm->model, warm->idle_ttl_ms);
      } else if (!probe_realtime_ws_liveness(*warm->socket, timing_.probe_limit)) {
        close_socket(std::move(warm->socket));
        ZARN_LOG_DEBUG(kTarget,
                       "[recording-actor] Warmed realtime session failed keepalive; evicting for model={}",
                       warm->model);
      } else {
        std::unique_lock lock(warmed_mu_);
        if (!warmed_ && warm->epoch == epoch()) {
          warmed_next_wake_ = next_wake(warm->stored_at, warm->idle_ttl_ms, timing_.period);
          warmed_ = std::move(warm);
        } else {
          // Released before closing, so a take asking for a warmed session is not held up by the
          // closing handshake.
          lock.unlock();
          close_socket(std::move(warm->socket));
        }
      }
    }
  }
}

}  // namespace zarn::realtime
