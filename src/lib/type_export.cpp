#include "lib/type_export.hpp"

#include <algorithm>
#include <string>

#include "lib/transcription_command_wiring.hpp"
#include "settings/settings.hpp"
#include "state/types.hpp"

namespace zarn {

std::vector<json::TypeExport> described_types() {
  std::vector<json::TypeExport> out;
  for (const auto& t : types::shared_type_descriptions()) {
    json::TypeExport e;
    e.name = t.name;
    e.is_enum = !t.variants.empty();
    for (const char* v : t.variants) e.variants.emplace_back(v);
    for (const auto& m : t.members) {
      // An optional member is written as null when it is none, and read as none when missing.
      e.members.push_back({.name = m.name,
                           .type = m.optional ? "option<" + std::string(m.type) + ">" : std::string(m.type),
                           .optional = m.optional,
                           .doc = m.doc});
    }
    out.push_back(std::move(e));
  }
  json::TypeExport style{
      .name = "FloatingBarStyle", .doc = "", .members = {}, .variants = {}, .is_enum = true};
  for (auto s : {settings::FloatingBarStyle::compact, settings::FloatingBarStyle::wide})
    style.variants.emplace_back(settings::floating_bar_style_name(s));
  out.push_back(std::move(style));
  for (auto& t : transcription_types())
    if (std::ranges::find(out, t.name, &json::TypeExport::name) == out.end()) out.push_back(std::move(t));
  return out;
}

}  // namespace zarn
