#pragma once

// The core of the shell's SQL access for the web pages: load a database by its "sqlite:" address
// under the application data directory, execute statements and select rows. Values are always
// bound as parameters, never spliced into the SQL text. Each loaded database has one connection,
// used by one call at a time, with the application database's WAL and busy settings.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/db/sqlite.hpp"
#include "base/json/value.hpp"

namespace zarn::sql_plugin {

struct ExecuteResult {
  std::int64_t rows_affected = 0;
  std::int64_t last_insert_id = 0;
};

class SqlPlugin {
 public:
  using DirResolver = std::function<std::expected<std::filesystem::path, std::string>()>;
  // Databases live in the application data directory of the paths resolver.
  SqlPlugin();
  explicit SqlPlugin(DirResolver app_data_dir);

  // Opens the database once (later loads reuse it) and answers the address it was given.
  std::expected<std::string, std::string> load(const std::string& db);

  // Runs every statement of `query` with `values` (a JSON array; `$N` and `?N` take element N,
  // other parameters take their position). A database not loaded yet is loaded first.
  std::expected<ExecuteResult, std::string> execute(const std::string& db, const std::string& query,
                                                    const json::Value& values);

  // Like execute, answering the rows as objects keyed by column name, in column order.
  std::expected<json::Value, std::string> select(const std::string& db, const std::string& query,
                                                 const json::Value& values);

  // Closes one database, or every one when none is named. True when something was closed.
  bool close(const std::optional<std::string>& db);

  // One page call by its command ("load", "execute", "select" or "close", the part after
  // "plugin:sql|") with its JSON payload {db, query, values}: the JSON answer, or the error text.
  std::expected<std::string, std::string> handle(std::string_view command, std::string_view payload_json);

 private:
  struct Loaded {
    std::mutex mutex;  // one call at a time on the connection
    db::Connection conn;
  };

  std::expected<std::shared_ptr<Loaded>, std::string> get_or_load(const std::string& db);

  DirResolver app_data_dir_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Loaded>> loaded_;
};

// The answer of "plugin:sql|execute": [rowsAffected, lastInsertId].
json::Value write_json(const ExecuteResult& result);

// The file an address names: "sqlite:" followed by one plain file name in the data directory.
std::expected<std::filesystem::path, std::string> database_path(const std::filesystem::path& app_data_dir,
                                                                const std::string& db);

}  // namespace zarn::sql_plugin
