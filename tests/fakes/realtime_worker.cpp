// The realtime worker's only Beast translation unit (Beast is slow to compile).

#include "fakes/realtime_worker.hpp"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "fakes/loopback_server.hpp"
#include "fakes/loopback_takeover.hpp"

namespace zarn::fakes {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {
// Awaited operations return their error code in a tuple instead of throwing, so a client that
// hangs up ends its coroutine with a plain co_return.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// One audio frame is a 4-byte length prefix and 2400 bytes of 16-bit samples, so 1200 samples a
// frame.
constexpr std::size_t kFrameBytes = 2404;
}  // namespace

// Three good frames and then "finish" give "heard 3 frames 3600 samples".
std::string RealtimeWorker::heard_text(std::size_t frames, std::size_t samples) {
  return fmt::format("heard {} frames {} samples", frames, samples);
}

// Holds the state shared by the worker's connections. `listener` is set only when standalone; when
// mounted, the loopback server enters through the `serve` overrides. Both ways meet in
// `serve_upgrade`.
struct RealtimeWorker::Impl final : ConnectionTakeover {
  WorkerScheme scheme;
  std::string base_url;      // "http(s)://127.0.0.1:P"
  std::string service_path;  // "" standalone, the service's path when mounted
  std::string path() const { return service_path + "/realtime-ws"; }

  // Standalone only: a port of its own.
  struct Listener {
    // The acceptor needs `ioc` at construction, and `tls` comes first so that it outlives the
    // streams in coroutines that are torn down with `ioc`.
    asio::ssl::context tls{asio::ssl::context::tls_server};
    asio::io_context ioc;
    tcp::acceptor acceptor{ioc};
    std::thread thread;
    // May be called twice: the worker's destructor calls it and then ~Listener does, when the
    // thread is no longer joinable. Handlers run on this thread, so none is running once the join
    // returns.
    void stop() {
      ioc.stop();
      if (thread.joinable()) thread.join();
    }
    ~Listener() { stop(); }
  };
  // Members declared below this one are destroyed before it, while the thread could still use
  // them. The worker's destructor therefore stops and resets the listener before Impl goes.
  std::unique_ptr<Listener> listener;

  // Guards the fields below, which the serving thread writes and the test's thread reads. It is
  // never held across a co_await or while `before_pong` runs.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  WorkerScript default_script;
  std::deque<WorkerScript> queued;
  std::vector<WorkerMessage> log;
  std::vector<WorkerSession> sessions;
  std::vector<std::optional<std::string>> authorizations;
  std::size_t connections = 0;

  Impl(WorkerScheme s, const TestCa& ca) : scheme(s), listener(std::make_unique<Listener>()) {
    if (scheme == WorkerScheme::Wss) {
      // TLS 1.2 and newer remain.
      listener->tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                                asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                                asio::ssl::context::no_tlsv1_1);
      listener->tls.use_certificate_chain(asio::buffer(ca.server_cert_pem()));
      listener->tls.use_private_key(asio::buffer(ca.server_key_pem()), asio::ssl::context::pem);
    }
    auto& acceptor = listener->acceptor;
    // Port 0 lets the system pick a free port, which `base_url` reads back after the bind.
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    // Listening starts before the constructor returns, so a client can connect at once.
    acceptor.listen();
    base_url = fmt::format("{}://127.0.0.1:{}", scheme == WorkerScheme::Wss ? "https" : "http",
                           acceptor.local_endpoint().port());
    // Spawned before the thread starts: `run()` returns immediately when the context has no work.
    asio::co_spawn(listener->ioc, accept_loop(), asio::detached);
    listener->thread = std::thread([this] { listener->ioc.run(); });
  }

  // Mounted: "http(s)://127.0.0.1:P/path" splits into the base and the path.
  explicit Impl(const std::string& service_url)
      : scheme(service_url.starts_with("https:") ? WorkerScheme::Wss : WorkerScheme::Ws) {
    const auto host_at = service_url.find("://") + 3;
    const auto path_at = std::min(service_url.find('/', host_at), service_url.size());
    base_url = service_url.substr(0, path_at);
    service_path = service_url.substr(path_at);
    while (service_path.ends_with('/')) service_path.pop_back();
  }

  // Takes the digits after the last colon, so the URL must name its port; without one `std::stoi`
  // would get the text after the scheme's colon and throw.
  std::uint16_t port() const {
    return static_cast<std::uint16_t>(std::stoi(base_url.substr(base_url.rfind(':') + 1)));
  }

