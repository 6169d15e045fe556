/*
 * Renders a policy as text and extends it by directive name. A single `img-src` directive with
 * source `'self'` becomes "img-src 'self';". Added sources go to the first directive of that name,
 * without removing duplicates.
 */
#include "platform/shell/csp.hpp"

namespace zarn::shell {

std::string ContentSecurityPolicy::to_string() const {
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += ' ';
    out += d.name;
    for (const auto& s : d.sources) {
      out += ' ';
      out += s;
    }
    out += ';';
  }
  return out;
}

void ContentSecurityPolicy::add_sources(std::string_view directive, const std::vector<std::string>& sources) {
  for (auto& d : directives) {
    if (d.name == directive) {
      d.sources.insert(d.sources.end(), sources.begin(), sources.end());
      return;
    }
  }
  directives.push_back({std::string(directive), sources});
}

}  // namespace zarn::shell
