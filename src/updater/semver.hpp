#pragma once

// Release versions as the update feed and the running build give them: semantic versions
// ("1.2.3", "1.2.3-beta.2", "1.2.3+build.7"), compared by semver precedence. Build metadata is
// kept for display but never takes part in a comparison.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result/result.hpp"

namespace zarn::updater {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // The dot-separated identifiers after "-"; empty for a release.
  std::vector<std::string> pre;
  std::string build;

  // Strict: three numbers without leading zeros, identifiers of [0-9A-Za-z-], none empty. A
  // leading "v" is accepted, as release tags often carry one.
  static Result<Version> parse(std::string_view text);
  std::string to_string() const;
};

// Semver precedence: numbers, then a pre-release below its release, then identifier by
// identifier (numeric ones numerically and below alphanumeric ones, a shorter list first).
std::strong_ordering compare(const Version& a, const Version& b);

}  // namespace zarn::updater