  // Takes the mutex itself, so a caller must not hold it. The lock is released before the notify,
  // letting a woken waiter take it straight away.
  void record(std::size_t connection, WorkerMessageKind kind, std::string data) {
    {
      std::lock_guard lock(mutex);
      log.push_back({std::chrono::steady_clock::now(), connection, kind, std::move(data)});
    }
    changed.notify_all();
  }

  // Gives the connection its number, from 1, and its script in one locked step. The script is the
  // connection's own copy, so a later `set_default_script` does not change a running one.
  std::pair<WorkerScript, std::size_t> next_script() {
    std::lock_guard lock(mutex);
    const std::size_t id = ++connections;
    if (queued.empty()) return {default_script, id};
    WorkerScript script = std::move(queued.front());
    queued.pop_front();
    return {std::move(script), id};
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await listener->acceptor.async_accept(use_tuple);
      // An accept error ends the loop for good; connections already spawned carry on.
      if (ec) co_return;
      auto [script, id] = next_script();
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      // With little room in the kernel, the client's writes stall soon after the worker stops
      // reading.
      if (script.stop_reading) socket.set_option(asio::socket_base::receive_buffer_size(4096), ignored);
      // Each connection gets its own coroutine, but they share the one thread, so a `before_pong`
      // that blocks holds up the other connections too.
      asio::co_spawn(listener->ioc, serve_connection(std::move(socket), std::move(script), id),
                     asio::detached);
    }
  }

  // A zero or negative delay returns without suspending.
  static asio::awaitable<void> pause(std::chrono::milliseconds d) {
    if (d.count() <= 0) co_return;
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(use_tuple);
  }

  // Never completes. The waiting coroutine keeps its socket open until its frame is destroyed,
  // which for a standalone worker happens with the io_context.
  static asio::awaitable<void> hold_forever() {
    for (;;) co_await pause(std::chrono::hours(1));
  }

  asio::awaitable<void> serve_connection(tcp::socket socket, WorkerScript script, std::size_t id) {
    if (script.never_handshake) {
      tcp::socket held = std::move(socket);
      co_await hold_forever();
      co_return;
    }
    beast::flat_buffer buffer;
    if (scheme == WorkerScheme::Wss) {
      TlsStream stream(beast::tcp_stream(std::move(socket)), listener->tls);
      // A client that rejects the certificate ends here: it has a connection number and used up
      // its script, but leaves no authorization entry.
      auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, use_tuple);
      if (ec) co_return;
      co_await read_and_serve(stream, buffer, std::move(script), id);
    } else {
      PlainStream stream(std::move(socket));
      co_await read_and_serve(stream, buffer, std::move(script), id);
    }
  }

  template <class Stream>
  asio::awaitable<void> read_and_serve(Stream& stream, beast::flat_buffer& buffer, WorkerScript script,
                                       std::size_t id) {
    Request request;
    auto [ec, n] = co_await http::async_read(stream, buffer, request, use_tuple);
    if (ec) co_return;
    // `script` is passed on by reference; it lives in this coroutine's frame, which stays until
    // the awaited call is done.
    co_await serve_upgrade(stream, std::move(request), script, id);
  }

  // Mounted: the service read the request and hands the connection over.
  template <class Stream>
  asio::awaitable<void> take_connection(Stream& stream, Request request) {
    auto [script, id] = next_script();
    if (script.never_handshake) {
      co_await hold_forever();  // the upgrade request is never answered
      co_return;
    }
    co_await serve_upgrade(stream, std::move(request), script, id);
  }
  asio::awaitable<void> serve(PlainStream& stream, Request request, beast::flat_buffer&) override {
    co_await take_connection(stream, std::move(request));
  }
  asio::awaitable<void> serve(TlsStream& stream, Request request, beast::flat_buffer&) override {
    co_await take_connection(stream, std::move(request));
  }

  // Logs before writing, so a client that has the text can already be found in the log; a failed
  // write leaves its entry too. False means the connection is gone and the caller must stop.
  // `text` is taken by value to stay alive during the write.
  template <class Ws>
  asio::awaitable<bool> send_text(Ws& ws, std::size_t id, std::string text) {
    record(id, WorkerMessageKind::SentText, text);
    ws.text(true);
    auto [ec, n] = co_await ws.async_write(asio::buffer(text), use_tuple);
    co_return !ec;
  }

  // The payload must fit a control frame, 125 bytes at most, and ends at its first NUL because it
  // passes through `c_str()`.
  template <class Ws>
  asio::awaitable<bool> send_ping(Ws& ws, std::size_t id, std::string payload) {
    record(id, WorkerMessageKind::SentPing, payload);
    auto [ec] = co_await ws.async_ping(websocket::ping_data(payload.c_str()), use_tuple);
    co_return !ec;
  }

  // A Close with the script's reason, or without a payload.
  template <class Ws>
  asio::awaitable<void> send_close(Ws& ws, std::size_t id, const WorkerScript& script) {
    const auto reason = script.close_reason
                            ? websocket::close_reason(websocket::close_code::normal, *script.close_reason)
                            : websocket::close_reason(websocket::close_code::none);
    record(id, WorkerMessageKind::SentClose, script.close_reason.value_or(""));
    // Also waits for the client's side of the closing handshake; its outcome is ignored because
    // callers end the connection next.
    co_await ws.async_close(reason, use_tuple);
  }

  template <class Stream>
  asio::awaitable<void> serve_upgrade(Stream& stream, Request request, const WorkerScript& script,
                                      std::size_t id) {
    {
      // Recorded before the request is judged, so refused upgrades have an entry too.
      std::lock_guard lock(mutex);
      auto it = request.find(http::field::authorization);
      authorizations.push_back(it == request.end() ? std::nullopt
                                                   : std::optional<std::string>(std::string(it->value())));
    }
    const std::string target(request.target());
    // The target must match exactly: "/realtime-ws?x=1" is refused. A scripted status of 503
    // answers 503 whatever the target; otherwise a wrong path or a plain HTTP request gets 404.
    if (target != path() || script.refuse_upgrade_status || !websocket::is_upgrade(request)) {
      http::response<http::string_body> refusal{
          static_cast<http::status>(script.refuse_upgrade_status.value_or(404)), request.version()};
      refusal.body() = "no realtime session here";
      refusal.prepare_payload();
      refusal.keep_alive(false);
      co_await http::async_write(stream, refusal, use_tuple);
      co_return;
    }
    // Borrows the stream, which the caller owns and must keep until this coroutine ends.
    websocket::stream<Stream&> ws(stream);
    beast::flat_buffer buffer;
    // Beast handles control frames only while the stream is being read, so a Ping that arrives
    // during a scripted delay is logged and answered once reading resumes. `before_pong` runs
    // after `record` has let go of the mutex, so it may call the worker's accessors.
    ws.control_callback([this, id, &script](websocket::frame_type kind, beast::string_view payload) {
      const auto k = kind == websocket::frame_type::ping   ? WorkerMessageKind::Ping
                     : kind == websocket::frame_type::pong ? WorkerMessageKind::Pong
                                                           : WorkerMessageKind::Close;
      record(id, k, std::string(payload));
      if (k == WorkerMessageKind::Ping && script.before_pong) script.before_pong();
    });
    // A message above 1 MiB fails the read and ends the connection.
    ws.read_message_max(1 << 20);
    co_await pause(script.upgrade_delay);
    {
      auto [ec] = co_await ws.async_accept(request, use_tuple);
      if (ec) co_return;
    }
    // Logged after the 101 was written, so the client may be connected a moment before this entry
    // shows; a test should wait for it.
    record(id, WorkerMessageKind::Open, target);

    // An index and not a pointer, because other connections append to the same vector and can move
    // its elements. Empty before "start" and after "finish".
    std::optional<std::size_t> current;  // index into `sessions`
    for (;;) {
      auto [ec, n] = co_await ws.async_read(buffer, use_tuple);
      // A client's Close also ends here as a read error, after the control callback has logged it.
      if (ec) co_return;
      const bool is_text = ws.got_text();
      std::string data = beast::buffers_to_string(buffer.data());
      // The read appends to the buffer, so without this the next message would start with the old
      // one.
      buffer.consume(buffer.size());
      // Binary messages are logged without their bytes; the audio is kept in the session.
      record(id, is_text ? WorkerMessageKind::Text : WorkerMessageKind::Binary,
             is_text ? data : std::string());

      if (!is_text) {
        bool drop = false;
        {
          std::lock_guard lock(mutex);
          // Audio outside a session appears in the log but counts for none. Leaving the scope
          // releases the lock.
          if (!current) continue;
          auto& session = sessions[*current];
          std::uint32_t count = 0;
          if (data.size() >= 4) std::memcpy(&count, data.data(), 4);  // little-endian host
          // A good frame is 2404 bytes with the prefix 2400. Anything else, even under 4 bytes,
          // counts as malformed and adds neither samples nor a frame.
          if (data.size() != kFrameBytes || count != kFrameBytes - 4) {
            ++session.malformed_frames;
          } else {
            ++session.frames;
            // `at` counts samples, not bytes: the second frame is copied in at 1200 and the vector
            // grows to 2400.
            const std::size_t at = session.samples.size();
            session.samples.resize(at + (data.size() - 4) / 2);
            std::memcpy(session.samples.data() + at, data.data() + 4, data.size() - 4);
          }
          // Only well-formed frames of the current session count, so a new "start" begins again
          // from zero.
          drop = script.drop_after_frames && session.frames >= *script.drop_after_frames;
        }
        changed.notify_all();
        if (drop) {
          beast::error_code ignored;
          // Closes the socket beneath WebSocket and TLS, so the client gets neither a Close frame
          // nor a TLS shutdown.
          beast::get_lowest_layer(ws).socket().close(ignored);
          co_return;
        }
        continue;
      }

      // Parsing does not throw here: text that is not JSON, or has no string "type", yields an
      // empty type and is ignored, though it stays in the log.
      const auto message = nlohmann::json::parse(data, nullptr, false);
      const std::string type = message.is_object() && message.contains("type") && message["type"].is_string()
                                   ? message["type"].get<std::string>()
                                   : std::string();
      if (type == "start") {
        {
          std::lock_guard lock(mutex);
          // A "start" before the last "finish" opens a further session and leaves the earlier one
          // unfinished.
          sessions.push_back({id, data, 0, 0, {}, false});
          current = sessions.size() - 1;
        }
        // `reply_to_start` wins over `ready` and skips `ready_delay`. The session stays open
        // afterwards and still accepts audio and "finish".
        if (script.reply_to_start) {
          if (!co_await send_text(ws, id, *script.reply_to_start)) co_return;
        } else if (script.ready == WorkerReady::Close) {
          co_await send_close(ws, id, script);
          co_return;
        } else if (script.ready != WorkerReady::Never) {
          co_await pause(script.ready_delay);
          if (script.ready == WorkerReady::AfterPing && !co_await send_ping(ws, id, "ready?")) co_return;
          if (!co_await send_text(ws, id, R"({"type":"ready"})")) co_return;
        }
        if (script.stop_reading) {
          // No read is pending from here on, so the client's data piles up and its Pings get no
          // Pong.
          co_await hold_forever();
          co_return;
        }
        continue;
      }
      if (type != "finish") continue;

      // Copied out under the lock for use after the delay. A "finish" with no open session keeps
      // the zeros and is still answered.
      std::size_t frames = 0;
      std::size_t samples = 0;
      {
        std::lock_guard lock(mutex);
        if (current) {
          sessions[*current].finished = true;
          frames = sessions[*current].frames;
          samples = sessions[*current].samples.size();
        }
        current.reset();
      }
      // Sent before `result_delay`, so `wait_for_finished_sessions` can return while the answer is
      // still to come.
      changed.notify_all();
      co_await pause(script.result_delay);
      if (script.ping_before_answer && !co_await send_ping(ws, id, *script.ping_before_answer)) co_return;
      if (script.binary_before_answer) {
        // Sets the type of the next message; `send_text` switches it back. This message is not
        // logged.
        ws.binary(true);
        const std::string junk(16, '\x7f');
        auto [bec, bn] = co_await ws.async_write(asio::buffer(junk), use_tuple);
        if (bec) co_return;
      }
      // Endings that break out return to the read loop, so another "start" can follow on the same
      // socket; the others end the connection.
      switch (script.ending) {
        case WorkerEnding::Result: {
          // Going through a JSON value makes `dump()` add the quotes and escapes. With the text
          // "hi" and the extra "\"duration\":1200" the body is
          // {"type":"result","data":{"text":"hi","duration":1200}}. The extra is not checked, so a
          // script can also break the JSON with it.
          nlohmann::json text = script.text ? *script.text : heard_text(frames, samples);
          std::string body = R"({"type":"result","data":{"text":)" + text.dump();
          if (!script.result_extra_json.empty()) body += "," + script.result_extra_json;
          body += "}}";
          if (!co_await send_text(ws, id, body)) co_return;
          break;
        }
        case WorkerEnding::Error: {
          // A non-empty `error_json` goes out as it is, valid JSON or not, and the other error
          // fields are then unused.
          std::string body = script.error_json.value_or("");
          if (body.empty()) {
            nlohmann::json e = {
                {"type", "error"}, {"error", script.error_text}, {"sessionId", script.session_id}};
            if (script.error_status) e["status"] = *script.error_status;
            body = e.dump();
          }
          if (!co_await send_text(ws, id, body)) co_return;
          break;
        }
        case WorkerEnding::Close:
          co_await send_close(ws, id, script);
          co_return;
        case WorkerEnding::DropTcp: {
          beast::error_code ignored;
          beast::get_lowest_layer(ws).socket().close(ignored);
          co_return;
        }
        case WorkerEnding::NonJson:
          if (!co_await send_text(ws, id, "this is not json{")) co_return;
          break;
        case WorkerEnding::UnknownType:
          if (!co_await send_text(ws, id, R"({"type":"surprise"})")) co_return;
          break;
        case WorkerEnding::MissingData:
          if (!co_await send_text(ws, id, R"({"type":"result"})")) co_return;
          break;
        case WorkerEnding::MissingText:
          if (!co_await send_text(ws, id, R"({"type":"result","data":{}})")) co_return;
          break;
        case WorkerEnding::NullData:
          if (!co_await send_text(ws, id, R"({"type":"result","data":null})")) co_return;
          break;
        // The session already counts as finished; the client just gets no answer.
        case WorkerEnding::Silent:
          break;
      }
    }
  }
};

