#pragma once

// A real HTTP(S) server on 127.0.0.1 for tests: it routes requests to handlers, records every
// request it read, and misbehaves on demand. It runs on a thread of its own and stops in its
// destructor. Handlers run on that thread, so they should answer quickly; delays belong in
// `Reply::delay`, which does not hold up other connections.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fakes/test_ca.hpp"

namespace zarn::fakes {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// How much of a request body had been read at one moment.
struct BodyArrival {
  std::size_t bytes = 0;  // body bytes read so far (decoded)
  std::chrono::steady_clock::time_point at;
};

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  HeaderList headers;
  std::string body;  // chunked uploads arrive decoded
  // One entry per read of the body as it came in, so a streamed upload shows when each part arrived.
  std::vector<BodyArrival> body_arrivals;

  // First header of that name, compared without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const;
  std::string path() const;  // the target without its query
};

enum class Fault {
  None,
  Stall,             // read the request, then never answer (until the client gives up)
  CloseBeforeReply,  // read the request, then close the connection
  DropMidBody,       // announce the full body, send half of it, close
  Garbage,           // answer with bytes that are not HTTP
};

struct Reply {
  int status = 200;
  HeaderList headers;
  std::string body;
  // Waited before anything is sent.
  std::chrono::milliseconds delay{0};
  // When not empty, sent after the headers with chunked transfer encoding instead of `body`,
  // `chunk_interval` apart.
  std::vector<std::string> chunks;
  std::chrono::milliseconds chunk_interval{0};
  // When set, the body is `piece` sent `times` over, made as it goes so that an answer can be far
  // larger than the test could hold: announced with its Content-Length, or chunked without one.
  struct Repeated {
    std::string piece;
    std::size_t times = 0;
    bool with_length = true;
  };
  std::optional<Repeated> repeated;
  Fault fault = Fault::None;

  static Reply text(int status, std::string body, std::string content_type = "text/plain");
  static Reply json(int status, std::string body);
  static Reply failing(Fault fault);
  static Reply repeating(int status, std::string piece, std::size_t times, bool with_length);
};

using Handler = std::function<Reply(const RecordedRequest&)>;

// How the server reads request bodies: all at once by default; slowly (at most `chunk_bytes` per
// read, `interval` apart) to push back on a streaming client; or cut off (the connection closed
// unanswered) once `cut_after_bytes` of a body were read.
struct BodyReading {
  std::size_t chunk_bytes = 0;  // 0: no pacing
  std::chrono::milliseconds interval{0};
  std::optional<std::size_t> cut_after_bytes;
};

enum class Transport { Https, Http };

class ConnectionTakeover;  // fakes/loopback_takeover.hpp

class LoopbackServer {
 public:
  // Https serves the shared test CA's server certificate.
  explicit LoopbackServer(Transport transport = Transport::Https);
  LoopbackServer(Transport transport, const TestCa& ca);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Routes by exact method and path (query ignored); a path ending in "*" matches every path that
  // starts with what precedes it. The latest matching route wins. Unrouted requests get 404.
  void route(std::string method, std::string path, Handler handler);
  // Requests for exactly `path` (any method) hand their connection to `takeover`; kept alive as
  // long as the server.
  void take_over(std::string path, std::shared_ptr<ConnectionTakeover> takeover);
  // Answer every request with this reply, routes ignored, until cleared.
  void force_reply(Reply reply);
  void clear_forced_reply();
  // Applies to the bodies read from now on.
  void set_body_reading(BodyReading reading);

  std::uint16_t port() const;
  std::string base_url() const;  // "https://127.0.0.1:PORT" or "http://…"
  std::string url(std::string_view path) const;

  std::vector<RecordedRequest> requests() const;
  // Waits until at least `count` requests were read; false on time-out.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
  std::size_t connection_count() const;
  std::size_t handshake_failures() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zarn::fakes
