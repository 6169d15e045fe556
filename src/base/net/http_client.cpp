/*
 * Performs blocking HTTP requests through libcurl and returns either a Response or an Error with a
 * kind and message. CurlTransport::perform takes a handle from the pool, perform_with sets it up
 * and runs it, and the handle goes back whatever the outcome. While libcurl runs, its callbacks
 * share one Transfer, which collects the answer, enforces the body limit and records why a
 * callback stopped the work. After a failure those records are consulted before libcurl's own
 * code, which is too general to tell the causes apart. With OpenSSL, TLS contexts use certificate
 * stores cached for the whole process.
 */
#include "base/net/http_client.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "base/logging/log.hpp"
#include "base/net/transport.hpp"
#include "base/net/url.hpp"

namespace zarn::net {
namespace {

// Runs libcurl's global set-up once, before the first handle is made; threads arriving together
// wait for it to finish.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// These deleters let unique_ptr free libcurl's objects on every early return.
struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;
using Mime = std::unique_ptr<curl_mime, MimeDeleter>;

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Folds only ASCII letters and ignores the locale, which suits header names:
           // "content-type" matches "Content-Type".
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // Line ends are stripped only at the back, where libcurl leaves them on header lines. A bare
  // "\r\n" therefore becomes empty, which on_header takes as the end of the head.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// CR or LF in a header would let a value smuggle in headers of its own.
bool header_is_clean(const Header& h) {
  // NUL is refused as well because add_header passes the line on as a C string, which would end
  // there.
  auto bad = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
  // An empty value is allowed, an empty name is not. A colon or blank inside the name would change
  // where the name ends.
  return !h.name.empty() && std::ranges::none_of(h.name, bad) &&
         std::ranges::none_of(h.name, [](char c) { return c == ':' || c == ' '; }) &&
         std::ranges::none_of(h.value, bad);
}

// Trust stores shared by every request. libcurl would parse the system bundle again for each
// new connection, which costs OpenSSL 3 tens of milliseconds; each store is built once instead
// and handed to every TLS context. Verification stays on either way. There is one store per
// set of extra certificates (only test builds have any).
// Freed at exit; a context still using a store holds a reference of its own.
struct StoreFree {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
// Held while a store is built, so requests that start together wait for one build instead of each
// making their own.
std::mutex g_store_mutex;
// Keyed by the extra certificate file; an empty path selects the store with the system
// certificates alone.
std::map<std::filesystem::path, std::unique_ptr<X509_STORE, StoreFree>> g_stores;

// The cached stores are OpenSSL objects, so they can be handed over only when libcurl's TLS layer
// is OpenSSL too.
bool curl_uses_openssl() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  return info && info->ssl_version && std::string_view(info->ssl_version).starts_with("OpenSSL");
}

X509_STORE* build_store(const std::filesystem::path& extra_ca) {
  X509_STORE* store = X509_STORE_new();
  if (!store) return nullptr;
  char* cainfo = nullptr;
  char* capath = nullptr;
  // A short-lived handle is asked for libcurl's default certificate file and directory. Both
  // strings are used before the handle is cleaned up.
  if (CURL* probe = curl_easy_init()) {
    curl_easy_getinfo(probe, CURLINFO_CAINFO, &cainfo);
    curl_easy_getinfo(probe, CURLINFO_CAPATH, &capath);
    if (cainfo) X509_STORE_load_file(store, cainfo);
    if (capath) X509_STORE_load_path(store, capath);
    curl_easy_cleanup(probe);
  }
  if (!extra_ca.empty()) X509_STORE_load_file(store, extra_ca.c_str());
  return store;
}

// A new reference to the store for `extra_ca`, or null when it could not be built.
X509_STORE* acquire_store(const std::filesystem::path& extra_ca) {
  std::lock_guard lock(g_store_mutex);
  auto [it, inserted] = g_stores.try_emplace(extra_ca);
  // try_emplace inserts an empty pointer for a new path, and only then is a store built; later
  // calls find the existing entry.
  if (inserted) it->second.reset(build_store(extra_ca));
  // The map keeps its own reference. Without this extra one, freeing the first TLS context would
  // free the store under the map and under other connections.
  if (it->second) X509_STORE_up_ref(it->second.get());
  return it->second.get();
}

// libcurl calls this while setting up a TLS connection, before the handshake. The user pointer is
// the path given as CURLOPT_SSL_CTX_DATA, so that path must outlive the transfer.
CURLcode on_ssl_context(CURL*, void* context, void* user) {
  X509_STORE* store = acquire_store(*static_cast<const std::filesystem::path*>(user));
  // Fails the connection; classify turns this code into ErrorKind::Tls.
  if (!store) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(context), store);  // takes our reference
  return CURLE_OK;
}

constexpr std::string_view kCurlTarget = "curl";
// A transfer that failed in its TLS layer: OpenSSL's reason, as libcurl reports it.
constexpr std::string_view kTlsTarget = "openssl";

// Where a failed request was going, without its path or query (either may hold a token).
std::string destination(const Request& request) {
  // The result is used in log messages and also as the pool's key, so requests to the same origin
  // must give the same text.
  auto url = Url::parse(request.url);
  if (!url) return "an invalid URL";
  const auto origin = url->origin();
  return origin.empty() ? url->scheme() + " URL" : origin;
}

// The state of one request. It lives in perform_with's frame and libcurl's callbacks get its
// address, so it must stay in place until curl_easy_perform returns.
struct Transfer {
  const Request* request = nullptr;
  Response response;
  // Makes on_head run at most once per request.
  bool head_delivered = false;
  // Set when on_head or on_body refuses the answer or a stop is requested, so the outcome is
  // reported as Aborted and not as a transport failure.
  bool aborted_by_caller = false;
  // The body reader's error. perform_with also uses it to carry a multipart failure out of its
  // visitor.
  std::optional<std::string> read_error;
  CURL* handle = nullptr;
  // Body bytes taken so far, and whether the answer passed the request's body limit.
  std::uint64_t received = 0;
  bool head_checked = false;
  bool too_large = false;

