/*
 * Checks how a request path becomes a response: the path is resolved to a key, the key is found
 * through a hash layout, the stored bytes are decompressed, and a document gets fresh nonces and a
 * matching policy. Tests of successful requests to the embedded files go through serve(), which
 * uses one shared policy. Where an error is expected or the exact bytes matter, the tests call
 * serve_asset themselves, with a FixtureTable or an empty table if the embedded one will not do.
 * The last test exercises the hash layout alone, with generated keys.
 */
#include "platform/shell/asset_server.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "platform/shell/asset_hash.hpp"
#include "platform/shell/context.hpp"

namespace zarn::shell {
namespace {

// Generated on the first call and kept for the whole run, so the tests share one policy and any
// nonce seen in a response was added while serving it.
const ContentSecurityPolicy& policy() {
  static const ContentSecurityPolicy p = generate_context().value().csp;
  return p;
}

// Records a failure and carries on with an empty response, since the fatal ASSERT macros only work
// in functions returning void. A caller that dereferences the policy should first be sure that the
// path is a document.
AssetResponse serve(std::string_view path) {
  auto r = serve_asset(embedded_assets(), policy(), path);
  EXPECT_TRUE(r.has_value()) << path << ": " << (r ? "" : r.error());
  return r.value_or(AssetResponse{});
}

// Returns the named directive without its semicolon, or an empty string if it is missing. The
// space added to the name keeps "style-src" from matching "style-src-elem". For the last directive
// without a semicolon, the huge count is clamped by substr to the end of the text.
std::string directive(const std::string& csp, const std::string& name) {
  std::size_t at = csp.find(name + " ");
  if (at == std::string::npos) return "";
  return csp.substr(at, csp.find(';', at) - at);
}

// The prefix is spliced into a regular expression, so special characters in it would act as
// operators. Only the digits are returned: a style tag with nonce="8" yields "8".
std::vector<std::string> nonces_in(const std::string& text, const std::string& attribute_prefix) {
  std::vector<std::string> out;
  std::regex re(attribute_prefix + "([0-9]+)");
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) out.push_back((*it)[1]);
  return out;
}

// A small table built the way the generator builds the real one.
class FixtureTable {
 public:
  explicit FixtureTable(std::vector<std::pair<std::string, std::string>> files) : files_(std::move(files)) {
    for (const auto& [key, raw] : files_) {
      std::string packed(BrotliEncoderMaxCompressedSize(raw.size()) + 16, '\0');
      // Goes in as the capacity of the buffer and comes back as the number of bytes written, which
      // the resize below then relies on.
      std::size_t size = packed.size();
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                            reinterpret_cast<const uint8_t*>(raw.data()), &size,
                            reinterpret_cast<uint8_t*>(packed.data()));
      packed.resize(size);
      packed_.push_back(std::move(packed));
    }
    // A second pass, because the entries point into the packed strings. Taking those addresses
    // while packed_ was still growing would leave them dangling after a reallocation.
    for (std::size_t i = 0; i < files_.size(); ++i)
      entries_.push_back({files_[i].first, reinterpret_cast<const unsigned char*>(packed_[i].data()),
                          packed_[i].size(), files_[i].second.size()});
    std::vector<std::string_view> keys;
    for (const auto& e : entries_) keys.push_back(e.key);
    layout_ = *asset_hash::build(keys);
  }
  // A truncated stream: brotli carries no checksum, so cut the stream rather than flip a byte.
  void truncate(std::string_view key) {
    // Only the recorded length shrinks; the packed bytes and raw_size stay as they were, so the
    // entry still promises the full size.
    for (auto& e : entries_)
      if (e.key == key) e.size /= 2;
  }
  // With the last two fields empty, the policy served from a fixture carries nonces but no sha256
  // sources.
  AssetTable table() const { return {entries_, layout_.displacements, layout_.slots, {}, {}}; }

 private:
  std::vector<std::pair<std::string, std::string>> files_;
  // These strings must not change or move once entries_ is filled. A copied fixture would have
  // entries that still point into the original.
  std::vector<std::string> packed_;
  std::vector<EmbeddedAsset> entries_;
  asset_hash::Layout layout_;
};

