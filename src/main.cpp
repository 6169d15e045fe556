#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "lib/command_line.hpp"
#include "lib/desktop_integration.hpp"
#include "lib/run.hpp"

int main(int argc, char** argv) {
  std::span<char* const> args(argv, static_cast<std::size_t>(argc));
  const zarn::CommandLine line = zarn::parse_command_line(args);
  switch (line.action) {
    case zarn::CommandLine::Action::Help:
      std::fputs(zarn::usage_text().c_str(), stdout);
      return 0;
    case zarn::CommandLine::Action::Version:
      std::fputs(zarn::version_text().c_str(), stdout);
      return 0;
    case zarn::CommandLine::Action::Uninstall:
      return zarn::uninstall(stdout, stderr);
    case zarn::CommandLine::Action::Refuse:
      std::fprintf(stderr, "zarn: unknown option '%s'\n%s", line.unknown.c_str(), zarn::usage_text().c_str());
      return 2;
    case zarn::CommandLine::Action::Run:
      break;
  }
  // Before any thread starts: each thread that allocates would otherwise get a heap of its own
  // (the runtime alone has dozens of threads), and each keeps the pages freed in it.
  mallopt(M_ARENA_MAX, 2);
  // The switch reaches the configuration and the debug flag through the environment, before
  // anything reads it.
  if (line.debug) {
    if (::setenv("ENABLE_DEBUG_LOGGING", "true", 1) != 0) {
      std::fputs("fatal: cannot set ENABLE_DEBUG_LOGGING\n", stderr);
      std::abort();
    }
    std::fputs("[zarn] Debug mode enabled via --debug flag\n", stdout);
    std::fflush(stdout);
  }
  return zarn::run(args);
}