  // At the end of the final answer's head: a declared length over the limit is refused before
  // any of the body is read.
  bool head_within_limit() {
    const auto& limit = request->body_limit;
    // An answer to HEAD may declare a length but carries no body, so the limit does not apply.
    if (head_checked || !limit || request->method == Method::Head) return true;
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return true;  // an interim answer: the final one follows
    // Set only for a final status, so a 103 leaves the check open for the answer that follows, and
    // a later blank line, such as after trailers, does not repeat it.
    head_checked = true;
    const auto length = find_header(response.headers, "Content-Length");
    if (!length) return true;
    std::uint64_t declared = 0;
    // With a limit of 1000, a declared 1000 passes and 1001 is refused.
    const auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), declared);
    // A length that does not parse is libcurl's to refuse; one past 64 bits is over any limit.
    if (ec == std::errc::result_out_of_range || (ec == std::errc{} && declared > *limit)) too_large = true;
    return !too_large;
  }

  // Counts a piece of the body against the limit.
  bool take(std::size_t n) {
    const auto& limit = request->body_limit;
    // Compares with the room left instead of adding, so the sum cannot overflow. With a limit of
    // 100 and 90 received, 10 more bytes pass and 11 are refused.
    if (limit && n > *limit - std::min(received, *limit)) {
      too_large = true;
      return false;
    }
    received += n;
    return true;
  }

  bool deliver_head() {
    if (head_delivered) return true;
    // Set before on_head is called, so a refused head is not offered a second time.
    head_delivered = true;
    // The status is filled in here even when there is no on_head, so each successful request must
    // pass through this method.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
    if (request->on_head && !request->on_head(response)) {
      aborted_by_caller = true;
      return false;
    }
    return true;
  }
};

