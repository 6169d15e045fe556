#pragma once

// The requests and responses of our blocking HTTP client over libcurl's easy interface. Each call
// runs to completion on the calling thread, so callers put it on the blocking pool. TLS peer and
// host verification are always on. The client is net::CurlTransport (transport.hpp); modules are
// given a net::Transport.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result/result.hpp"

namespace zarn::net {

enum class Method { Get, Head, Post, Put, Patch, Delete };

std::string_view method_name(Method method);

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};
using Headers = std::vector<Header>;

// The value of the first header called `name` (ASCII case-insensitive), if any.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

// Which protocol to offer. `Http2` negotiates HTTP/2 through ALPN on https and falls back to
// HTTP/1.1; plain http stays HTTP/1.1.
enum class HttpVersion { Http2, Http1_1 };

struct BytesBody {
  std::string data;
  std::string content_type = "application/octet-stream";
};

// A serialised JSON text, sent as "application/json".
struct JsonBody {
  std::string text;
};

// Fields sent as "application/x-www-form-urlencoded", percent-encoded here.
struct FormBody {
  std::vector<std::pair<std::string, std::string>> fields;
};

struct MultipartPart {
  std::string name;
  // The part's content when `file` is empty.
  std::string data;
  // When set, the content is read from this file while the request is sent.
  std::filesystem::path file;
  // The file name the server sees; empty sends none (for a file part, its own name is used).
  std::string filename;
  // Empty lets libcurl choose (text/plain for text, derived from the file name for files).
  std::string content_type;

  static MultipartPart text(std::string name, std::string value);
  static MultipartPart bytes(std::string name, std::string data, std::string filename,
                             std::string content_type);
  static MultipartPart from_file(std::string name, std::filesystem::path file, std::string filename = {},
                                 std::string content_type = {});
};

struct MultipartBody {
  std::vector<MultipartPart> parts;
};

// Fills `buffer` with the next bytes of a streamed request body: the count written, 0 at the
// end, or an error text that aborts the request.
using BodyReader = std::function<Result<std::size_t>(std::span<char> buffer)>;

struct StreamBody {
  BodyReader read;
  // Known length, sent as Content-Length; without it HTTP/1.1 uses chunked transfer encoding.
  std::optional<std::uint64_t> length;
  std::string content_type = "application/octet-stream";
};

using Body = std::variant<std::monostate, BytesBody, JsonBody, FormBody, MultipartBody, StreamBody>;

struct Response {
  long status = 0;
  // Headers of the final response (interim 1xx responses are dropped), in the order received.
  Headers headers;
  // Empty when the body went to `Request::on_body`.
  std::string body;
  HttpVersion version = HttpVersion::Http1_1;

  std::optional<std::string_view> header(std::string_view name) const { return find_header(headers, name); }
};

// The largest answer body a request takes by default: ample for any JSON answer of our services.
inline constexpr std::uint64_t kDefaultBodyLimit = 1024 * 1024;

struct Request {
  Method method = Method::Get;
  std::string url;
  Headers headers;
  Body body;
  // Whole-transfer and connect limits; zero means none.
  std::chrono::milliseconds timeout{0};
  std::chrono::milliseconds connect_timeout{0};
  HttpVersion version = HttpVersion::Http2;
  // When set, the response body is handed over in pieces instead of being collected. Returning
  // false aborts the transfer. `on_head` sees status and headers before the first piece.
  std::function<bool(const Response& head)> on_head;
  std::function<bool(std::string_view chunk)> on_body;
  // The most body bytes taken, streamed or collected: a larger Content-Length is refused at the
  // head and a body that passes the limit is cut there, as ErrorKind::TooLarge, so a broken or
  // hostile server cannot grow the process without bound. None only for bodies that `on_body`
  // writes to a file.
  std::optional<std::uint64_t> body_limit = kDefaultBodyLimit;
  // Aborts the transfer when stop is requested (checked about once per second while idle).
  std::stop_token stop;
};

enum class ErrorKind {
  Timeout,         // the total or connect time-out elapsed
  Connection,      // could not resolve or connect, or the peer dropped the connection
  Tls,             // handshake failed or the peer's certificate was not trusted
  InvalidRequest,  // bad URL, unsupported scheme, unreadable multipart file
  Body,            // the streamed body reader failed
  Aborted,         // a callback or the stop token ended the transfer
  Protocol,        // anything else the HTTP layer refused
  TooLarge,        // the answer's body is larger than the request's body limit
};

std::string_view error_kind_name(ErrorKind kind);

struct Error {
  ErrorKind kind;
  std::string message;
};

}  // namespace zarn::net
