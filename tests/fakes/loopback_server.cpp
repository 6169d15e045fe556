// The only Beast translation unit of the fakes: Beast is slow to compile, so it stays here.

#include "fakes/loopback_server.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include "fakes/loopback_takeover.hpp"

namespace zarn::fakes {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string status_line(int status) {
  const auto reason = http::obsolete_reason(static_cast<http::status>(status));
  return fmt::format("HTTP/1.1 {} {}\r\n", status, std::string_view(reason.data(), reason.size()));
}

std::string head_text(const Reply& reply, std::string_view framing) {
  std::string out = status_line(reply.status);
  for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
  out += framing;
  out += "\r\n";
  return out;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

std::string RecordedRequest::path() const { return target.substr(0, target.find('?')); }

Reply Reply::text(int status, std::string body, std::string content_type) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Content-Type", std::move(content_type));
  r.body = std::move(body);
  return r;
}

Reply Reply::json(int status, std::string body) { return text(status, std::move(body), "application/json"); }

Reply Reply::failing(Fault fault) {
  Reply r;
  r.fault = fault;
  return r;
}

Reply Reply::repeating(int status, std::string piece, std::size_t times, bool with_length) {
  Reply r = json(status, {});
  r.repeated = Repeated{std::move(piece), times, with_length};
  return r;
}

struct LoopbackServer::Impl {
  Transport transport;
  // Declared before the io_context: pending sessions are destroyed with it and still use `tls`.
  asio::ssl::context tls{asio::ssl::context::tls_server};
  // Likewise: the sessions of a taken-over connection use their handler's state (under `mutex`).
  std::vector<std::pair<std::string, std::shared_ptr<ConnectionTakeover>>> takeovers;
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::uint16_t port = 0;
  std::thread thread;

  struct Route {
    std::string method;
    std::string path;
    Handler handler;
  };
  mutable std::mutex mutex;
  mutable std::condition_variable recorded;
  std::vector<Route> routes;
  std::optional<Reply> forced;
  BodyReading body_reading;
  std::vector<RecordedRequest> requests;
  std::atomic<std::size_t> connections{0};
  std::atomic<std::size_t> handshake_failures{0};

  Impl(Transport t, const TestCa& ca) : transport(t) {
    if (transport == Transport::Https) {
      tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                      asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                      asio::ssl::context::no_tlsv1_1);
      tls.use_certificate_chain(asio::buffer(ca.server_cert_pem()));
      tls.use_private_key(asio::buffer(ca.server_key_pem()), asio::ssl::context::pem);
    }
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    asio::co_spawn(ioc, accept_loop(), asio::detached);
    thread = std::thread([this] { ioc.run(); });
  }

  ~Impl() {
    asio::post(ioc, [this] {
      beast::error_code ec;
      acceptor.close(ec);
    });
    ioc.stop();
    if (thread.joinable()) thread.join();
  }