// libcurl passes one complete header line per call, without a terminating NUL. Returning anything
// but its length stops the transfer with CURLE_WRITE_ERROR.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new status line: interim (1xx) responses and their headers are forgotten.
    t->response.headers.clear();
    return line.size();
  }
  // The blank line ends the head, so all headers, Content-Length among them, have been collected
  // by now.
  if (trim(line).empty()) return t->head_within_limit() ? line.size() : 0;
  auto colon = line.find(':');
  // Only the first colon separates, so a value such as 10:30 keeps its own. Lines without a name
  // are skipped.
  if (colon != std::string_view::npos && colon > 0) {
    t->response.headers.push_back(
        {std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  }
  return line.size();
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Counted before the bytes are handed on, so neither on_body nor the collected body receives a
  // piece that crosses the limit.
  if (!t->take(n)) return 0;
  // A streamed body goes to on_body alone, and Response::body stays empty. The head is delivered
  // first in both cases, and returning 0 for a non-empty piece stops the transfer.
  if (t->request->on_body) {
    if (!t->deliver_head()) return 0;
    if (!t->request->on_body(std::string_view(data, n))) {
      t->aborted_by_caller = true;
      return 0;
    }
    return n;
  }
  if (!t->deliver_head()) return 0;
  t->response.body.append(data, n);
  return n;
}

size_t on_read(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // This callback is installed only for a StreamBody, so the get cannot fail.
  const auto& body = std::get<StreamBody>(t->request->body);
  auto got = body.read(std::span<char>(buffer, size * count));
  if (!got) {
    t->read_error = got.error();
    return CURL_READFUNC_ABORT;
  }
  // A result of 0 tells libcurl that the body has ended. The minimum keeps the count within the
  // buffer libcurl offered.
  return std::min(*got, size * count);
}

// libcurl also calls this while no data moves, so a stop request takes effect during a wait for
// the server. A non-zero result ends the transfer with CURLE_ABORTED_BY_CALLBACK.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request->stop.stop_requested()) {
    t->aborted_by_caller = true;
    return 1;
  }
  return 0;
}

// Sorts libcurl's codes into the kinds callers see; codes not listed count as Protocol.
// perform_with handles aborts by the caller before it asks here.
ErrorKind classify(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::Timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2_STREAM:
      return ErrorKind::Connection;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_USE_SSL_FAILED:
      return ErrorKind::Tls;
    case CURLE_URL_MALFORMAT:
      return ErrorKind::InvalidRequest;
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_WRITE_ERROR:
      return ErrorKind::Aborted;
    case CURLE_READ_ERROR:
      return ErrorKind::Body;
    default:
      return ErrorKind::Protocol;
  }
}

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  // Only whole multiples are shortened: 10485760 gives "10 MiB", while 1572864 stays "1572864
  // bytes".
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

Error invalid(std::string message) { return {ErrorKind::InvalidRequest, std::move(message)}; }

std::string form_encode(CURL* h, const FormBody& form) {
  std::string out;
  for (const auto& [name, value] : form.fields) {
    if (!out.empty()) out += '&';
    // Percent-encodes everything but unreserved characters, so a blank becomes %20, not a plus
    // sign. The fields a = "x y" and b = "1&2" give a=x%20y&b=1%262.
    char* n = curl_easy_escape(h, name.data(), int(name.size()));
    char* v = curl_easy_escape(h, value.data(), int(value.size()));
    out += n ? n : "";
    out += '=';
    out += v ? v : "";
    // The escaped strings are libcurl's allocations and must go back through curl_free, which
    // accepts null.
    curl_free(n);
    curl_free(v);
  }
  return out;
}

