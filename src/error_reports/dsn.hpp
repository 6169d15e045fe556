#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/result/result.hpp"

namespace zarn::error_reports {

// An error-report address: "https://PUBLIC_KEY@HOST[:PORT]/PROJECT_ID".
struct Dsn {
  std::string scheme;  // "https" or "http"
  std::string public_key;
  std::string host;  // as written; an IPv6 literal keeps its brackets
  std::optional<std::uint16_t> port;
  std::string project_id;

  // Where envelopes are posted: "…/api/PROJECT_ID/envelope/".
  std::string envelope_url() const;
};

// Refuses anything but the form above, with a text that names what is wrong (never the key).
Result<Dsn> parse_dsn(std::string_view text);

}  // namespace zarn::error_reports
