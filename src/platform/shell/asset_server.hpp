#pragma once

// Serving the embedded front end under the application scheme.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result/result.hpp"
#include "platform/shell/assets.hpp"
#include "platform/shell/csp.hpp"

namespace zarn::shell {

// Placeholders the documents carry where the server writes a fresh nonce per response.
inline constexpr std::string_view kScriptNoncePlaceholder = "__ZARN_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__ZARN_STYLE_NONCE__";

struct AssetResponse {
  std::string key;                                     // the table entry that answered, "/app.html"
  std::string content_type;                            // "text/html", "text/javascript", …
  std::string body;                                    // decompressed bytes, nonces written in
  std::optional<std::string> content_security_policy;  // HTML documents only
};

// A random unsigned 64-bit number, or nullopt when the generator fails. The default reads
// OpenSSL's CSPRNG.
using NonceGenerator = std::function<std::optional<std::uint64_t>()>;
std::optional<std::uint64_t> csprng_nonce();

std::string content_type_for(std::string_view key);

// Removes one trailing "/", decodes percent escapes, maps "" to "app.html" and drops the
// leading "/". Malformed escapes fail.
Result<std::string> normalize_asset_path(std::string_view request_path);

// The lookup order: the path, path + ".html", path + "/index.html", then "app.html".
const EmbeddedAsset* resolve_asset(const AssetTable& table, std::string_view normalized);

Result<std::string> decompress_asset(const EmbeddedAsset& asset);

Result<AssetResponse> serve_asset(const AssetTable& table, const ContentSecurityPolicy& policy,
                                  std::string_view request_path, const NonceGenerator& nonce = csprng_nonce);

}  // namespace zarn::shell
