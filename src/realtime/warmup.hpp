#pragma once

// Warming the next take's session: a socket (the cached one, else a fresh connect) on which the
// take's start message was sent and answered "ready", parked in the warmed slot under that exact
// start message. A take whose start message is byte for byte the same streams into it at once.

#include <chrono>
#include <string>

#include "base/result/result.hpp"
#include "realtime/session.hpp"
#include "realtime/session_records.hpp"
#include "realtime/websocket.hpp"

namespace zarn::realtime {

struct WarmupLimits {
  // Taking the cached socket or connecting anew.
  std::chrono::milliseconds obtain{4000};
  std::chrono::milliseconds ready{4000};
  std::chrono::milliseconds settle{750};
};

// Reads until the worker says "ready", answering its Pings.
Result<void> wait_for_worker_realtime_session_ready(WebSocket& socket, std::chrono::milliseconds limit);

// True for a worker on a loopback host outside production: nothing is warmed for it.
bool should_skip_realtime_ws_prewarm(const std::string& realtime_url, bool production);

// The prewarm: an idle socket parked in the socket slot unless one is there already. A local
// worker outside production is skipped; the whole connect has `limit` ("Realtime websocket
// prewarm timed out"). It logs its own outcome at debug level and reports nothing.
void prewarm_worker_socket(const RealtimeTransport& transport, bool production,
                           std::chrono::milliseconds limit = std::chrono::milliseconds(4000));

// The warm-up itself; its failures are only logged (at debug level) by the caller.
Result<void> warm_realtime_session(const RealtimeTransport& transport, const SessionStartInput& start,
                                   bool production, WarmupLimits limits = {});

}  // namespace zarn::realtime
