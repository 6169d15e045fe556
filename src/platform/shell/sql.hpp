#pragma once

#include <memory>

#include "platform/shell/shell.hpp"

namespace zarn::sql_plugin {
class SqlPlugin;
}

namespace zarn::shell::sql {

// The plugin "sql": "load", "execute", "select" and "close" over `core` (by default one over
// the application data directory). Each call runs on the blocking pool and answers through its
// responder, so a busy database never stalls the main loop.
std::unique_ptr<Plugin> plugin();
std::unique_ptr<Plugin> plugin(std::shared_ptr<sql_plugin::SqlPlugin> core);

}  // namespace zarn::shell::sql