std::expected<Mime, Error> build_mime(CURL* h, const MultipartBody& body) {
  Mime mime(curl_mime_init(h));
  if (!mime) return std::unexpected(invalid("could not build the multipart body"));
  for (const auto& p : body.parts) {
    // The part belongs to the mime object and is freed with it, also on the early returns below.
    curl_mimepart* part = curl_mime_addpart(mime.get());
    if (!part) return std::unexpected(invalid("could not build the multipart body"));
    curl_mime_name(part, p.name.c_str());
    // A file path takes precedence: when it is set, the part's data is not used.
    if (!p.file.empty()) {
      // Checked here so an unreadable file fails before anything is sent.
      if (!std::ifstream(p.file, std::ios::binary).is_open())
        return std::unexpected(
            invalid("cannot read the file of multipart part \"" + p.name + "\": " + p.file.string()));
      if (curl_mime_filedata(part, p.file.c_str()) != CURLE_OK)
        return std::unexpected(
            invalid("cannot read the file of multipart part \"" + p.name + "\": " + p.file.string()));
    } else {
      // libcurl copies these bytes, with the size given explicitly so that NUL bytes are kept.
      curl_mime_data(part, p.data.data(), p.data.size());
    }
    // Must follow curl_mime_filedata, which sets the file's own base name as the name sent; this
    // call replaces it.
    if (!p.filename.empty()) curl_mime_filename(part, p.filename.c_str());
    if (!p.content_type.empty()) curl_mime_type(part, p.content_type.c_str());
  }
  return mime;
}

}  // namespace

std::string_view method_name(Method method) {
  switch (method) {
    case Method::Get:
      return "GET";
    case Method::Head:
      return "HEAD";
    case Method::Post:
      return "POST";
    case Method::Put:
      return "PUT";
    case Method::Patch:
      return "PATCH";
    case Method::Delete:
      return "DELETE";
  }
  return "GET";
}

std::string_view error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Timeout:
      return "timeout";
    case ErrorKind::Connection:
      return "connection";
    case ErrorKind::Tls:
      return "tls";
    case ErrorKind::InvalidRequest:
      return "invalid request";
    case ErrorKind::Body:
      return "body";
    case ErrorKind::Aborted:
      return "aborted";
    case ErrorKind::Protocol:
      return "protocol";
    case ErrorKind::TooLarge:
      return "too large";
  }
  return "protocol";
}