struct LookupCase {
  std::string_view path;
  std::string_view key;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LookupCase. Failures then name the path instead of dumping bytes.
void PrintTo(const LookupCase& c, std::ostream* os) { *os << "\"" << c.path << "\""; }

class AssetLookup : public testing::TestWithParam<LookupCase> {};

TEST_P(AssetLookup, resolves_with_fallbacks) {
  AssetResponse r = serve(GetParam().path);
  EXPECT_EQ(r.key, GetParam().key);
}

// "/caret" shows the extension being added and "/overlay.html/" the trailing slash being dropped.
// A path that matches no file, even one with an extension such as "/assets/x.js", ends at the
// application document instead of an error.
INSTANTIATE_TEST_SUITE_P(
    Paths, AssetLookup,
    testing::Values(LookupCase{"/", "/app.html"}, LookupCase{"", "/app.html"},
                    LookupCase{"/app.html", "/app.html"}, LookupCase{"/main.html", "/main.html"},
                    LookupCase{"/index.html", "/app.html"}, LookupCase{"/caret", "/caret.html"},
                    LookupCase{"/overlay.html/", "/overlay.html"}, LookupCase{"/%61pp.html", "/app.html"},
                    LookupCase{"/notes", "/app.html"}, LookupCase{"/workspace/42/notes/", "/app.html"},
                    LookupCase{"/assets/x.js", "/app.html"}));

TEST(AssetServer, a_route_of_the_application_gets_the_application_window_document_with_its_policy) {
  AssetResponse r = serve("/notes");
  EXPECT_EQ(r.content_type, "text/html");
  ASSERT_TRUE(r.content_security_policy);
  EXPECT_TRUE(r.content_security_policy->starts_with("default-src 'self' asset: zarn-app: blob: data:;"));
  EXPECT_TRUE(r.content_security_policy->ends_with(";"));
  EXPECT_NE(r.body.find("<div id=\"app-root\">"), std::string::npos);
}

TEST(AssetServer, every_embedded_file_is_found_by_its_exact_key_and_decompresses) {
  const AssetTable& t = embedded_assets();
  ASSERT_FALSE(t.entries.empty());
  for (const auto& e : t.entries) {
    // Compares addresses: find has to return the table's own entry, not merely one with an equal
    // key.
    EXPECT_EQ(t.find(e.key), &e) << e.key;
    auto body = decompress_asset(e);
    ASSERT_TRUE(body) << e.key;
    EXPECT_EQ(body->size(), e.raw_size);
  }
  // One key is a letter short, the other lacks its slash. A hash may send an unknown key to an
  // occupied slot, so find must still compare the key itself.
  EXPECT_EQ(t.find("/app.htm"), nullptr);
  EXPECT_EQ(t.find("app.html"), nullptr);
}

TEST(AssetServer, scripts_and_styles_carry_their_types_and_no_policy) {
  for (const auto& e : embedded_assets().entries) {
    if (e.key.ends_with(".html")) continue;
    AssetResponse r = serve(e.key);
    EXPECT_FALSE(r.content_security_policy) << e.key;
    if (e.key.ends_with(".js")) EXPECT_EQ(r.content_type, "text/javascript");
    if (e.key.ends_with(".css")) EXPECT_EQ(r.content_type, "text/css");
  }
}

TEST(AssetServer, content_types_follow_the_extension) {
  // The last row has its dot in a folder name, which must not be taken for an extension.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/app.html", "text/html"},
      {"/assets/a-12345678.js", "text/javascript"},
      {"/assets/a.css", "text/css"},
      {"/flags/m/FR.svg", "image/svg+xml"},
      {"/icon@2x.png", "image/png"},
      {"/assets/f.woff", "font/woff"},
      {"/assets/f.woff2", "font/woff2"},
      {"/assets/KaTeX_Main.ttf", "font/ttf"},
      {"/noext", "application/octet-stream"},
      {"/dir.d/file", "application/octet-stream"},
  };
  for (auto [key, type] : cases) EXPECT_EQ(content_type_for(key), type) << key;
}

TEST(AssetServer, nonces_are_fresh_per_response_and_match_the_header) {
  std::set<std::string> seen;
  // "/app.html" appears twice on purpose: a nonce kept per document would pass with four different
  // pages but fails here.
  for (std::string_view doc : {"/app.html", "/app.html", "/main.html", "/overlay.html", "/caret.html"}) {
    AssetResponse r = serve(doc);
    EXPECT_EQ(r.body.find(kStyleNoncePlaceholder), std::string::npos);
    EXPECT_EQ(r.body.find(kScriptNoncePlaceholder), std::string::npos);
    auto styles = nonces_in(r.body, "<style nonce=\"");
    ASSERT_EQ(styles.size(), 1u) << doc;
    EXPECT_NE(directive(*r.content_security_policy, "style-src").find("'nonce-" + styles[0] + "'"),
              std::string::npos);
    EXPECT_TRUE(seen.insert(styles[0]).second) << "nonce repeated: " << styles[0];
  }
}