  Reply reply_for(const RecordedRequest& request) {
    Handler handler;
    {
      std::lock_guard lock(mutex);
      if (forced) return *forced;
      const std::string path = request.path();
      for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
        if (it->method != request.method) continue;
        const bool prefix = it->path.ends_with('*');
        const bool hit = prefix ? path.starts_with(std::string_view(it->path).substr(0, it->path.size() - 1))
                                : path == it->path;
        if (hit) {
          handler = it->handler;
          break;
        }
      }
    }
    if (!handler) return Reply::text(404, "no route for " + request.method + " " + request.path());
    try {
      return handler(request);
    } catch (const std::exception& e) {
      return Reply::text(500, std::string("handler failed: ") + e.what());
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
      if (ec) {
        if (!acceptor.is_open()) co_return;
        continue;
      }
      ++connections;
      // Small replies must not wait for a delayed ACK (about 40 ms a request otherwise).
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      if (transport == Transport::Https) {
        asio::co_spawn(ioc, serve_tls(std::move(socket)), asio::detached);
      } else {
        asio::co_spawn(ioc, serve_plain(std::move(socket)), asio::detached);
      }
    }
  }

  asio::awaitable<void> serve_plain(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    co_await serve(stream);
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  }

  asio::awaitable<void> serve_tls(tcp::socket socket) {
    asio::ssl::stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), tls);
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, use_tuple);
    if (ec) {
      ++handshake_failures;
      co_return;
    }
    co_await serve(stream);
    beast::error_code ignored;
    beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
  }

  template <class Stream>
  asio::awaitable<void> wait(Stream& stream, std::chrono::milliseconds d) {
    if (d.count() <= 0) co_return;
    asio::steady_timer timer(stream.get_executor(), d);
    co_await timer.async_wait(use_tuple);
  }

  template <class Stream>
  asio::awaitable<bool> send(Stream& stream, std::string_view bytes) {
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(bytes), use_tuple);
    co_return !ec;
  }

  template <class Stream>
  asio::awaitable<void> serve(Stream& stream) {
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(std::uint64_t(1) << 31);
      parser.header_limit(1 << 20);
      auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, use_tuple);
      if (ec) co_return;
      std::vector<BodyArrival> arrivals;
      BodyReading reading;
      {
        std::lock_guard lock(mutex);
        reading = body_reading;
      }
      const std::size_t unlimited = buffer.max_size();
      while (!parser.is_done()) {
        if (reading.chunk_bytes > 0) {
          co_await wait(stream, reading.interval);
          buffer.max_size(buffer.size() + reading.chunk_bytes);
        }
        auto [body_ec, got] = co_await http::async_read_some(stream, buffer, parser, use_tuple);
        buffer.max_size(unlimited);
        if (body_ec) co_return;
        const std::size_t bytes = parser.get().body().size();
        if (arrivals.empty() || arrivals.back().bytes != bytes)
          arrivals.push_back({bytes, std::chrono::steady_clock::now()});
        if (reading.cut_after_bytes && bytes >= *reading.cut_after_bytes) co_return;
      }
      auto& req = parser.get();

      RecordedRequest rec;
      rec.method = std::string(req.method_string());
      rec.target = std::string(req.target());
      for (const auto& field : req)
        rec.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      rec.body = std::move(req.body());
      rec.body_arrivals = std::move(arrivals);
      const bool keep_alive = req.keep_alive();
      {
        std::lock_guard lock(mutex);
        requests.push_back(rec);
      }
      recorded.notify_all();

      std::shared_ptr<ConnectionTakeover> takeover;
      {
        std::lock_guard lock(mutex);
        for (const auto& [path, t] : takeovers)
          if (path == rec.path()) takeover = t;
      }
      if (takeover) {
        co_await takeover->serve(stream, parser.release(), buffer);
        co_return;
      }

      Reply reply = reply_for(rec);
      co_await wait(stream, reply.delay);

      switch (reply.fault) {
        case Fault::None:
          break;
        case Fault::Stall: {
          // Hold the connection open, answering nothing, until the client goes away.
          char sink[512];
          for (;;) {
            auto [rec_ec, got] = co_await stream.async_read_some(asio::buffer(sink), use_tuple);
            if (rec_ec) co_return;
          }
        }
        case Fault::CloseBeforeReply:
          co_return;
        case Fault::DropMidBody: {
          const std::string head = head_text(reply, fmt::format("Content-Length: {}\r\n", reply.body.size()));
          if (co_await send(stream, head))
            co_await send(stream, std::string_view(reply.body).substr(0, reply.body.size() / 2));
          co_return;
        }
        case Fault::Garbage:
          co_await send(stream, "\x01\x02 this is not an HTTP response\r\n\r\n");
          co_return;
      }

      const std::string connection = keep_alive ? "" : "Connection: close\r\n";
      if (reply.repeated) {
        const auto& [piece, times, with_length] = *reply.repeated;
        const std::string framing = with_length ? fmt::format("Content-Length: {}\r\n", piece.size() * times)
                                                : "Transfer-Encoding: chunked\r\n";
        if (!co_await send(stream, head_text(reply, framing + connection))) co_return;
        // One framed piece, sent over and over: the fake holds no more than it.
        const std::string framed = with_length ? piece : fmt::format("{:x}\r\n{}\r\n", piece.size(), piece);
        for (std::size_t i = 0; i < times; ++i)
          if (!co_await send(stream, framed)) co_return;
        if (!with_length && !co_await send(stream, "0\r\n\r\n")) co_return;
      } else if (!reply.chunks.empty()) {
        if (!co_await send(stream, head_text(reply, "Transfer-Encoding: chunked\r\n" + connection)))
          co_return;
        for (std::size_t i = 0; i < reply.chunks.size(); ++i) {
          if (i > 0) co_await wait(stream, reply.chunk_interval);
          const auto& chunk = reply.chunks[i];
          if (chunk.empty()) continue;  // an empty chunk would end the body early
          if (!co_await send(stream, fmt::format("{:x}\r\n{}\r\n", chunk.size(), chunk))) co_return;
        }
        if (!co_await send(stream, "0\r\n\r\n")) co_return;
      } else {
        const bool no_body = reply.status == 204 || reply.status == 304 || reply.status < 200;
        std::string out = head_text(
            reply, (no_body ? std::string() : fmt::format("Content-Length: {}\r\n", reply.body.size())) +
                       connection);
        if (rec.method != "HEAD" && !no_body) out += reply.body;
        if (!co_await send(stream, out)) co_return;
      }
      if (!keep_alive) co_return;
    }
  }
};

LoopbackServer::LoopbackServer(Transport transport) : LoopbackServer(transport, TestCa::shared()) {}

LoopbackServer::LoopbackServer(Transport transport, const TestCa& ca)
    : impl_(std::make_unique<Impl>(transport, ca)) {}

LoopbackServer::~LoopbackServer() = default;

void LoopbackServer::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes.push_back({std::move(method), std::move(path), std::move(handler)});
}

void LoopbackServer::take_over(std::string path, std::shared_ptr<ConnectionTakeover> takeover) {
  std::lock_guard lock(impl_->mutex);
  impl_->takeovers.emplace_back(std::move(path), std::move(takeover));
}

void LoopbackServer::force_reply(Reply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->forced = std::move(reply);
}

void LoopbackServer::set_body_reading(BodyReading reading) {
  std::lock_guard lock(impl_->mutex);
  impl_->body_reading = reading;
}

void LoopbackServer::clear_forced_reply() {
  std::lock_guard lock(impl_->mutex);
  impl_->forced.reset();
}

std::uint16_t LoopbackServer::port() const { return impl_->port; }

std::string LoopbackServer::base_url() const {
  return fmt::format("{}://127.0.0.1:{}", impl_->transport == Transport::Https ? "https" : "http",
                     impl_->port);
}

std::string LoopbackServer::url(std::string_view path) const { return base_url() + std::string(path); }

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

bool LoopbackServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->recorded.wait_for(lock, timeout, [&] { return impl_->requests.size() >= count; });
}

std::size_t LoopbackServer::connection_count() const { return impl_->connections; }

std::size_t LoopbackServer::handshake_failures() const { return impl_->handshake_failures; }

}  // namespace zarn::fakes
