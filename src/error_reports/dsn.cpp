#include "error_reports/dsn.hpp"

#include <algorithm>
#include <charconv>

namespace zarn::sentry {
namespace {

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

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

std::expected<Dsn, std::string> parse_dsn(std::string_view text) {
  auto refuse = [](std::string why) {
    return std::unexpected("invalid error-report address: " + std::move(why));
  };
  Dsn dsn;
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return refuse("no scheme");
  dsn.scheme = std::string(text.substr(0, scheme_end));
  if (dsn.scheme != "https" && dsn.scheme != "http") return refuse("the scheme must be https or http");
  std::string_view rest = text.substr(scheme_end + 3);

  const auto at = rest.find('@');
  const auto slash = rest.find('/');
  if (at == std::string_view::npos || (slash != std::string_view::npos && slash < at))
    return refuse("no public key");
  const std::string_view key = rest.substr(0, at);
  if (key.empty() || !std::ranges::all_of(key, is_alnum)) return refuse("the public key is malformed");
  dsn.public_key = std::string(key);
  rest.remove_prefix(at + 1);

  const auto path_start = rest.find('/');
  if (path_start == std::string_view::npos) return refuse("no project id");
  std::string_view authority = rest.substr(0, path_start);
  std::string_view path = rest.substr(path_start + 1);

  // Split off a port, minding the colons inside an IPv6 literal.
  const auto bracket = authority.rfind(']');
  const auto colon = authority.rfind(':');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    const std::string_view port_text = authority.substr(colon + 1);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() || value == 0 ||
        value > 65535)
      return refuse("the port is malformed");
    dsn.port = static_cast<std::uint16_t>(value);
    authority = authority.substr(0, colon);
  }
  if (!valid_host(authority)) return refuse("the host is malformed");
  dsn.host = std::string(authority);

  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return refuse("no project id");
  if (!std::ranges::all_of(path, [](char c) { return c >= '0' && c <= '9'; }))
    return refuse("the project id must be a number");
  dsn.project_id = std::string(path);
  return dsn;
}

}  // namespace zarn::sentry
