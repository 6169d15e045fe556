#pragma once

// The two slots that keep worker sockets open between takes: an idle socket (after a take, or
// opened ahead by the prewarm) and a warmed session (a socket whose start message was sent and
// answered "ready"). Each slot holds at most one entry with a generation number; its lock is held
// only to move an entry in or out, never across network traffic, never both at once. A keepalive
// thread wakes at most once a period, closes entries whose idle time-to-live ran out and probes
// the others with a Ping; a probe that fails evicts. Clearing (the worker token changed) empties
// both and is a barrier: it starts a new epoch, and every put-back (a take's socket after the
// take, a prewarmed or warmed socket, a socket the keepalive probed) names the epoch it was
// obtained in and is closed instead when a clear came in between, so no socket opened under the
// old token is ever handed to a later take. Every close here is bounded.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/result/result.hpp"
#include "realtime/websocket.hpp"

namespace zarn::realtime {

inline constexpr std::uint64_t kFreshSocketTtlMs = 600000;
inline constexpr auto kReuseProbeLimit = std::chrono::milliseconds(750);
inline constexpr auto kCloseLimit = std::chrono::milliseconds(2000);

// Sends a 13-byte Ping ("zarn-liveness") and waits for a Pong, answering the worker's own Pings.
Result<void> probe_realtime_ws_liveness(WebSocket& socket, std::chrono::milliseconds limit);

// The idle time-to-live a socket is stored with after a take: two minutes more per reuse, from
// 720000 ms for a fresh socket up to 1800000 ms.
std::uint64_t ttl_after_take(std::uint64_t carried_ttl_ms);

// The clear count when a socket was obtained; a put-back under an older one is refused.
struct SlotEpoch {
  std::uint64_t value = 0;
  bool operator==(const SlotEpoch&) const = default;
};

struct CachedWorkerRealtimeWs {
  std::unique_ptr<WebSocket> socket;
  std::chrono::steady_clock::time_point stored_at;
  std::uint64_t generation = 0;
  std::uint64_t idle_ttl_ms = 0;
  // The epoch the socket was obtained in: a take that reuses it stores it back under this one.
  SlotEpoch epoch;
};

struct CachedStartedWorkerRealtimeSession {
  std::unique_ptr<WebSocket> socket;
  std::string start_payload;
  std::string model;
  std::chrono::steady_clock::time_point stored_at;
  std::uint64_t generation = 0;
  std::uint64_t idle_ttl_ms = 0;
  // The epoch the socket was obtained in: a take that reuses it stores it back under this one.
  SlotEpoch epoch;
};

struct KeepaliveTiming {
  std::chrono::milliseconds period{60000};
  std::chrono::milliseconds probe_limit{5000};
};

class WorkerSocketSlots {
 public:
  explicit WorkerSocketSlots(KeepaliveTiming timing = {});
  ~WorkerSocketSlots();
  WorkerSocketSlots(const WorkerSocketSlots&) = delete;
  WorkerSocketSlots& operator=(const WorkerSocketSlots&) = delete;

  // The epoch to name when storing a socket obtained from now on.
  SlotEpoch epoch() const;

  // Puts the socket in the idle slot, closing what was there; a socket from an epoch that a clear
  // has ended is closed instead.
  void store_socket(std::unique_ptr<WebSocket> socket, std::uint64_t idle_ttl_ms, SlotEpoch obtained_in);
  std::optional<CachedWorkerRealtimeWs> take_socket();
  bool has_socket() const;

  void store_warmed(std::unique_ptr<WebSocket> socket, std::string start_payload, std::string model,
                    std::uint64_t idle_ttl_ms, SlotEpoch obtained_in);
  // The warmed session when its start message equals `start_payload` byte for byte; a session
  // for other settings is closed.
  std::optional<CachedStartedWorkerRealtimeSession> take_warmed(const std::string& start_payload);
  // Whether a session for exactly this start message is parked.
  bool has_warmed(const std::string& start_payload) const;

  // Starts a new epoch, empties both slots and closes their sockets (the worker token changed).
  void clear();

 private:
  void keepalive_loop(std::stop_token stop);
  void wake();

  KeepaliveTiming timing_;
  mutable std::mutex socket_mu_;
  std::optional<CachedWorkerRealtimeWs> socket_;
  std::chrono::steady_clock::time_point socket_next_wake_;
  mutable std::mutex warmed_mu_;
  std::optional<CachedStartedWorkerRealtimeSession> warmed_;
  std::chrono::steady_clock::time_point warmed_next_wake_;
  std::uint64_t socket_generation_ = 0;  // under socket_mu_
  std::uint64_t warmed_generation_ = 0;  // under warmed_mu_
  // Raised before a clear empties the slots; compared under a slot's lock at every put-back.
  std::atomic<std::uint64_t> epoch_{0};

  std::mutex wake_mu_;
  std::condition_variable_any wake_cv_;
  bool woken_ = false;
  std::jthread keepalive_;
};

}  // namespace zarn::realtime
