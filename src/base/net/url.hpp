#pragma once

// One URL type, over libcurl's URL API (curl_url): parsing, the parts, query building with the
// encoding done here, and comparisons. Every module that reads or builds an address uses it.
//
// - Absolute hierarchical URLs of any scheme: "https://host/path", "zarn-app://localhost/",
//   "file:///tmp/x". Scheme and host come back in lower case; the path keeps its percent
//   encoding (decoded forms are separate calls); dot segments are resolved.
// - Query values are encoded here for the query ("a b&c" → "a%20b%26c"): only unreserved
//   characters (A–Z a–z 0–9 - . _ ~) are left as they are, so any text, PKCE values and
//   redirect URLs included, survives a round trip. Reading decodes "%XX" and, as forms do, "+".
// - Errors name the fault ("Invalid URL: Bad scheme"), never the URL, which may carry a token.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result/result.hpp"

typedef struct Curl_URL CURLU;

namespace zarn::net {

using QueryItems = std::vector<std::pair<std::string, std::string>>;

class Url {
 public:
  static Result<Url> parse(std::string_view text);
  // `reference` (absolute, or relative as a redirect's Location may be) taken against this URL.
  Result<Url> resolve(std::string_view reference) const;

  Url(const Url& other);
  Url& operator=(const Url& other);
  Url(Url&&) noexcept;
  Url& operator=(Url&&) noexcept;
  ~Url();

  std::string scheme() const;
  // "" when the URL has none (file:///x); an IPv6 address keeps its brackets ("[::1]").
  std::string host() const;
  // The port written in the URL, if any.
  std::optional<std::uint16_t> port() const;
  // The written port, else the scheme's default (http and ws 80, https and wss 443).
  std::optional<std::uint16_t> effective_port() const;
  // The user and password of "scheme://user:password@host", percent-decoded; "" when none.
  std::string user() const;
  std::string password() const;
  // The path as written (percent-encoded), "/" at least for URLs with a host.
  std::string path() const;
  Result<std::string> decoded_path() const;
  // The query without its "?", as written; none when the URL has no query ("…/x?" has an empty
  // one).
  std::optional<std::string> query() const;
  std::optional<std::string> fragment() const;
  // The query's "key=value" pairs in order, decoded; a pair without "=" has an empty value.
  QueryItems query_items() const;
  // The first value under `key`, decoded.
  std::optional<std::string> query_value(std::string_view key) const;

  // "scheme://host[:port]" in lower case, the scheme's default port left out, the user part
  // never included; "" for a URL without a host.
  std::string origin() const;

  // The whole URL in its normalised form.
  std::string to_string() const;

  Result<void> set_path(std::string_view encoded_path);
  // Replaces the query by `items`, each key and value encoded here.
  Result<void> set_query(const QueryItems& items);
  // Adds one pair after the existing ones.
  Result<void> append_query(std::string_view key, std::string_view value);
  void clear_query();
  void clear_fragment();

  // The same normalised URL.
  friend bool operator==(const Url& a, const Url& b) { return a.to_string() == b.to_string(); }

 private:
  struct Deleter {
    void operator()(CURLU* u) const;
  };
  explicit Url(std::unique_ptr<CURLU, Deleter> handle) : handle_(std::move(handle)) {}
  std::optional<std::string> part(int which, unsigned flags = 0) const;
  Result<void> replace_query(const std::string& encoded);

  std::unique_ptr<CURLU, Deleter> handle_;
};

// Same scheme, host and effective port.
bool same_origin(const Url& a, const Url& b);

// Percent-encodes all but the unreserved characters.
std::string encode_component(std::string_view text);
// Decodes "%XX"; with Plus::Space also "+" (the form rule of queries). A "%" not followed by
// two hex digits is an error.
enum class Plus { Keep, Space };
Result<std::string> decode_component(std::string_view text, Plus plus = Plus::Keep);
// "k1=v1&k2=v2", each part encoded.
std::string encode_query(const QueryItems& items);
// The pairs of a query text, decoded (form rule for "+"); an undecodable part is kept as written.
QueryItems decode_query(std::string_view query);

}  // namespace zarn::net
