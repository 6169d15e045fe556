#pragma once

// What the shell's SQL plugin needs of the SQL core the application gives it: one page call
// answered as JSON text, and the end of a page document's connections.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/result/result.hpp"

namespace zarn::shell::sql {

class SqlCore {
 public:
  virtual ~SqlCore() = default;
  // One call of page document `owner`: "load", "execute", "select" or "close" with its JSON
  // payload; the JSON answer or the error text. Blocks; the plugin calls it off the main thread.
  virtual Result<std::string> handle(std::uint64_t owner, std::string_view command,
                                     std::string_view payload_json) = 0;
  // The document went away: its connections roll back and close, its later calls are refused.
  virtual void end_owner(std::uint64_t owner) = 0;
};

}  // namespace zarn::shell::sql
