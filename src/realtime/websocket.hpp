#pragma once

// The worker socket: our own RFC 6455 client over one connected TCP stream, plain or TLS. Reads
// and writes are timed and blocking; a read that times out leaves the socket usable (a partly
// received frame stays buffered), so a liveness probe or a warm-up can wait for a message and
// hand the socket on. Ping, Pong and Close frames reach the caller as messages. Fragmented
// messages are joined. The socket is owned by one holder at a time and may move between threads.
//
// States: Open → Closing (our Close sent) → Closed, and Errored after any fault; every fault goes
// through one `fail`, after which every call reports the same error.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result/result.hpp"
#include "realtime/tls_context.hpp"

namespace zarn::realtime {

enum class WsMessageKind { Text, Binary, Ping, Pong, Close };

struct WsMessage {
  WsMessageKind kind = WsMessageKind::Text;
  // The payload; for Close the reason text.
  std::string data;
  // Close only: whether the frame carried a status code (a Close without one has no reason).
  std::optional<std::uint16_t> close_code;
};

enum class WsReadError {
  TimedOut,  // nothing decided within the limit; the socket stays usable
  Ended,     // the peer closed the TCP stream
  Failed,    // a transport or protocol fault; the socket is unusable
};

struct WsReadFailure {
  WsReadError kind = WsReadError::Failed;
  std::string message;
};

// The byte stream under the socket: a TCP connection, with TLS when the scheme is wss.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Up to `out.size()` bytes; 0 at the end of the stream. Errors: "timed out" after the deadline,
  // otherwise the system's or TLS library's text.
  virtual Result<std::size_t> read_some(std::span<char> out,
                                        std::chrono::steady_clock::time_point deadline) = 0;
  // Everything, or an error ("timed out" after the deadline); after a partial write the stream is
  // no longer usable.
  virtual Result<void> write_all(std::string_view bytes, std::chrono::steady_clock::time_point deadline) = 0;
  // True when bytes already decoded wait inside the stream (TLS records read ahead).
  virtual bool has_buffered() const = 0;
  virtual int fd() const = 0;
};

enum class WsState { Open, Closing, Closed, Errored };

class WebSocket {
 public:
  // `leftover`: bytes read past the handshake response, the start of the first frame.
  WebSocket(std::unique_ptr<ByteStream> stream, std::string leftover);
  ~WebSocket();
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // The next message or control frame, waiting at most `within`.
  std::expected<WsMessage, WsReadFailure> read(std::chrono::milliseconds within);

  Result<void> send_text(std::string_view text, std::chrono::milliseconds within);
  Result<void> send_binary(std::string_view bytes, std::chrono::milliseconds within);
  Result<void> send_ping(std::string_view payload, std::chrono::milliseconds within);
  Result<void> send_pong(std::string_view payload, std::chrono::milliseconds within);
  // Sends a Close (no code, no reason), bounded by `within`, and shuts the connection down without
  // waiting for the peer's answer. Errors are the caller's to ignore.
  Result<void> close(std::chrono::milliseconds within);

  WsState state() const { return state_; }

 private:
  Result<void> send_frame(std::uint8_t opcode, std::string_view payload, std::chrono::milliseconds within);
  // Parses one complete frame out of `in_`, if there is one.
  enum class Parse { Incomplete, Frame, Bad };
  Parse parse_frame(std::uint8_t& opcode, bool& fin, std::string& payload, std::string& error);
  void set_state(WsState next);
  std::string fail(std::string message);

  std::unique_ptr<ByteStream> stream_;
  std::string in_;
  // A fragmented data message being joined.
  std::optional<WsMessageKind> partial_kind_;
  std::string partial_;
  WsState state_ = WsState::Open;
  std::string error_;
};

// Opens a TLS client over a connected TCP socket (taking `fd` over) with `tls`'s trust store and
// host-name verification for `host`; bounded by `deadline`.
Result<std::unique_ptr<ByteStream>> open_tls_stream(int fd, const std::string& host,
                                                    const TlsClientContext& tls,
                                                    std::chrono::steady_clock::time_point deadline);
// A plain TCP stream over `fd` (taken over).
std::unique_ptr<ByteStream> open_plain_stream(int fd);

struct HandshakeRequest {
  std::string host_header;  // "host:port"
  std::string target;       // path and query
  std::optional<std::string> authorization;
};

// The opening handshake over `stream`, bounded by `deadline`: a 101 answer with the right
// Sec-WebSocket-Accept gives the socket; anything else an error naming what was wrong.
Result<std::unique_ptr<WebSocket>> client_handshake(std::unique_ptr<ByteStream> stream,
                                                    const HandshakeRequest& request,
                                                    std::chrono::steady_clock::time_point deadline);

}  // namespace zarn::realtime
