#pragma once

// A route of the loopback server that takes the connection over once its request was read (a
// WebSocket upgrade, say): the handler owns the rest of the exchange, on the server's own thread.
// Beast types, so only the Beast translation units of the fakes include this.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace zarn::fakes {

class ConnectionTakeover {
 public:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;
  using PlainStream = boost::beast::tcp_stream;
  using TlsStream = boost::asio::ssl::stream<boost::beast::tcp_stream>;

  virtual ~ConnectionTakeover() = default;
  // `buffer` holds whatever the client sent past the request.
  virtual boost::asio::awaitable<void> serve(PlainStream& stream, Request request,
                                             boost::beast::flat_buffer& buffer) = 0;
  virtual boost::asio::awaitable<void> serve(TlsStream& stream, Request request,
                                             boost::beast::flat_buffer& buffer) = 0;
};

}  // namespace zarn::fakes
