#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

#include "lib/run.hpp"

int main(int argc, char** argv) {
  std::span<char* const> args(argv, static_cast<std::size_t>(argc));
  // The switch reaches the configuration and the debug flag through the environment, before
  // anything reads it; only the first exact "--debug" counts.
  for (char* arg : args) {
    if (std::string_view(arg) == "--debug") {
      if (::setenv("ENABLE_DEBUG_LOGGING", "true", 1) != 0) {
        std::fputs("fatal: cannot set ENABLE_DEBUG_LOGGING\n", stderr);
        std::abort();
      }
      std::fputs("[zarn] Debug mode enabled via --debug flag\n", stdout);
      std::fflush(stdout);
      break;
    }
  }
  return zarn::run(args);
}
