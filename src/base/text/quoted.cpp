/*
 * Escapes text for output on one line. Both public functions run one loop over the repaired text;
 * they differ in how it treats quotes and backslashes and in the quotes put around the result.
 */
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

enum class Quotes { Escaped, AsTheyAre };

void append_escaped(std::string& out, std::string_view raw, Quotes quotes) {
  for (char c : to_valid_utf8(raw)) {
    // Unsigned, because a byte from 0x80 up would be negative in a signed char and pass for a
    // control character below.
    const auto u = static_cast<unsigned char>(c);
    const auto* escape = std::find_if(std::begin(kShortEscapes), std::end(kShortEscapes),
                                      [c](const auto& e) { return e.first == c; });
    if (escape != std::end(kShortEscapes) && (quotes == Quotes::Escaped || (c != '"' && c != '\\')))
      out += escape->second;
    else if (u < 0x20 || u == 0x7F)
      out += fmt::format("\\u{{{:x}}}", u);
    else
      out += c;
  }
}

}  // namespace

std::string debug_quoted(std::string_view raw) {
  std::string out = "\"";
  append_escaped(out, raw, Quotes::Escaped);
  out += '"';
  return out;
}

std::string escape_control_characters(std::string_view raw) {
  std::string out;
  append_escaped(out, raw, Quotes::AsTheyAre);
  return out;
}

}  // namespace zarn::text
