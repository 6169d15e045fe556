/*
 * Parses, resolves, reads and edits URLs on top of libcurl's URL API, and percent-encodes and
 * decodes their components. A `Url` owns one curl handle, and its getters read that handle afresh
 * through `part`, so an edit shows in the next call. Text from outside enters through `parse`, or
 * through `resolve` against an existing URL; both report curl's refusal as an error text. Query
 * edits are encoded here and go through `replace_query`, while reading a query splits and decodes
 * it with `decode_query`.
 */
#include "base/net/url.hpp"

#include <curl/curl.h>

#include <charconv>
#include <mutex>

namespace zarn::net {
namespace {

// `call_once` makes threads that race to the first `parse` wait until curl's global set-up has
// finished, and keeps it from running twice.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::unexpected<std::string> refuse(CURLUcode code) {
  return std::unexpected(std::string("Invalid URL: ") + curl_url_strerror(code));
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// The value of one hex digit in either case, or -1 for any other character, which
// `decode_component` turns into an error.
int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}

// Accepts schemes this libcurl cannot transfer, so a successful parse does not mean the URL can be
// fetched.
constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME;

}  // namespace

void Url::Deleter::operator()(CURLU* u) const { curl_url_cleanup(u); }

Result<Url> Url::parse(std::string_view text) {
  global_init();
  // curl reads a C string: an embedded NUL would cut the URL short unseen.
  if (text.find('\0') != std::string_view::npos) return refuse(CURLUE_MALFORMED_INPUT);
  std::unique_ptr<CURLU, Deleter> h(curl_url());
  if (!h) return refuse(CURLUE_OUT_OF_MEMORY);
  // A string_view need not end in NUL, and curl needs a C string.
  const std::string owned(text);
  if (const CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, owned.c_str(), kParseFlags); rc != CURLUE_OK)
    return refuse(rc);
  return Url(std::move(h));
}

Result<Url> Url::resolve(std::string_view reference) const {
  if (reference.find('\0') != std::string_view::npos) return refuse(CURLUE_MALFORMED_INPUT);
  std::unique_ptr<CURLU, Deleter> h(curl_url_dup(handle_.get()));
  if (!h) return refuse(CURLUE_OUT_OF_MEMORY);
  const std::string owned(reference);
  if (const CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, owned.c_str(), kParseFlags); rc != CURLUE_OK)
    return refuse(rc);
  return Url(std::move(h));
}

Url::Url(const Url& other) : handle_(curl_url_dup(other.handle_.get())) {}

Url& Url::operator=(const Url& other) {
  if (this != &other) handle_.reset(curl_url_dup(other.handle_.get()));
  return *this;
}

Url::Url(Url&&) noexcept = default;
Url& Url::operator=(Url&&) noexcept = default;
Url::~Url() = default;

