#include "base/text/quoted.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/text/utf8.hpp"

namespace zarn::text {
namespace {

// The characters with a short escape; other control characters are written \u{hex}.
constexpr std::pair<char, std::string_view> kShortEscapes[] = {
    {'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"}, {'\r', "\\r"}, {'\t', "\\t"}, {'\0', "\\0"},
};

}  // namespace

std::string debug_quoted(std::string_view raw) {
  std::string out = "\"";
  for (char c : to_valid_utf8(raw)) {
    const auto u = static_cast<unsigned char>(c);
    const auto* escape = std::find_if(std::begin(kShortEscapes), std::end(kShortEscapes),
                                      [c](const auto& e) { return e.first == c; });
    if (escape != std::end(kShortEscapes))
      out += escape->second;
    else if (u < 0x20 || u == 0x7F)
      out += fmt::format("\\u{{{:x}}}", u);
    else
      out += c;
  }
  out += '"';
  return out;
}

}  // namespace zarn::text
