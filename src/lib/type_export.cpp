#include "lib/type_export.hpp"

#include <string>

#include "settings/settings.hpp"
#include "state/types.hpp"

namespace zarn {

std::vector<json::TypeExport> described_types() {
  std::vector<json::TypeExport> out =
      json::export_types<types::AudioDevice, types::PunctuationStyle, types::StreamingResult>();
  json::TypeExport style{
      .name = "FloatingBarStyle", .doc = "", .members = {}, .variants = {}, .is_enum = true};
  for (auto s : {settings::FloatingBarStyle::compact, settings::FloatingBarStyle::wide})
    style.variants.emplace_back(settings::floating_bar_style_name(s));
  out.push_back(std::move(style));
  return out;
}

}  // namespace zarn
