/*
 * Converts case through ICU, which works on UTF-16: text is turned into an icu::UnicodeString,
 * changed in place and written back as UTF-8. Folding skips that round trip for pure ASCII, and
 * comparison folds both sides and compares the resulting bytes.
 */
#include "base/text/case.hpp"

#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "base/text/utf8.hpp"

namespace zarn::text {
namespace {

// ICU's own conversion also replaces each ill-formed subpart by one U+FFFD.
icu::UnicodeString from_utf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string to_utf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool is_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

std::string fold_case(std::string_view text) {
  // Default folding changes nothing in ASCII but A-Z, so this branch gives the same result as ICU.
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  auto u = from_utf8(text);
  u.foldCase(U_FOLD_CASE_DEFAULT);
  return to_utf8(u);
}

bool equal_ignoring_case(std::string_view a, std::string_view b) { return fold_case(a) == fold_case(b); }

std::string to_lower(std::string_view text) {
  auto u = from_utf8(text);
  // The root locale is named so that the result does not depend on the process's default locale.
  u.toLower(icu::Locale::getRoot());
  return to_utf8(u);
}

}  // namespace zarn::text
