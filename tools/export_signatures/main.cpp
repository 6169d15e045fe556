// Prints the typed signatures of every command and the record types they use, the events and the
// shell's window labels, as the JSON document from which the front end's bindings are generated.

#include <cstdio>

#include "base/json/write.hpp"
#include "command_registry/command_signatures.hpp"
#include "lib/type_export.hpp"
#include "platform/shell/window_labels.hpp"

int main() {
  const std::string text = zarn::json::dump_pretty(zarn::export_signatures(
      zarn::described_types(), zarn::described_events().events, zarn::shell::kShellWindows));
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}