std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
  // The first match wins when a header is repeated. The view points into `headers` and is valid
  // only while that list is unchanged.
  for (const auto& h : headers)
    if (iequals(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

MultipartPart MultipartPart::text(std::string name, std::string value) {
  // With no file name or content type set, build_mime sends this as an ordinary form field.
  MultipartPart p;
  p.name = std::move(name);
  p.data = std::move(value);
  return p;
}

MultipartPart MultipartPart::bytes(std::string name, std::string data, std::string filename,
                                   std::string content_type) {
  // The file path stays empty, which makes build_mime send `data` from memory.
  MultipartPart p;
  p.name = std::move(name);
  p.data = std::move(data);
  p.filename = std::move(filename);
  p.content_type = std::move(content_type);
  return p;
}

MultipartPart MultipartPart::from_file(std::string name, std::filesystem::path file, std::string filename,
                                       std::string content_type) {
  MultipartPart p;
  p.name = std::move(name);
  // Moved before the next line, which reads p.file: without an explicit name, "/tmp/a.wav" is sent
  // as "a.wav". The file itself is not opened until build_mime runs.
  p.file = std::move(file);
  p.filename = filename.empty() ? p.file.filename().string() : std::move(filename);
  p.content_type = std::move(content_type);
  return p;
}

namespace {

std::expected<Response, Error> perform_with(const Request& request, const std::filesystem::path& extra_ca,
                                            CURL* h) {
  // libcurl keeps pointers to several locals of this function, namely the error buffer, this
  // Transfer, the header list and the body data, so they must all live until curl_easy_perform has
  // returned.
  Transfer t;
  t.request = &request;
  t.handle = h;
  char error_buffer[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  // Keeps libcurl from using signals for its timeouts, which would not work in a program with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Checked here so that a refused scheme is not confused with a server that spoke no HTTP.
  if (!request.url.starts_with("https://") && !request.url.starts_with("http://"))
    return std::unexpected(invalid("only http and https URLs are supported"));
  if (curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()) != CURLE_OK)
    return std::unexpected(invalid("the URL is not valid"));
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 requires the certificate to match the host name in the URL.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(
      h, CURLOPT_HTTP_VERSION,
      request.version == HttpVersion::Http2 ? long(CURL_HTTP_VERSION_2TLS) : long(CURL_HTTP_VERSION_1_1));
  // The casts matter: curl_easy_setopt is variadic and reads exactly a long for this kind of
  // option.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(request.timeout.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(request.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  // Collected answers (JSON, transcripts) may come compressed; libcurl inflates them before the
  // body limit counts them. Streamed bodies are taken as sent, so their length is the file's.
  if (!request.on_body && !find_header(request.headers, "Accept-Encoding"))
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  // libcurl calls no progress function by default; it is switched on only when the token could
  // ever be stopped.
  if (request.stop.stop_possible()) {
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  }

  // Determined once, since the TLS library behind libcurl does not change while the process runs.
  static const bool shared_store = curl_uses_openssl();
  if (shared_store) {
    // With both paths cleared libcurl does not load the certificates itself; on_ssl_context
    // supplies the shared store instead.
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &extra_ca);
  }
  // Headers: the caller's, a content type for the body unless given, and always an empty
  // Expect so libcurl never waits for a 100-continue that servers rarely send.
  Slist headers;
  auto add_header = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    // Appending returns the head of the list, or null with the old list untouched. After the first
    // append the head stays the same pointer, so it must be released before the reset, or the
    // reset would free the list it is about to keep.
    if (next) {
      (void)headers.release();
      headers.reset(next);
    }
    return next != nullptr;
  };
  for (const auto& hd : request.headers) {
    // One bad header fails the whole request before anything is sent.
    if (!header_is_clean(hd)) return std::unexpected(invalid("the header \"" + hd.name + "\" is not valid"));
    // "Name;" is libcurl's way of sending a header with an empty value.
    if (!add_header(hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value))
      return std::unexpected(invalid("could not build the request headers"));
  }
  const bool has_content_type = find_header(request.headers, "Content-Type").has_value();
  auto content_type = [&](std::string_view type) {
    // A Content-Type from the caller takes precedence over the one that belongs to the body.
    if (!has_content_type && !type.empty()) add_header("Content-Type: " + std::string(type));
  };

  const std::string method(method_name(request.method));
  // Declared outside the visitor because libcurl reads both during the transfer, long after the
  // visitor has returned.
  std::string encoded_form;
  Mime mime;

  std::visit(
      [&](const auto& body) {
        using B = std::decay_t<decltype(body)>;
        // Setting the post fields makes libcurl send a POST; the custom request then replaces the
        // verb, so PUT, PATCH and DELETE can carry a body as well. libcurl does not copy the data,
        // so the string must outlive the transfer.
        auto send_bytes = [&](const std::string& data) {
          curl_easy_setopt(h, CURLOPT_POSTFIELDS, data.data());
          // Given explicitly, as libcurl would otherwise measure the body up to its first NUL
          // byte.
          curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(data.size()));
          curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
        };
        if constexpr (std::is_same_v<B, std::monostate>) {
          if (request.method == Method::Get) {
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
          } else if (request.method == Method::Head) {
            // Tells libcurl not to wait for a body; changing only the verb to HEAD would leave it
            // expecting one.
            curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
          } else if (request.method == Method::Delete) {
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
          } else {
            // POST, PUT and PATCH without a body send one of length zero. The string is static
            // because libcurl still holds its pointer after the visitor returns.
            static const std::string empty;
            send_bytes(empty);
          }
        } else if constexpr (std::is_same_v<B, BytesBody>) {
          content_type(body.content_type);
          send_bytes(body.data);
        } else if constexpr (std::is_same_v<B, JsonBody>) {
          content_type("application/json");
          send_bytes(body.text);
        } else if constexpr (std::is_same_v<B, FormBody>) {
          content_type("application/x-www-form-urlencoded");
          encoded_form = form_encode(h, body);
          send_bytes(encoded_form);
        } else if constexpr (std::is_same_v<B, MultipartBody>) {
          // The mime builder sets its own multipart content type with the boundary.
          auto built = build_mime(h, body);
          if (!built) {
            // The visitor cannot return from perform_with, so the message is left here and checked
            // right after the visit.
            t.read_error = built.error().message;
            return;
          }
          // Moved to the outer variable so the parts live until the transfer ends.
          mime = std::move(*built);
          curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
          curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
        } else if constexpr (std::is_same_v<B, StreamBody>) {
          content_type(body.content_type);
          // Upload mode pulls the body through on_read and would send PUT; the custom request
          // below restores the method asked for.
          curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
          curl_easy_setopt(h, CURLOPT_READFUNCTION, on_read);
          curl_easy_setopt(h, CURLOPT_READDATA, &t);
          curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
          // A known length is announced as Content-Length.
          if (body.length) {
            curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t(*body.length));
          } else {
            // HTTP/1.1 needs it spelled out; libcurl leaves it off on HTTP/2.
            add_header("Transfer-Encoding: chunked");
          }
        }
      },
      request.body);
  // At this point the field can hold only a multipart failure, since on_read has not run yet.
  if (t.read_error) return std::unexpected(invalid(*t.read_error));
  // Checked before the transfer, because on_read calls the reader without testing it.
  if (std::holds_alternative<StreamBody>(request.body) && !std::get<StreamBody>(request.body).read)
    return std::unexpected(invalid("the streamed body has no reader"));

  add_header("Expect:");
  // The list is not copied, so it is attached only once complete, after the visitor has added its
  // own headers.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  // Blocks until the transfer ends and runs the callbacks on this thread, so the Transfer needs no
  // lock.
  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    // The recorded causes come first: a reader's error, then the size limit, then the caller's
    // refusal. Each is more exact than the code libcurl returns for a stopped callback.
    if (t.read_error) return std::unexpected(Error{ErrorKind::Body, *t.read_error});
    if (t.too_large) {
      std::string message = "the response is too large (over " + size_text(*request.body_limit) + ")";
      logging::warn(kCurlTarget, "{} {} failed ({}): {}", method_name(request.method), destination(request),
                    error_kind_name(ErrorKind::TooLarge), message);
      return std::unexpected(Error{ErrorKind::TooLarge, std::move(message)});
    }
    // The code is compared too, so a failure of another kind, such as a timeout, keeps its own
    // kind even if the flag is set.
    if (t.aborted_by_caller && (code == CURLE_ABORTED_BY_CALLBACK || code == CURLE_WRITE_ERROR))
      return std::unexpected(Error{ErrorKind::Aborted, request.stop.stop_requested()
                                                           ? "the request was cancelled"
                                                           : "the response was refused by its reader"});
    // libcurl's detailed text is preferred; the buffer may be left empty, and then the general
    // text for the code is used.
    std::string message = error_buffer[0] ? std::string(error_buffer) : curl_easy_strerror(code);
    ErrorKind kind = classify(code);
    // Aborts by the caller have already returned, so a code that still maps to Aborted is reported
    // as a protocol failure.
    if (kind == ErrorKind::Aborted) kind = ErrorKind::Protocol;
    // TLS failures go to their own target. Both targets are capped at warn, and these records are
    // logged at exactly that level.
    logging::warn(kind == ErrorKind::Tls ? kTlsTarget : kCurlTarget, "{} {} failed ({}): {}",
                  method_name(request.method), destination(request), error_kind_name(kind), message);
    return std::unexpected(Error{kind, std::move(message)});
  }
  // An answer without a body, such as a 204 or the reply to HEAD, may never reach on_write, so its
  // status and on_head are handled here. After a delivered head this does nothing.
  t.deliver_head();
  if (t.aborted_by_caller)
    return std::unexpected(Error{ErrorKind::Aborted, "the response was refused by its reader"});
  long version = 0;
  curl_easy_getinfo(h, CURLINFO_HTTP_VERSION, &version);
  // Whatever is not HTTP/2 is reported as HTTP/1.1.
  t.response.version = version == CURL_HTTP_VERSION_2_0 ? HttpVersion::Http2 : HttpVersion::Http1_1;
  return std::move(t.response);
}

}  // namespace

