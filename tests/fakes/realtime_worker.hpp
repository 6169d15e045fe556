#pragma once

// A loopback stand-in for the transcription worker's realtime WebSocket at "/realtime-ws", over ws
// or wss (the test CA's server certificate). It speaks the session protocol: a "start" text opens a
// session, length-prefixed binary frames carry the audio, "finish" asks for the answer; sessions
// follow one another on one socket. Each connection takes the next queued script (then the
// default one), which says how the worker misbehaves. Every message, both ways, is logged with a
// monotonic time, and every session keeps the audio it received, so a test can prove that nothing
// was lost on the way.
//
// It either listens on a port of its own or is mounted on a loopback server (the fake
// transcription service) as the route "<service URL>/realtime-ws", on that server's port and
// scheme; the session logic is the same.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/test_ca.hpp"

namespace zarn::fakes {

class LoopbackServer;

// How the worker answers "finish".
enum class WorkerEnding {
  Result,       // {"type":"result","data":{"text":…}}
  Error,        // {"type":"error","status":…,"error":…,"sessionId":…}
  Close,        // a Close frame, with `close_reason` or without a payload
  DropTcp,      // the TCP connection closes without a Close frame
  NonJson,      // a text message that is not JSON
  UnknownType,  // {"type":"surprise"}
  MissingData,  // {"type":"result"}
  MissingText,  // {"type":"result","data":{}}
  NullData,     // {"type":"result","data":null}
  Silent,       // nothing at all
};

// How the worker answers "start": "ready", nothing, a Ping and then "ready", or a Close (with
// `close_reason`) in its place.
enum class WorkerReady { OnStart, Never, AfterPing, Close };

struct WorkerScript {
  WorkerReady ready = WorkerReady::OnStart;
  std::chrono::milliseconds ready_delay{0};
  std::chrono::milliseconds result_delay{0};
  WorkerEnding ending = WorkerEnding::Result;
  // The transcript; none answers "heard F frames S samples" from the audio received.
  std::optional<std::string> text;
  // Members added to "data" of a result as raw JSON, e.g. "\"duration\":1200".
  std::string result_extra_json;
  // The error message; `error_status` none leaves "status" out, `error_json` replaces it whole.
  std::optional<int> error_status = 503;
  std::string error_text = "busy";
  std::string session_id = "s1";
  std::optional<std::string> error_json;
  // Sent instead of "ready" right after "start" (a warm-up that fails).
  std::optional<std::string> reply_to_start;
  // A Close reason; none sends a Close without a payload.
  std::optional<std::string> close_reason;
  // Sent before the answer to "finish".
  std::optional<std::string> ping_before_answer;
  bool binary_before_answer = false;
  // After "start", never read again; the receive buffer is small so the client's writes stall.
  bool stop_reading = false;
  // Accept the TCP connection and never answer the opening handshake (nor TLS).
  bool never_handshake = false;
  // Waited before the upgrade is answered (a slow connect).
  std::chrono::milliseconds upgrade_delay{0};
  // Answer the upgrade request with this HTTP status instead of 101.
  std::optional<int> refuse_upgrade_status;
  // Close the TCP connection after this many audio frames of a session.
  std::optional<std::size_t> drop_after_frames;
  // Called on the worker's thread when a Ping arrives, after it is logged and before its Pong
  // goes out: a test holds the Pong there (the worker answers nothing else meanwhile).
  std::function<void()> before_pong;
};

enum class WorkerMessageKind { Open, Text, Binary, Ping, Pong, Close, SentText, SentPing, SentClose };

struct WorkerMessage {
  std::chrono::steady_clock::time_point at;
  std::size_t connection = 0;  // 1 for the first accepted connection
  WorkerMessageKind kind = WorkerMessageKind::Text;
  std::string data;  // text or payload; for Open the request target
};

struct WorkerSession {
  std::size_t connection = 0;
  std::string start;  // the start message text
  std::size_t frames = 0;
  std::size_t malformed_frames = 0;  // frames whose length prefix disagrees with their size
  std::vector<std::int16_t> samples;
  bool finished = false;
};

enum class WorkerScheme { Ws, Wss };

class RealtimeWorker {
 public:
  explicit RealtimeWorker(WorkerScheme scheme = WorkerScheme::Ws);
  RealtimeWorker(WorkerScheme scheme, const TestCa& ca);
  // Mounted on `server` at the path of `service_url` (on that server) plus "/realtime-ws".
  RealtimeWorker(LoopbackServer& server, std::string service_url);
  ~RealtimeWorker();
  RealtimeWorker(const RealtimeWorker&) = delete;
  RealtimeWorker& operator=(const RealtimeWorker&) = delete;

  void set_default_script(WorkerScript script);
  // The next connection takes the oldest queued script.
  void push_script(WorkerScript script);

  std::uint16_t port() const;
  // The transcription service URL whose realtime URL is this worker ("http(s)://127.0.0.1:P", or
  // the service's own URL when mounted).
  std::string service_url() const;
  std::string realtime_url() const;  // "ws(s)://127.0.0.1:P[/service path]/realtime-ws"

  std::vector<WorkerMessage> messages() const;
  std::vector<WorkerSession> sessions() const;
  // The Authorization header of each upgrade request, none where absent.
  std::vector<std::optional<std::string>> authorizations() const;
  std::size_t connection_count() const;
  // Waits until `done(messages)` holds; false on time-out.
  bool wait_until(const std::function<bool(const std::vector<WorkerMessage>&)>& done,
                  std::chrono::milliseconds timeout) const;
  bool wait_for_finished_sessions(std::size_t count, std::chrono::milliseconds timeout) const;

  // The text a default script answers for this audio.
  static std::string heard_text(std::size_t frames, std::size_t samples);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace zarn::fakes
