/*
 * Turns a series of timed socket reads into one wait for a text. Each pass gives the socket only
 * the time still left, so answered pings and skipped messages use up the same deadline instead of
 * renewing it. The socket stays the caller's throughout.
 */
#include "realtime/worker_read.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace zarn::realtime {
namespace {

using Clock = std::chrono::steady_clock;

// Rounds up, so 0.3 ms left becomes a wait of 1 ms, not 0; a deadline already passed gives 0, not
// a negative wait.
std::chrono::milliseconds left(Clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
}

// `text` is a format string known only at run time; one without "{}" ignores `detail`.
std::unexpected<WorkerReadFault> fault(WorkerReadFault::Kind kind, std::string_view text,
                                       std::string_view detail = {}) {
  return std::unexpected(WorkerReadFault{kind, fmt::format(fmt::runtime(text), detail)});
}

}  // namespace

std::expected<std::string, WorkerReadFault> read_worker_text(
    WebSocket& socket, Clock::time_point deadline, std::optional<std::chrono::milliseconds> pong_limit,
    const WorkerReadTexts& texts) {
  using Kind = WorkerReadFault::Kind;
  for (;;) {
    if (Clock::now() >= deadline) return fault(Kind::TimedOut, texts.timed_out);
    auto m = socket.read(left(deadline));
    if (!m) {
      switch (m.error().kind) {
        case WsReadError::TimedOut:
          return fault(Kind::TimedOut, texts.timed_out);
        case WsReadError::Ended:
          return fault(Kind::Ended, texts.ended);
        case WsReadError::Failed:
          return fault(Kind::ReadFailed, texts.read_failed, m.error().message);
      }
    }
    switch (m->kind) {
      case WsMessageKind::Ping:
        // A given `pong_limit` is used as it stands, not cut to the time left; the next pass
        // checks the deadline again.
        if (auto sent = socket.send_pong(m->data, pong_limit.value_or(left(deadline))); !sent)
          return fault(Kind::PongFailed, texts.pong_failed, sent.error());
        continue;
      case WsMessageKind::Close:
        // A Close with a code but no reason gives an empty detail, not "none".
        return fault(Kind::Closed, texts.closed, m->close_code ? std::string_view(m->data) : "none");
      case WsMessageKind::Binary:
      case WsMessageKind::Pong:
        continue;
      case WsMessageKind::Text:
        return std::move(m->data);
    }
  }
}

}  // namespace zarn::realtime