// Handles between requests. Each keeps its open connections (and TLS sessions) when it is reset,
// so the next request to the same origin skips the connect and the handshake. A handle serves one
// request at a time: concurrent requests take handles of their own.
class CurlTransport::HandlePool {
 public:
  HandlePool() = default;
  HandlePool(const HandlePool&) = delete;
  HandlePool& operator=(const HandlePool&) = delete;

  // One that last talked to `origin` if any is idle, else another idle one, else a new one.
  Easy take(const std::string& origin) {
    {
      std::lock_guard lock(mu_);
      // Searches from the back, so of several handles for this origin the most recently used one
      // is taken.
      auto it = std::find_if(idle_.rbegin(), idle_.rend(), [&](const Idle& i) { return i.origin == origin; });
      // With no match the newest idle handle is reused anyway; its connections stay open for its
      // earlier origin.
      if (it == idle_.rend() && !idle_.empty()) it = idle_.rbegin();
      if (it != idle_.rend()) {
        Easy easy = std::move(it->handle);
        // A reverse iterator's base is one place further on, so it is advanced by one first. In
        // [a, b, c] with `it` at b, base() is c and next(it).base() is b. The handle was moved out
        // above, so only the emptied entry is erased.
        idle_.erase(std::next(it).base());
        // Clears the previous request's options, including pointers into a frame that no longer
        // exists, but keeps open connections and TLS sessions.
        curl_easy_reset(easy.get());
        return easy;
      }
    }
    // Reached only when no handle is idle. The lock has been released, so making a new one does
    // not hold up other requests.
    global_init();
    return Easy(curl_easy_init());
  }

