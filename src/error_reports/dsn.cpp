/*
 * Turns an error-report address into its parts and builds the posting URL from them. parse_dsn
 * lets the URL type split the text, then checks scheme, key, host, port, query, fragment and path
 * in that order and returns at the first fault. envelope_url joins the stored parts without
 * checking them again and leaves the key out.
 */
#include "error_reports/dsn.hpp"

#include <algorithm>

#include "base/net/url.hpp"
#include "base/result/result.hpp"

namespace zarn::error_reports {
namespace {

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Brackets mark an IPv6 literal, which may hold hex digits, colons and dots. This looks at
// characters, not structure: "[::1]" passes, and "[]" fails on the size test.
bool valid_host(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    return host.size() > 2 && host.back() == ']' &&
           std::ranges::all_of(host.substr(1, host.size() - 2), [](char c) {
             return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
                    c == '.';
           });
  }
  return std::ranges::all_of(host, [](char c) { return is_alnum(c) || c == '-' || c == '.'; });
}

}  // namespace

std::string Dsn::envelope_url() const {
  std::string url = scheme + "://" + host;
  if (port) url += ":" + std::to_string(*port);
  return url + "/api/" + project_id + "/envelope/";
}

Result<Dsn> parse_dsn(std::string_view text) {
  auto refuse = [](std::string why) {
    return std::unexpected("invalid error-report address: " + std::move(why));
  };
  // The URL type's errors name the fault, never the text, which holds the key.
  if (text.find("://") == std::string_view::npos) return refuse("no scheme");
  auto url = net::Url::parse(text);
  if (!url) return refuse(url.error());
  Dsn dsn;
  dsn.scheme = url->scheme();
  if (dsn.scheme != "https" && dsn.scheme != "http") return refuse("the scheme must be https or http");

  dsn.public_key = url->user();
  if (dsn.public_key.empty()) return refuse("no public key");
  // Letters and digits alone keep commas and line breaks out of the header value that auth_header
  // builds from the key.
  if (!std::ranges::all_of(dsn.public_key, is_alnum) || !url->password().empty())
    return refuse("the public key is malformed");

  dsn.host = url->host();
  if (!valid_host(dsn.host)) return refuse("the host is malformed");
  if (auto port = url->port()) {
    if (*port == 0) return refuse("the port is malformed");
    dsn.port = *port;
  }
  if (url->query() || url->fragment()) return refuse("a query or fragment does not belong in it");

  const std::string written_path = url->path();
  std::string_view path = written_path;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // One slash at most goes from each end, so "/42/" gives "42". A lone "/" is already empty here,
  // and back() must not be called on an empty view.
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return refuse("no project id");
  if (!std::ranges::all_of(path, [](char c) { return c >= '0' && c <= '9'; }))
    return refuse("the project id must be a number");
  dsn.project_id = std::string(path);
  return dsn;
}

}  // namespace zarn::error_reports
