/*
 * Turns version text into numbers and identifiers, and orders two versions. Parsing peels the text
 * from the back: build metadata first, then the pre-release part, then three numbers, and the
 * first piece that breaks a rule ends it with an error quoting the whole input. The comparison
 * relies on what parsing guarantees, above all that numeric identifiers carry no leading zeros.
 */
#include "updater/semver.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace zarn::updater {

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// With only digits let through, from_chars can fail just on overflow: 18446744073709551615 is
// accepted, one more is out of range. `text` is the whole version, for the message.
Result<std::uint64_t> number(std::string_view part, std::string_view text) {
  if (!all_digits(part)) return std::unexpected(fmt::format("invalid version `{}`: expected a number", text));
  if (part.size() > 1 && part[0] == '0') {
    return std::unexpected(fmt::format("invalid version `{}`: leading zero", text));
  }
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
  if (ec != std::errc{} || end != part.data() + part.size()) {
    return std::unexpected(fmt::format("invalid version `{}`: number out of range", text));
  }
  return n;
}

// Empty pieces are kept, so "1..3" gives "1", "" and "3" and the callers' checks can refuse the
// gap.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

}  // namespace

Result<Version> Version::parse(std::string_view text) {
  std::string_view rest = text;
  if (rest.starts_with('v')) rest.remove_prefix(1);
  Version v;
  // Cut off before the search for "-", since build metadata may hold one: "1.2.3+a-b" has no
  // pre-release part.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    for (auto id : split(v.build, '.')) {
      if (!identifier_chars(id))
        return std::unexpected(fmt::format("invalid version `{}`: bad build metadata", text));
    }
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (auto id : split(rest.substr(dash + 1), '.')) {
      if (!identifier_chars(id) || (all_digits(id) && id.size() > 1 && id[0] == '0')) {
        return std::unexpected(fmt::format("invalid version `{}`: bad pre-release identifier", text));
      }
      v.pre.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  auto parts = split(rest, '.');
  if (parts.size() != 3) {
    return std::unexpected(fmt::format("invalid version `{}`: expected major.minor.patch", text));
  }
  v.major = TRY(number(parts[0], text));
  v.minor = TRY(number(parts[1], text));
  v.patch = TRY(number(parts[2], text));
  return v;
}

std::string Version::to_string() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  for (std::size_t i = 0; i < pre.size(); ++i) out += (i == 0 ? "-" : ".") + pre[i];
  if (!build.empty()) out += "+" + build;
  return out;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // The operands are swapped because an empty list ranks higher: 1.2.3 against 1.2.3-beta.2 gives
  // 2 <=> 0, greater. Two releases give 0 <=> 0, equal.
  if (a.pre.empty() || b.pre.empty()) return b.pre.size() <=> a.pre.size();
  for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    const std::string& x = a.pre[i];
    const std::string& y = b.pre[i];
    const bool xn = all_digits(x), yn = all_digits(y);
    // Works on the text, so identifiers too long for 64 bits still compare: "9" is below "10" by
    // length, "10" below "12" by characters.
    if (xn && yn) {
      if (auto c = x.size() <=> y.size(); c != 0) return c;  // no leading zeros: longer is larger
      if (auto c = x <=> y; c != 0) return c;
    } else if (xn != yn) {
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  return a.pre.size() <=> b.pre.size();
}

}  // namespace zarn::updater