  void give_back(Easy easy, std::string origin) {
    std::lock_guard lock(mu_);
    // The front is the handle idle the longest. When a fifth comes back to four idle ones, that
    // one is destroyed and its connections close.
    if (idle_.size() >= kMaxIdle) idle_.erase(idle_.begin());
    idle_.push_back({std::move(origin), std::move(easy)});
  }

 private:
  // Bounds only the idle handles; the number in use at once is not limited here.
  static constexpr std::size_t kMaxIdle = 4;
  struct Idle {
    std::string origin;
    Easy handle;
  };
  std::mutex mu_;
  std::vector<Idle> idle_;  // the most recently used last
};

CurlTransport::CurlTransport() : pool_(std::make_shared<HandlePool>()) {}

#ifdef ZARN_TEST_SEAMS
CurlTransport::CurlTransport(std::filesystem::path extra_ca_file)
    : extra_ca_(std::move(extra_ca_file)), pool_(std::make_shared<HandlePool>()) {}
#endif

std::expected<Response, Error> CurlTransport::perform(const Request& request) {
  // Worked out once, so the handle is filed under the same origin it was looked up by.
  std::string origin = destination(request);
  Easy easy = pool_->take(origin);
  if (!easy) return std::unexpected(Error{ErrorKind::Protocol, "could not create an HTTP handle"});
  auto result = perform_with(request, extra_ca_, easy.get());
  // Returned after failures as well, since take resets a handle before it is used again. The
  // result holds its own copies, so another request may use the handle at once.
  pool_->give_back(std::move(easy), std::move(origin));
  return result;
}

}  // namespace zarn::net