RealtimeWorker::RealtimeWorker(WorkerScheme scheme) : RealtimeWorker(scheme, TestCa::shared()) {}

RealtimeWorker::RealtimeWorker(WorkerScheme scheme, const TestCa& ca)
    : impl_(std::make_shared<Impl>(scheme, ca)) {}

RealtimeWorker::RealtimeWorker(LoopbackServer& server, std::string service_url)
    : impl_(std::make_shared<Impl>(service_url)) {
  // The server shares ownership of the Impl, so handlers on its threads stay valid after this
  // worker is gone.
  server.take_over(impl_->path(), impl_);
}

// Standalone, the listener's sessions end first; mounted, the server keeps the sessions' state.
RealtimeWorker::~RealtimeWorker() {
  if (!impl_->listener) return;
  impl_->listener->stop();  // before the pointer goes: a running handler still reads it
  impl_->listener.reset();
}

// Affects connections that take their script after this call.
void RealtimeWorker::set_default_script(WorkerScript script) {
  std::lock_guard lock(impl_->mutex);
  impl_->default_script = std::move(script);
}

void RealtimeWorker::push_script(WorkerScript script) {
  std::lock_guard lock(impl_->mutex);
  impl_->queued.push_back(std::move(script));
}

// Needs no lock: `base_url` is set in the constructor and not changed again.
std::uint16_t RealtimeWorker::port() const { return impl_->port(); }

