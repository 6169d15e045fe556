// Prints the typed signatures of every command and the record types they use, as the JSON
// document from which the front end's command bindings are generated.

#include <cstdio>

#include "base/json/write.hpp"
#include "command_registry/command_signatures.hpp"
#include "lib/type_export.hpp"

int main() {
  const std::string text = zarn::json::dump_pretty(
      zarn::export_signatures(zarn::described_types(), zarn::described_events().events));
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}
