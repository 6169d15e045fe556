// Child process for the crash tests: starts a client with crash handlers, then dies as told.

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "base/net/transport.hpp"
#include "error_reports/client.hpp"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  zarn::net::CurlTransport http{std::filesystem::path(argv[2])};
  auto client = zarn::error_reports::start(argv[1], zarn::error_reports::release_name(), http);
  if (!client) return 3;
  const std::string mode = argv[3];
  if (mode == "segv") {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
  } else if (mode == "abort") {
    std::abort();
  } else if (mode == "throw") {
    throw std::runtime_error("disk on fire");
  }
  return 4;
}