// Gives nullopt when curl reports an error, which includes a component the URL does not have. curl
// allocates the text, so it is copied and then released with `curl_free`.
std::optional<std::string> Url::part(int which, unsigned flags) const {
  char* out = nullptr;
  if (curl_url_get(handle_.get(), static_cast<CURLUPart>(which), &out, flags) != CURLUE_OK || out == nullptr)
    return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

std::string Url::scheme() const { return lower(part(CURLUPART_SCHEME).value_or("")); }

std::string Url::host() const { return lower(part(CURLUPART_HOST).value_or("")); }

std::optional<std::uint16_t> Url::port() const {
  const auto text = part(CURLUPART_PORT);
  if (!text) return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::optional<std::uint16_t> Url::effective_port() const {
  if (auto p = port()) return p;
  return default_port(scheme());
}

std::string Url::user() const { return part(CURLUPART_USER, CURLU_URLDECODE).value_or(""); }

std::string Url::password() const { return part(CURLUPART_PASSWORD, CURLU_URLDECODE).value_or(""); }

std::string Url::path() const { return part(CURLUPART_PATH).value_or("/"); }

// An escaped slash becomes a plain one ("a%2Fb" gives "a/b"), so split into segments before
// decoding where that difference matters.
Result<std::string> Url::decoded_path() const { return decode_component(path()); }

std::optional<std::string> Url::query() const { return part(CURLUPART_QUERY); }

std::optional<std::string> Url::fragment() const { return part(CURLUPART_FRAGMENT); }

QueryItems Url::query_items() const {
  const auto q = query();
  return q ? decode_query(*q) : QueryItems{};
}

// Compares decoded keys and returns the first match: for "a=1&a=2", key "a" gives "1". Moving the
// value out is fine because the list is a temporary.
std::optional<std::string> Url::query_value(std::string_view key) const {
  for (auto& [k, v] : query_items())
    if (k == key) return std::move(v);
  return std::nullopt;
}

std::string Url::origin() const {
  const std::string h = host();
  if (h.empty()) return "";
  std::string out = scheme() + "://" + h;
  const auto p = port();
  if (p && p != default_port(scheme())) out += ":" + std::to_string(*p);
  return out;
}

std::string Url::to_string() const { return part(CURLUPART_URL).value_or(""); }

Result<void> Url::set_path(std::string_view encoded_path) {
  const std::string owned(encoded_path);
  if (const CURLUcode rc = curl_url_set(handle_.get(), CURLUPART_PATH, owned.c_str(), 0); rc != CURLUE_OK)
    return refuse(rc);
  return {};
}

Result<void> Url::set_query(const QueryItems& items) {
  if (items.empty()) {
    clear_query();
    return {};
  }
  return replace_query(encode_query(items));
}

// The existing query is kept byte for byte and only the new pair is encoded: "a=1" plus ("b", "x
// y") gives "a=1&b=x%20y".
Result<void> Url::append_query(std::string_view key, std::string_view value) {
  std::string q = query().value_or("");
  if (!q.empty()) q.push_back('&');
  q += encode_component(key) + "=" + encode_component(value);
  return replace_query(q);
}

// The URL is rebuilt around the query and read again: curl's own query setter rewrites the
// escapes in lower case, which would change a signed value.
Result<void> Url::replace_query(const std::string& encoded) {
  // All work happens on a copy that replaces `handle_` only at the end, so a failure leaves the
  // URL unchanged.
  std::unique_ptr<CURLU, Deleter> copy(curl_url_dup(handle_.get()));
  if (!copy) return refuse(CURLUE_OUT_OF_MEMORY);
  curl_url_set(copy.get(), CURLUPART_QUERY, nullptr, 0);
  curl_url_set(copy.get(), CURLUPART_FRAGMENT, nullptr, 0);
  char* base = nullptr;
  if (const CURLUcode rc = curl_url_get(copy.get(), CURLUPART_URL, &base, 0); rc != CURLUE_OK)
    return refuse(rc);
  std::string text = std::string(base) + "?" + encoded;
  curl_free(base);
  if (const auto f = fragment()) text += "#" + *f;
  if (const CURLUcode rc = curl_url_set(copy.get(), CURLUPART_URL, text.c_str(), kParseFlags);
      rc != CURLUE_OK)
    return refuse(rc);
  handle_ = std::move(copy);
  return {};
}

void Url::clear_query() { curl_url_set(handle_.get(), CURLUPART_QUERY, nullptr, 0); }

void Url::clear_fragment() { curl_url_set(handle_.get(), CURLUPART_FRAGMENT, nullptr, 0); }

bool same_origin(const Url& a, const Url& b) {
  return a.scheme() == b.scheme() && a.host() == b.host() && a.effective_port() == b.effective_port();
}

std::string encode_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Without the cast, a byte above 0x7F could be negative where char is signed, and `c >> 4`
    // would index outside `kHex`. The UTF-8 bytes C3 A9 become "%C3%A9".
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

Result<std::string> decode_component(std::string_view text, Plus plus) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plus == Plus::Space) {
      out.push_back(' ');
    } else if (c == '%') {
      // Both digits must lie inside the text: in "a%2" the escape starts at 1, and 1 + 2 is not
      // below 3, so it is refused.
      const int hi = i + 2 < text.size() ? hex(text[i + 1]) : -1;
      const int lo = i + 2 < text.size() ? hex(text[i + 2]) : -1;
      if (hi < 0 || lo < 0) return std::unexpected(std::string("Invalid URL: Malformed percent escape"));
      // The decoded byte is not examined again, so "%2B" stays a plus even under `Plus::Space`,
      // and "%2541" gives "%41".
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string encode_query(const QueryItems& items) {
  std::string out;
  for (const auto& [k, v] : items) {
    // Every pair writes at least "=", so `out` is non-empty from the second pair on, even after an
    // empty key and value.
    if (!out.empty()) out.push_back('&');
    out += encode_component(k);
    out.push_back('=');
    out += encode_component(v);
  }
  return out;
}

// Keeps order and duplicates, skips empty pairs and splits at the first "=": "a=1&&b&c=x=y" gives
// (a, 1), (b, empty), (c, x=y). It cannot fail: a key or value with a malformed escape is kept as
// its raw text.
QueryItems decode_query(std::string_view query) {
  QueryItems out;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    const std::string_view k = pair.substr(0, eq);
    const std::string_view v = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    out.emplace_back(decode_component(k, Plus::Space).value_or(std::string(k)),
                     decode_component(v, Plus::Space).value_or(std::string(v)));
  }
  return out;
}

}  // namespace zarn::net
