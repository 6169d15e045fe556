#include "lib/run.hpp"

#include <signal.h>
#include <unistd.h>

#include "base/logging/log.hpp"
#include "base/logging/targets.hpp"
#include "lib/assembly.hpp"

namespace zarn {

int run(std::span<char* const> args) {
  // Log writes to a closed pipe must not kill the process.
  ::signal(SIGPIPE, SIG_IGN);
  // Before anything else logs: root's folders, session and sound server are not the person's.
  if (::geteuid() == 0) {
    logging::warn(logging::targets::kApp,
                  "{} Running as root: Zarn should run as the desktop user (its settings, data and menu "
                  "entry go to root's folders); going on",
                  logging::kShellPrefix);
  }
  Assembly assembly(std::vector<std::string>(args.begin(), args.end()));
  return assembly.run();
}

}  // namespace zarn
