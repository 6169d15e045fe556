/*
 * Speaks the client side of the WebSocket protocol over a plain or TLS socket, with deadlines on
 * its reads and writes. A connected descriptor becomes a ByteStream, client_handshake upgrades
 * that stream over HTTP, and the resulting WebSocket owns it. Incoming bytes collect in `in_`,
 * parse_frame cuts whole frames from them and read joins fragments into messages; the send methods
 * all go through send_frame. An error is final: the first one is kept and returned by later reads
 * and sends.
 */
#include "realtime/websocket.hpp"

#include <fmt/format.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "base/crypto/base64.hpp"
#include "base/crypto/random.hpp"
#include "realtime/tls_context.hpp"

namespace zarn::realtime {
namespace {

using Clock = std::chrono::steady_clock;

// Both streams report a passed deadline with exactly this text, and WebSocket::read compares
// against it to tell a harmless time-out from a broken connection.
constexpr std::string_view kTimedOut = "timed out";
// Far above any worker message; a larger frame is a protocol fault, not an allocation.
constexpr std::uint64_t kMaxPayload = 16u << 20;
// Checked before each read of up to 4096 bytes, so the buffer can reach 16384 + 4096 = 20480 bytes
// before the response is refused.
constexpr std::size_t kMaxHandshakeBytes = 16 * 1024;

// Rounds up, so that 0.3 ms left becomes a 1 ms poll and not a zero one that would report the
// deadline early. A passed deadline gives 0, which makes poll check once without blocking; the cap
// keeps the value within an int.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Waits until `fd` is ready for `events`; false at the deadline.
Result<bool> wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, remaining_ms(deadline));
    // Error and hang-up events also count as ready: the caller's next socket call then reports
    // what happened.
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return std::unexpected(std::string(std::strerror(errno)));
  }
}

// Takes the oldest entry of OpenSSL's per-thread error queue and drops the rest, since leftovers
// would mislead the next SSL_get_error on this thread, even for another connection.
std::string ssl_error_text() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "TLS failure";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

// Owns the descriptor and closes it on destruction. Each call tries the socket first and polls
// only when it would block, so the deadlines hold only on a non-blocking descriptor, and bytes
// that are already there are returned even after the deadline.
class PlainStream final : public ByteStream {
 public:
  explicit PlainStream(int fd) : fd_(fd) {}
  ~PlainStream() override { ::close(fd_); }

  Result<std::size_t> read_some(std::span<char> out, Clock::time_point deadline) override {
    for (;;) {
      const ssize_t n = ::recv(fd_, out.data(), out.size(), 0);
      // Zero means the peer has closed its side; it is passed on as end of stream, not as an
      // error.
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(std::string(std::strerror(errno)));
      if (!TRY(wait_ready(fd_, POLLIN, deadline))) return std::unexpected(std::string(kTimedOut));
    }
  }

  Result<void> write_all(std::string_view bytes, Clock::time_point deadline) override {
    while (!bytes.empty()) {
      // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE,
      // which ends the process by default. The kernel may also take only part of the bytes, hence
      // the loop.
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n >= 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(std::string(std::strerror(errno)));
      if (!TRY(wait_ready(fd_, POLLOUT, deadline))) return std::unexpected(std::string(kTimedOut));
    }
    return {};
  }

  bool has_buffered() const override { return false; }
  int fd() const override { return fd_; }

 private:
  int fd_;
};

