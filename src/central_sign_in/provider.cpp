/*
 * Builds the URLs and form bodies of the sign-in; form_urlencode serves both the token request's
 * body and the query of the result page.
 */
#include "central_sign_in/provider.hpp"

#include <fmt/format.h>

namespace zarn::central_sign_in {
namespace {

bool kept_as_is(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
         c == '.' || c == '_';
}

void append_encoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    // Without the cast a byte above 0x7F could be negative where char is signed, and c >> 4 would
    // index outside kHex. The UTF-8 bytes C3 A9 come out as "%C3%A9".
    const auto c = static_cast<unsigned char>(ch);
    if (kept_as_is(c)) {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
}

}  // namespace

std::string Provider::redirect_uri() const {
  return fmt::format("http://127.0.0.1:{}{}", callback_port, kCallbackPath);
}

std::string Provider::start_uri() const {
  return fmt::format("http://127.0.0.1:{}{}", callback_port, kStartPath);
}

std::string form_urlencode(const FormFields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // Testing out is enough to place the separator, since even a field with an empty name and
    // value adds "=".
    if (!out.empty()) out.push_back('&');
    append_encoded(out, name);
    out.push_back('=');
    append_encoded(out, value);
  }
  return out;
}

std::string central_result_url(const Provider& provider, std::optional<std::string_view> reason) {
  FormFields query{{"app", "zarn"}};
  // A reason that is present but empty still selects the failure page and is sent as "reason=".
  if (reason) query.emplace_back("reason", std::string(*reason));
  // The issuer has no path of its own, so the page's path follows it directly.
  return fmt::format("{}{}?{}", provider.issuer, reason ? "/sign-in-failed" : "/signed-in",
                     form_urlencode(query));
}

}  // namespace zarn::central_sign_in
