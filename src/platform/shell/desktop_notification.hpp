#pragma once

#include <string>
#include <string_view>

namespace zarn::shell {

// Puts a notification on the desktop through the session bus's notification service, without
// waiting for it: a desktop with no such service simply shows nothing, and that is logged.
// `bus_address` empty: the session bus; tests hand in a private bus of their own.
void send_desktop_notification(std::string_view app_name, std::string_view summary, std::string_view body,
                               const std::string& bus_address = {});

}  // namespace zarn::shell
