#include "lib/run.hpp"

#include <signal.h>

#include "lib/assembly.hpp"

namespace zarn {

int run(std::span<char* const> args) {
  // Log writes to a closed pipe must not kill the process.
  ::signal(SIGPIPE, SIG_IGN);
  Assembly assembly(std::vector<std::string>(args.begin(), args.end()));
  return assembly.run();
}

}  // namespace zarn
