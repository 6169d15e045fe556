#pragma once

// The page-side scripts of web/bridge, embedded at build time. Each is a function expression:
// the shell appends the call with its arguments as JSON literals.

#include <string_view>

namespace zarn::shell::bridge {

// (key, label): connects a page to the back end as window.__ZARN_INTERNALS__.
std::string_view ipc_script();
// (version): forwards the page's uncaught errors to error-report forwarding.
std::string_view error_reporter_script();

}  // namespace zarn::shell::bridge
