/*
 * Turns the text of a release feed into a Manifest, and separately rewrites a feed's time for
 * display. parse_manifest reads the top-level members, then the one platform entry asked for, and
 * stops at the first member it cannot use. It keeps the publication date as written, so a
 * malformed date passes parsing and becomes an error only in format_pub_date.
 */
#include "updater/manifest.hpp"

#include <fmt/format.h>

#include <charconv>

#include "base/json/parse.hpp"

namespace zarn::updater {

namespace {

// Absent and null both give an empty optional, while an empty string stays a present value.
Result<std::optional<std::string>> optional_text(const json::Value& doc, std::string_view key) {
  const json::Value* v = doc.find(key);
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return std::unexpected(fmt::format("the update feed's \"{}\" is not text", key));
  return std::optional<std::string>(v->as_string());
}

// Missing, not text and empty all give the same error; `where` ends its message, as in "for
// platform linux-x86_64".
Result<std::string> required_text(const json::Value& obj, std::string_view key, std::string_view where) {
  const json::Value* v = obj.find(key);
  if (v == nullptr || !v->is_string() || v->as_string().empty()) {
    return std::unexpected(fmt::format("the update feed has no \"{}\" text {}", key, where));
  }
  return v->as_string();
}

// Takes exactly `n` decimal digits, no sign or blanks. Text that is too short gives false, so
// callers need not check the length first.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view text, std::string_view platform) {
  auto doc = json::parse(text);
  if (!doc) return std::unexpected("the update feed is not valid JSON: " + doc.error().to_string());
  if (!doc->is_object()) return std::unexpected(std::string("the update feed is not a JSON object"));
  Manifest m;
  m.version_text = TRY(required_text(*doc, "version", "at its top level"));
  auto version = Version::parse(m.version_text);
  if (!version) return std::unexpected("the update feed's version is not usable: " + version.error());
  m.version = std::move(*version);
  m.notes = TRY(optional_text(*doc, "notes"));
  m.pub_date = TRY(optional_text(*doc, "pub_date"));
  const json::Value* platforms = doc->find("platforms");
  const json::Value* entry =
      platforms != nullptr && platforms->is_object() ? platforms->find(platform) : nullptr;
  if (entry == nullptr || !entry->is_object()) {
    return std::unexpected(fmt::format("the update feed has no entry for platform {}", platform));
  }
  const std::string where = fmt::format("for platform {}", platform);
  m.url = TRY(required_text(*entry, "url", where));
  m.signature = TRY(required_text(*entry, "signature", where));
  // Moved last, because `entry` points into this document and its members have to be read before.
  m.raw = std::move(*doc);
  return m;
}

Result<std::string> format_pub_date(std::string_view s) {
  const auto bad = [&] { return std::unexpected(fmt::format("invalid publication date `{}`", s)); };
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)
  int year, month, day, hour, minute, second;
  // The shortest form has 20 characters: 19 up to the seconds, then "Z". The size is tested before
  // any direct s[i], which keeps those and the later s[19] in range.
  if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, hour) ||
      s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second)) {
    return bad();
  }
  // Second 60 is let through for leap seconds.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return bad();
  std::size_t at = 19;
  std::string fraction;
  if (s[at] == '.') {
    ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') fraction += s[at++];
    if (fraction.empty()) return bad();
  }
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  // By now "250" has become "25" and "000" has become "0"; only a time written without a fraction
  // is still empty.
  if (fraction.empty()) fraction = "0";
  if (at >= s.size()) return bad();
  char sign = '+';
  int off_h = 0, off_m = 0;
  if (s[at] == 'Z' || s[at] == 'z') {
    if (at + 1 != s.size()) return bad();
  } else if (s[at] == '+' || s[at] == '-') {
    sign = s[at];
    // An offset is exactly six characters, as "+02:00", and ends the text; the size test comes
    // first so that s[at + 3] exists.
    if (at + 6 != s.size() || !digits(s, at + 1, 2, off_h) || s[at + 3] != ':' ||
        !digits(s, at + 4, 2, off_m) || off_h > 23 || off_m > 59) {
      return bad();
    }
  } else {
    return bad();
  }
  return fmt::format("{:04}-{:02}-{:02} {}:{:02}:{:02}.{} {}{:02}:{:02}:00", year, month, day, hour, minute,
                     second, fraction, sign, off_h, off_m);
}

}  // namespace zarn::updater
