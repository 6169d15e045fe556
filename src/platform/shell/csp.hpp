#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zarn::shell {

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

// A policy kept as directives so the asset server can add nonces and digests per response.
struct ContentSecurityPolicy {
  std::vector<CspDirective> directives;

  // "name src src; name src;": directives joined by "; ", ending with ";".
  std::string to_string() const;
  // Appends sources to an existing directive; a missing directive is added at the end.
  void add_sources(std::string_view directive, const std::vector<std::string>& sources);
};

}  // namespace zarn::shell
