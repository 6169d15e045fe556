#pragma once

#include <memory>

#include "platform/shell/shell.hpp"
#include "platform/shell/sql_core.hpp"

namespace zarn::shell::sql {

// The plugin "sql": "load", "execute", "select" and "close" over the application's `core`. Each
// call runs on the blocking pool and answers through its responder, so a busy database never
// stalls the main loop; each page document's connections end with the document.
std::unique_ptr<Plugin> plugin(std::shared_ptr<SqlCore> core);

}  // namespace zarn::shell::sql
