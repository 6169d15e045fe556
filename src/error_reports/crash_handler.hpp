#pragma once

#include <chrono>

namespace zarn::error_reports {

class Client;

// Installs handlers for std::terminate and the fatal signals that report through `client`. Only
// one client at a time: false when another one holds them. The client must uninstall before it
// goes away.
bool install_crash_handlers(const Client& client, std::chrono::milliseconds send_timeout);
void uninstall_crash_handlers(const Client& client);

}  // namespace zarn::error_reports
