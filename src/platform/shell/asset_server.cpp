/*
 * Answers a request path with an embedded file, decompressed and, for HTML, given its own
 * Content-Security-Policy. serve_asset runs the steps in order: normalize the path, resolve it to
 * a table entry, decompress, then write nonces into the page and list them in the policy. A
 * failure at any step returns an error instead of a partial response. No state is kept between
 * requests.
 */
#include "platform/shell/asset_server.hpp"

#include <brotli/decode.h>
#include <openssl/rand.h>

#include <array>
#include <utility>

#include "base/net/url.hpp"
#include "base/result/result.hpp"
#include "platform/shell/window_labels.hpp"

namespace zarn::shell {

std::optional<std::uint64_t> csprng_nonce() {
  std::uint64_t v = 0;
  // RAND_bytes reports success only with 1; on any other result v is discarded, so its initial
  // zero never serves as a nonce.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v) != 1) return std::nullopt;
  return v;
}

std::string content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> types{{
      {".html", "text/html"},   {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},     {".svg", "image/svg+xml"},     {".png", "image/png"},
      {".ico", "image/x-icon"}, {".woff", "font/woff"},        {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},     {".json", "application/json"}, {".wasm", "application/wasm"},
      {".wav", "audio/wav"},    {".ogg", "audio/ogg"},         {".opus", "audio/ogg"},
      {".mp3", "audio/mpeg"},   {".m4a", "audio/mp4"},         {".webm", "audio/webm"},
      {".txt", "text/plain"},
  }};
  // The extension comes from the last path segment only, so "/v1.2/app" has none and falls to the
  // octet-stream default. The comparison is case-sensitive.
  std::size_t slash = key.rfind('/');
  std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string_view ext = name.substr(dot);
    for (const auto& [e, type] : types)
      if (e == ext) return std::string(type);
  }
  return "application/octet-stream";
}

Result<std::string> normalize_asset_path(std::string_view path) {
  // Stripped before decoding, so only a literal slash counts: "/settings/" becomes "settings",
  // while "/settings%2F" keeps its slash as "settings/". A bare "/" is empty by now and maps to
  // the application document.
  if (path.ends_with('/')) path.remove_suffix(1);
  auto decoded_path = net::decode_component(path);
  if (!decoded_path) return std::unexpected("malformed percent escape in asset path");
  std::string decoded = std::move(*decoded_path);
  if (decoded.empty()) return document_of(kAppWindow);
  if (decoded.starts_with('/')) decoded.erase(0, 1);
  return decoded;
}

const EmbeddedAsset* resolve_asset(const AssetTable& table, std::string_view normalized) {
  // Table keys start with the "/" that normalizing removed. "settings" is tried as "/settings",
  // "/settings.html" and "/settings/index.html" before the fallback, so nullptr means that even
  // the application document isn't in the table.
  const std::string key = "/" + std::string(normalized);
  // The last resort is the application window's document, so a reload on any of its routes loads
  // it and its router shows the route.
  for (const std::string& candidate :
       {key, key + ".html", key + "/index.html", "/" + document_of(kAppWindow)})
    if (const EmbeddedAsset* e = table.find(candidate)) return e;
  return nullptr;
}

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
  std::string out(asset.raw_size, '\0');
  std::size_t size = out.size();
  BrotliDecoderResult r =
      BrotliDecoderDecompress(asset.size, asset.data, &size, reinterpret_cast<uint8_t*>(out.data()));
  // size goes in as the buffer's capacity and comes back as the bytes written, so a stream that
  // ends short of raw_size is rejected as well as one that overflows it.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || size != asset.raw_size)
    return std::unexpected("embedded asset " + std::string(asset.key) + " is corrupt");
  return out;
}

namespace {

// Replaces every occurrence with its own fresh nonce and collects them as CSP sources.
bool fill_nonces(std::string& body, std::string_view placeholder, const NonceGenerator& nonce,
                 std::vector<std::string>& sources) {
  std::size_t pos = 0;
  while ((pos = body.find(placeholder, pos)) != std::string::npos) {
    auto n = nonce();
    if (!n) return false;
    std::string text = std::to_string(*n);
    body.replace(pos, placeholder.size(), text);
    sources.push_back("'nonce-" + text + "'");
    // Continues after the inserted digits, so replaced text isn't scanned again.
    pos += text.size();
  }
  return true;
}

}  // namespace

Result<AssetResponse> serve_asset(const AssetTable& table, const ContentSecurityPolicy& policy,
                                  std::string_view request_path, const NonceGenerator& nonce) {
  const std::string normalized = TRY(normalize_asset_path(request_path));
  const EmbeddedAsset* asset = resolve_asset(table, normalized);
  if (!asset) return std::unexpected("asset not found: " + std::string(request_path));
  // The type follows the entry that answered, not the request: "/settings" served by "/app.html"
  // is text/html and so gets a policy.
  AssetResponse response{std::string(asset->key), content_type_for(asset->key), TRY(decompress_asset(*asset)),
                         std::nullopt};
  if (response.content_type != "text/html") return response;

  std::vector<std::string> script_sources, style_sources;
  // If one nonce can't be drawn the whole response fails, so no page goes out with a placeholder
  // left in it.
  if (!fill_nonces(response.body, kScriptNoncePlaceholder, nonce, script_sources) ||
      !fill_nonces(response.body, kStyleNoncePlaceholder, nonce, style_sources))
    return std::unexpected("no random source for the page's nonces");
  for (auto d : table.script_digests) script_sources.emplace_back(d);
  for (auto d : table.digests_of(asset->key)) script_sources.emplace_back(d);

  // Works on a copy, because the nonces belong to this response alone and must not pile up in the
  // shared policy.
  ContentSecurityPolicy csp = policy;
  csp.add_sources("script-src", script_sources);
  csp.add_sources("style-src", style_sources);
  response.content_security_policy = csp.to_string();
  return response;
}

}  // namespace zarn::shell