TEST(AssetServer, each_placeholder_gets_its_own_nonce_and_a_failing_random_source_fails_the_page) {
  const std::string s = std::string(kScriptNoncePlaceholder), st = std::string(kStyleNoncePlaceholder);
  FixtureTable fixture({{"/app.html", "<script nonce=\"" + s + "\"></script><style nonce=\"" + st +
                                          "\"></style><style nonce=\"" + st + "\"></style>"}});
  // Counting from 7 makes each draw visible: the script takes 7 and the two style tags 8 and 9, so
  // the same placeholder occurring twice still costs two numbers.
  std::uint64_t next = 7;
  NonceGenerator counting = [&]() -> std::optional<std::uint64_t> { return next++; };
  // Small enough to compare the whole header. The nonces are expected after the existing sources
  // of their directive, with 'unsafe-inline' left in place.
  ContentSecurityPolicy p{{{"script-src", {"'self'"}}, {"style-src", {"'self'", "'unsafe-inline'"}}}};

  auto r = serve_asset(fixture.table(), p, "/", counting);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "<script nonce=\"7\"></script><style nonce=\"8\"></style><style nonce=\"9\"></style>");
  EXPECT_EQ(*r->content_security_policy,
            "script-src 'self' 'nonce-7'; style-src 'self' 'unsafe-inline' 'nonce-8' 'nonce-9';");

  // Without a number there is no page at all, rather than one served with its placeholder still in
  // the nonce.
  NonceGenerator broken = []() -> std::optional<std::uint64_t> { return std::nullopt; };
  auto failed = serve_asset(fixture.table(), p, "/", broken);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no random source for the page's nonces");
}

TEST(AssetServer, a_corrupt_entry_fails_instead_of_serving_garbage) {
  FixtureTable fixture({{"/app.html", "<p>fine</p>"}});
  fixture.truncate("/app.html");
  auto r = serve_asset(fixture.table(), policy(), "/");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "embedded asset /app.html is corrupt");
}

TEST(AssetServer, only_the_application_window_document_admits_its_inline_theme_script) {
  const AssetTable& t = embedded_assets();
  // The digest of the one inline script is kept per document, apart from the chunk digests in
  // script_digests; this page's script-src needs both.
  auto own = t.digests_of("/app.html");
  ASSERT_EQ(own.size(), 1u);
  AssetResponse app = serve("/app.html");
  std::string script_src = directive(*app.content_security_policy, "script-src");
  EXPECT_NE(script_src.find(own[0]), std::string::npos);
  for (auto d : t.script_digests) EXPECT_NE(script_src.find(d), std::string::npos);

  for (std::string_view doc : {"/main.html", "/overlay.html", "/caret.html"}) {
    EXPECT_TRUE(t.digests_of(doc).empty()) << doc;
    AssetResponse r = serve(doc);
    // Searches the whole policy, not just script-src, so the digest may not turn up under another
    // directive either.
    EXPECT_EQ(r.content_security_policy->find(own[0]), std::string::npos) << doc;
    // Still every chunk digest.
    for (auto d : t.script_digests) EXPECT_NE(r.content_security_policy->find(d), std::string::npos) << doc;
  }
}

TEST(AssetServer, script_digests_are_sorted_sha256_sources_one_per_chunk) {
  const AssetTable& t = embedded_assets();
  std::size_t chunks = 0;
  // Each comparison adds 0 or 1, which counts the script files.
  for (const auto& e : t.entries) chunks += e.key.ends_with(".js");
  ASSERT_EQ(t.script_digests.size(), chunks);
  EXPECT_TRUE(std::is_sorted(t.script_digests.begin(), t.script_digests.end()));
  // A SHA-256 digest has 32 bytes, which base64 writes as 43 characters and one "=".
  std::regex form("'sha256-[A-Za-z0-9+/]{43}='");
  for (auto d : t.script_digests) EXPECT_TRUE(std::regex_match(std::string(d), form)) << d;
}

TEST(AssetServer, malformed_escapes_are_refused_not_guessed) {
  // No digit, one digit, and two escapes with a letter that is not hexadecimal. None may slip
  // through to the fallback document.
  for (std::string_view bad : {"/%", "/%4", "/%zz.html", "/a%g1"}) {
    auto r = serve_asset(embedded_assets(), policy(), bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "malformed percent escape in asset path");
  }
}

TEST(AssetServer, a_table_without_the_application_window_document_fails_a_missing_file) {
  // With no entries the fallback document is missing as well, and the error names the path asked
  // for, not the fallback.
  AssetTable empty{};
  auto r = serve_asset(empty, policy(), "/nothing.js");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "asset not found: /nothing.js");
}

TEST(AssetHash, the_layout_places_every_key_in_its_own_slot) {
  // Enough keys to force displacements, shaped like the real build output.
  std::vector<std::string> names;
  for (int i = 0; i < 400; ++i) names.push_back("/assets/chunk-" + std::to_string(i * 7919) + ".js");
  std::vector<std::string_view> keys(names.begin(), names.end());
  auto layout = asset_hash::build(keys);
  ASSERT_TRUE(layout);
  std::set<std::size_t> used;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    std::size_t s = asset_hash::slot_of(keys[i], layout->displacements.data(), layout->displacements.size(),
                                        layout->slots.size());
    // A slot stores the key's position plus one: key 0 is stored as 1 and key 399 as 400.
    EXPECT_EQ(layout->slots[s], i + 1);
    used.insert(s);
  }
  // The set drops duplicates, so equal sizes prove that no two keys share a slot.
  EXPECT_EQ(used.size(), keys.size());
}

}  // namespace
}  // namespace zarn::shell
