#pragma once

#include <memory>
#include <span>

#include "error_reports/client.hpp"
#include "platform/shell/shell.hpp"

namespace zarn {

class Dispatcher;

// The shell builder with the twelve plugins in their order, the start-up hook and the command
// handler. Error-report forwarding is registered only when `reporter` runs.
shell::Builder assemble_shell(std::shared_ptr<Dispatcher> dispatcher,
                              std::shared_ptr<sentry::Client> reporter, std::span<char* const> args);

}  // namespace zarn
