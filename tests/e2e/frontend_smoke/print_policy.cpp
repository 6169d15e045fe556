// Prints the content security policy the shell gives the pages, before per-response nonces and
// digests, so the front end's page tests serve their documents under the same policy.

#include <iostream>

#include "platform/shell/context.hpp"

int main() {
  auto context = zarn::shell::generate_context();
  if (!context) {
    std::cerr << "the application context failed: " << context.error() << "\n";
    return 1;
  }
  std::cout << context->csp.to_string() << "\n";
  return 0;
}