// Owns both the SSL object and the descriptor. SSL_set_fd does not hand the descriptor over, so
// the destructor closes it separately, after SSL_free.
class TlsStream final : public ByteStream {
 public:
  TlsStream(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  ~TlsStream() override {
    SSL_free(ssl_);
    ::close(fd_);
  }

  // Runs one TLS call until it completes, waiting on the socket in the direction it asks for.
  template <class Op>
  Result<int> drive(Op op, Clock::time_point deadline) {
    for (;;) {
      const int rc = op();
      if (rc > 0) return rc;
      // A TLS read may have to write first, and a write may have to read, so the direction to wait
      // for comes from OpenSSL and not from the kind of call.
      const int err = SSL_get_error(ssl_, rc);
      short events = 0;
      if (err == SSL_ERROR_WANT_READ) {
        events = POLLIN;
      } else if (err == SSL_ERROR_WANT_WRITE) {
        events = POLLOUT;
      } else if (err == SSL_ERROR_ZERO_RETURN || (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)) {
        // Zero stands for the peer's orderly TLS close and for a system-level failure that left
        // nothing in the error queue. read_some passes it on as end of stream; write_all and
        // handshake make it an error.
        ERR_clear_error();
        return 0;
      } else {
        return std::unexpected(ssl_error_text());
      }
      if (!TRY(wait_ready(fd_, events, deadline))) return std::unexpected(std::string(kTimedOut));
    }
  }

  Result<std::size_t> read_some(std::span<char> out, Clock::time_point deadline) override {
    std::size_t got = 0;
    const int rc = TRY(drive([&] { return SSL_read_ex(ssl_, out.data(), out.size(), &got); }, deadline));
    return rc == 0 ? 0 : got;
  }

  Result<void> write_all(std::string_view bytes, Clock::time_point deadline) override {
    while (!bytes.empty()) {
      std::size_t put = 0;
      // OpenSSL expects a retried write to repeat the same bytes. The lambda reruns with `bytes`
      // unchanged, and the view advances only after a success.
      const int rc =
          TRY(drive([&] { return SSL_write_ex(ssl_, bytes.data(), bytes.size(), &put); }, deadline));
      if (rc == 0) return std::unexpected(std::string("connection closed"));
      bytes.remove_prefix(put);
    }
    return {};
  }

  // Decrypted bytes may wait inside the SSL object while the descriptor shows nothing to read, so
  // polling the descriptor alone would miss them.
  bool has_buffered() const override { return SSL_pending(ssl_) > 0; }
  int fd() const override { return fd_; }

  Result<void> handshake(Clock::time_point deadline) {
    const int rc = TRY(drive([&] { return SSL_connect(ssl_); }, deadline));
    if (rc == 0) return std::unexpected(std::string("connection closed during the TLS handshake"));
    return {};
  }

 private:
  int fd_;
  SSL* ssl_;
};

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts matter: tolower is undefined for negative values other than EOF, which a
           // plain char can hold.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Looks for one token in a comma-separated header value, ignoring case and surrounding blanks: in
// "keep-alive, Upgrade" the first item fails, the second is trimmed to "Upgrade" and matches
// "upgrade".
bool icontains_token(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    auto item = list.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (iequals(item, token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// Computes the answer a WebSocket server must give for `key`: the SHA-1 of the key joined with the
// protocol's fixed GUID, in Base64. The 20-byte digest becomes 28 characters.
std::string accept_for(std::string_view key) {
  const std::string joined = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(joined.data(), joined.size(), digest, &len, EVP_sha1(), nullptr);
  return crypto::encode_base64(std::string_view(reinterpret_cast<const char*>(digest), len));
}

}  // namespace

std::unique_ptr<ByteStream> open_plain_stream(int fd) { return std::make_unique<PlainStream>(fd); }

// Takes over `fd` whatever the outcome: it is closed by hand when no SSL object can be made, and
// by the stream when a later step fails.
Result<std::unique_ptr<ByteStream>> open_tls_stream(int fd, const std::string& host,
                                                    const TlsClientContext& tls, Clock::time_point deadline) {
  SSL* ssl = SSL_new(tls.native());
  if (!ssl) {
    ::close(fd);
    return std::unexpected(ssl_error_text());
  }
  auto stream = std::make_unique<TlsStream>(fd, ssl);
  SSL_set_fd(ssl, fd);
  SSL_set_mode(ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  const bool literal =
      host.find_first_not_of("0123456789.") == std::string::npos || host.find(':') != std::string::npos;
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (literal) {
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, host.c_str());
    // A valid chain alone proves only that some trusted authority signed the certificate; this
    // also ties it to the host being connected to.
    SSL_set1_host(ssl, host.c_str());
  }
  SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
  TRY(stream->handshake(deadline));
  return std::unique_ptr<ByteStream>(std::move(stream));
}

// Sends the upgrade request, reads up to the blank line that ends the response headers, and
// creates the WebSocket only if the status, both upgrade headers and the accept value fit. One
// deadline spans all of it, and any failure destroys the stream and so closes the connection.
Result<std::unique_ptr<WebSocket>> client_handshake(std::unique_ptr<ByteStream> stream,
                                                    const HandshakeRequest& request,
                                                    Clock::time_point deadline) {
  std::array<unsigned char, 16> nonce{};
  TRY(crypto::random_bytes(nonce));
  const std::string key =
      crypto::encode_base64(std::string_view(reinterpret_cast<const char*>(nonce.data()), 16));
  std::string out = fmt::format(
      "GET {} HTTP/1.1\r\nHost: {}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: {}\r\n"
      "Sec-WebSocket-Version: 13\r\n",
      request.target, request.host_header, key);
  if (request.authorization) out += "Authorization: " + *request.authorization + "\r\n";
  out += "\r\n";
  if (auto sent = stream->write_all(out, deadline); !sent)
    return std::unexpected("sending the upgrade request: " + sent.error());

  std::string in;
  std::size_t end = std::string::npos;
  char buf[4096];
  // Searching the whole buffer again after each read finds a terminator that was split between two
  // reads.
  while ((end = in.find("\r\n\r\n")) == std::string::npos) {
    if (in.size() > kMaxHandshakeBytes) return std::unexpected(std::string("upgrade response too large"));
    auto got = stream->read_some(buf, deadline);
    if (!got) return std::unexpected("reading the upgrade response: " + got.error());
    if (*got == 0) return std::unexpected(std::string("connection closed during the upgrade"));
    in.append(buf, *got);
  }
  const std::string_view head(in.data(), end);
  const auto line_end = head.find("\r\n");
  const std::string_view status_line = head.substr(0, line_end);
  if (!status_line.starts_with("HTTP/1.1 ") || status_line.size() < 12)
    return std::unexpected(std::string("malformed upgrade response"));
  // "HTTP/1.1 " is 9 characters, so the code sits at 9 to 11 and the shortest line allowed above
  // is 12 long. "HTTP/1.1 403 Forbidden" is reported as "HTTP error: 403 Forbidden".
  if (status_line.substr(9, 3) != "101")
    return std::unexpected(fmt::format("HTTP error: {}", status_line.substr(9)));
  bool upgrade = false;
  bool connection = false;
  std::optional<std::string_view> accept;
  std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
  while (!rest.empty()) {
    const auto nl = rest.find("\r\n");
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 2);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    const std::string_view name = line.substr(0, colon);
    // When a header is repeated, the last one decides.
    if (iequals(name, "upgrade")) upgrade = iequals(value, "websocket");
    if (iequals(name, "connection")) connection = icontains_token(value, "upgrade");
    if (iequals(name, "sec-websocket-accept")) accept = value;
  }
  if (!upgrade || !connection)
    return std::unexpected(std::string("upgrade response without the upgrade headers"));
  // The value depends on the random key of this request, so a stored or unrelated 101 response
  // does not match.
  if (!accept || *accept != accept_for(key))
    return std::unexpected(std::string("upgrade response with a wrong Sec-WebSocket-Accept"));
  // The server may send its first frames right behind the response. Those bytes start the frame
  // buffer; dropping them would lose messages and shift every later frame boundary.
  return std::make_unique<WebSocket>(std::move(stream), in.substr(end + 4));
}

WebSocket::WebSocket(std::unique_ptr<ByteStream> stream, std::string leftover)
    : stream_(std::move(stream)), in_(std::move(leftover)) {}

WebSocket::~WebSocket() = default;

void WebSocket::set_state(WsState next) { state_ = next; }

// Moves to Errored and returns the text to report. A later failure does not replace the first
// message, which names the cause rather than its consequences.
std::string WebSocket::fail(std::string message) {
  if (state_ != WsState::Errored) {
    error_ = std::move(message);
    set_state(WsState::Errored);
  }
  return error_;
}

// Cuts one frame from the front of `in_`, or leaves the buffer untouched and returns Incomplete,
// so it can simply be called again once more bytes arrive. The bytes 0x81 0x05 "hello" give fin,
// opcode 1 and length 5, and 7 bytes are removed.
WebSocket::Parse WebSocket::parse_frame(std::uint8_t& opcode, bool& fin, std::string& payload,
                                        std::string& error) {
  if (in_.size() < 2) return Parse::Incomplete;
  const auto b0 = static_cast<std::uint8_t>(in_[0]);
  const auto b1 = static_cast<std::uint8_t>(in_[1]);
  fin = (b0 & 0x80) != 0;
  opcode = b0 & 0x0f;
  // These bits belong to extensions, and the handshake asks for none.
  if ((b0 & 0x70) != 0) {
    error = "frame with reserved bits set";
    return Parse::Bad;
  }
  if ((b1 & 0x80) != 0) {
    error = "masked frame from the server";
    return Parse::Bad;
  }
  std::uint64_t len = b1 & 0x7f;
  // `at` is the header's length: 2, or 4 and 10 with the longer length fields. A length byte of
  // 126 followed by 0x01 0x2C means (1 << 8) | 0x2C = 300 bytes.
  std::size_t at = 2;
  if (len == 126) {
    if (in_.size() < 4) return Parse::Incomplete;
    len = (std::uint64_t(std::uint8_t(in_[2])) << 8) | std::uint8_t(in_[3]);
    at = 4;
  } else if (len == 127) {
    if (in_.size() < 10) return Parse::Incomplete;
    len = 0;
    for (int i = 0; i < 8; ++i) len = (len << 8) | std::uint8_t(in_[2 + i]);
    at = 10;
  }
  // This must come before `at + len` is formed: it keeps the sum from overflowing and refuses a
  // huge frame before its payload is buffered.
  if (len > kMaxPayload) {
    error = "frame larger than 16 MiB";
    return Parse::Bad;
  }
  if (opcode >= 8 && (!fin || len > 125)) {
    error = "malformed control frame";
    return Parse::Bad;
  }
  if (in_.size() < at + len) return Parse::Incomplete;
  payload.assign(in_, at, static_cast<std::size_t>(len));
  in_.erase(0, at + static_cast<std::size_t>(len));
  return Parse::Frame;
}

// Returns the next whole message or control frame; `within` limits the entire call, not each
// fragment. Pings are handed to the caller, who has to answer them. Fragments collected so far
// live in members, so a time-out or a Ping between two fragments loses nothing.
std::expected<WsMessage, WsReadFailure> WebSocket::read(std::chrono::milliseconds within) {
  if (state_ == WsState::Errored) return std::unexpected(WsReadFailure{WsReadError::Failed, error_});
  if (state_ == WsState::Closed) return std::unexpected(WsReadFailure{WsReadError::Ended, "socket closed"});
  const auto deadline = Clock::now() + within;
  char buf[16 * 1024];
  for (;;) {
    std::uint8_t opcode = 0;
    bool fin = false;
    std::string payload;
    std::string error;
    switch (parse_frame(opcode, fin, payload, error)) {
      case Parse::Bad:
        return std::unexpected(WsReadFailure{WsReadError::Failed, fail(error)});
      case Parse::Incomplete: {
        // Poll before reading so that a time-out never breaks a frame: the bytes of a partial
        // frame stay in `in_` for the next read.
        auto got = stream_->read_some(buf, deadline);
        if (!got) {
          if (got.error() == kTimedOut)
            return std::unexpected(WsReadFailure{WsReadError::TimedOut, got.error()});
          return std::unexpected(WsReadFailure{WsReadError::Failed, fail(got.error())});
        }
        if (*got == 0) {
          // This call reports Ended, but the state becomes Errored, so the next read reports
          // Failed with the same text.
          fail("connection closed");
          return std::unexpected(WsReadFailure{WsReadError::Ended, "connection closed"});
        }
        in_.append(buf, *got);
        continue;
      }
      case Parse::Frame:
        break;
    }
    switch (opcode) {
      case 0x0:
        if (!partial_kind_)
          return std::unexpected(WsReadFailure{WsReadError::Failed, fail("stray continuation frame")});
        partial_ += payload;
        // Each fragment is within the frame limit by itself; this bounds their sum.
        if (partial_.size() > kMaxPayload)
          return std::unexpected(WsReadFailure{WsReadError::Failed, fail("message larger than 16 MiB")});
        if (fin) {
          // Only the first fragment carries the kind: "Hel" with opcode 1 and no fin, then "lo"
          // with opcode 0 and fin, give one Text message "Hello".
          WsMessage m{*partial_kind_, std::move(partial_), std::nullopt};
          partial_kind_.reset();
          partial_.clear();
          return m;
        }
        continue;
      case 0x1:
      case 0x2: {
        const auto kind = opcode == 0x1 ? WsMessageKind::Text : WsMessageKind::Binary;
        // Control frames may come between the fragments of a message, but a new data message may
        // not.
        if (partial_kind_)
          return std::unexpected(WsReadFailure{WsReadError::Failed, fail("interleaved data frames")});
        if (fin) return WsMessage{kind, std::move(payload), std::nullopt};
        partial_kind_ = kind;
        partial_ = std::move(payload);
        continue;
      }
      case 0x8: {
        WsMessage m{WsMessageKind::Close, {}, std::nullopt};
        // The body starts with a big-endian code, so 0x03 0xE8 is 1000, and the rest is the
        // reason. A shorter body leaves the code unset.
        if (payload.size() >= 2) {
          m.close_code =
              static_cast<std::uint16_t>((std::uint8_t(payload[0]) << 8) | std::uint8_t(payload[1]));
          m.data = payload.substr(2);
        }
        // Answer the Close as the protocol asks, briefly; the socket is finished either way.
        if (state_ == WsState::Open) {
          std::string echo;
          if (m.close_code) echo = payload.substr(0, 2);
          (void)send_frame(0x8, echo, std::chrono::milliseconds(100));
        }
        // A failed echo has already set Errored, which must stay; the Close message is returned in
        // either case.
        if (state_ != WsState::Errored) set_state(WsState::Closed);
        return m;
      }
      case 0x9:
        return WsMessage{WsMessageKind::Ping, std::move(payload), std::nullopt};
      case 0xA:
        return WsMessage{WsMessageKind::Pong, std::move(payload), std::nullopt};
      default:
        return std::unexpected(
            WsReadFailure{WsReadError::Failed, fail(fmt::format("unknown opcode {}", opcode))});
    }
  }
}

Result<void> WebSocket::send_frame(std::uint8_t opcode, std::string_view payload,
                                   std::chrono::milliseconds within) {
  if (state_ == WsState::Errored) return std::unexpected(error_);
  if (state_ != WsState::Open && opcode != 0x8) return std::unexpected(std::string("socket closed"));
  // The protocol requires a client to mask each frame with a fresh unpredictable key.
  std::array<unsigned char, 4> mask{};
  if (auto r = crypto::random_bytes(mask); !r) return std::unexpected(fail(r.error()));
  std::string frame;
  // 14 is the largest header: 2 bytes, 8 of extended length and 4 of mask.
  frame.reserve(payload.size() + 14);
  frame.push_back(static_cast<char>(0x80 | opcode));
  // The shortest length form is used, with 0x80 as the mask bit: 125 fits in the byte itself, 300
  // becomes 126 then 0x01 0x2C, and 65536 needs 127 and eight bytes.
  if (payload.size() < 126) {
    frame.push_back(static_cast<char>(0x80 | payload.size()));
  } else if (payload.size() <= 0xffff) {
    frame.push_back(static_cast<char>(0x80 | 126));
    frame.push_back(static_cast<char>(payload.size() >> 8));
    frame.push_back(static_cast<char>(payload.size() & 0xff));
  } else {
    frame.push_back(static_cast<char>(0x80 | 127));
    for (int i = 7; i >= 0; --i)
      frame.push_back(static_cast<char>((std::uint64_t(payload.size()) >> (8 * i)) & 0xff));
  }
  frame.append(reinterpret_cast<const char*>(mask.data()), 4);
  const std::size_t at = frame.size();
  frame.append(payload);
  for (std::size_t i = 0; i < payload.size(); ++i)
    frame[at + i] = static_cast<char>(frame[at + i] ^ mask[i & 3]);
  // Even a time-out is final here, unlike in read: part of the frame may already be sent, and
  // another frame after it would be misread by the server.
  if (auto sent = stream_->write_all(frame, Clock::now() + within); !sent)
    return std::unexpected(fail(sent.error()));
  return {};
}

Result<void> WebSocket::send_text(std::string_view text, std::chrono::milliseconds within) {
  return send_frame(0x1, text, within);
}
Result<void> WebSocket::send_binary(std::string_view bytes, std::chrono::milliseconds within) {
  return send_frame(0x2, bytes, within);
}
Result<void> WebSocket::send_ping(std::string_view payload, std::chrono::milliseconds within) {
  // Control frames carry at most 125 bytes, so a longer payload is cut rather than refused.
  return send_frame(0x9, payload.substr(0, 125), within);
}
Result<void> WebSocket::send_pong(std::string_view payload, std::chrono::milliseconds within) {
  return send_frame(0xA, payload.substr(0, 125), within);
}

// Sends a Close and ends the sending side without waiting for the peer's answer. On a socket that
// is no longer Open it does nothing and succeeds. The descriptor itself stays open until the
// WebSocket is destroyed.
Result<void> WebSocket::close(std::chrono::milliseconds within) {
  if (state_ != WsState::Open) return {};
  auto sent = send_frame(0x8, {}, within);
  if (state_ != WsState::Errored) set_state(WsState::Closing);
  ::shutdown(stream_->fd(), SHUT_WR);
  if (state_ != WsState::Errored) set_state(WsState::Closed);
  // A failed Close frame is still reported, though the sending side was shut down regardless.
  return sent;
}

}  // namespace zarn::realtime