std::string RealtimeWorker::service_url() const { return impl_->base_url + impl_->service_path; }

std::string RealtimeWorker::realtime_url() const {
  return fmt::format("{}://127.0.0.1:{}{}", impl_->scheme == WorkerScheme::Wss ? "wss" : "ws", impl_->port(),
                     impl_->path());
}

// Returns a copy, so the caller can inspect it while connections keep logging.
std::vector<WorkerMessage> RealtimeWorker::messages() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

std::vector<WorkerSession> RealtimeWorker::sessions() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->sessions;
}

std::vector<std::optional<std::string>> RealtimeWorker::authorizations() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->authorizations;
}

std::size_t RealtimeWorker::connection_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

// `done` is checked once before waiting and again after each notify. It runs with the mutex held,
// so it must use the log it is given: calling `messages()` or another locking accessor from it
// would deadlock.
bool RealtimeWorker::wait_until(const std::function<bool(const std::vector<WorkerMessage>&)>& done,
                                std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return done(impl_->log); });
}

// Counts finished sessions over all connections since the worker was made, so a second wait in one
// test must ask for the running total.
bool RealtimeWorker::wait_for_finished_sessions(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(
               std::ranges::count_if(impl_->sessions, [](const auto& s) { return s.finished; })) >= count;
  });
}

}  // namespace zarn::fakes
