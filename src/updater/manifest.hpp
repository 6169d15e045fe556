#pragma once

// The release feed: one JSON document per channel,
//
//   {"version": "1.2.0", "notes": "…", "pub_date": "2025-03-01T09:05:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://…/Zarn.AppDir.tar.gz", "signature": "…"}}}
//
// where "signature" is the package's minisign signature file, base64-encoded. Only "version" and
// this build's platform entry are required; "notes" and "pub_date" may be absent or null.

#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.hpp"
#include "base/result/result.hpp"
#include "updater/semver.hpp"

namespace zarn::updater {

// The platform key of this build in a feed's "platforms".
inline constexpr std::string_view kPlatformKey = "linux-x86_64";

struct Manifest {
  Version version;
  std::string version_text;  // as the feed wrote it
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // as written (RFC 3339)
  std::string url;
  std::string signature;  // base64 of the signature file
  json::Value raw;        // the whole document, for members the updater does not read
};

Result<Manifest> parse_manifest(std::string_view text, std::string_view platform = kPlatformKey);

// An RFC 3339 time ("2025-03-01T09:05:00Z", "2025-03-01T21:05:00.250+02:00") in the form the
// front end shows: "2025-03-01 9:05:00.0 +00:00:00" (hours without a leading zero, the fraction
// without trailing zeros but at least one digit, the offset as written, with seconds).
Result<std::string> format_pub_date(std::string_view rfc3339);

}  // namespace zarn::updater
