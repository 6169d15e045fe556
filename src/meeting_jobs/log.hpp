#pragma once

#include <string_view>

namespace zarn::meeting_jobs::detail {

enum class LogLevel { Error, Warn, Info, Debug };

// The module's one way out to the process log, with target "zarn_lib::meeting_jobs".
void log(LogLevel level, std::string_view message);

}  // namespace zarn::meeting_jobs::detail
