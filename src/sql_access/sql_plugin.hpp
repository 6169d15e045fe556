#pragma once

// The core of the shell's SQL access for the web pages: load the application database by its
// address "sqlite:zarn.db", execute statements and select rows. Values are always bound as
// parameters, never spliced into the SQL text. Each page document (an owner) gets connections
// of its own, used by one call at a time, with the application database's WAL and busy
// settings; when the document goes away its open transaction is rolled back and its
// connections close, so a reloaded page never leaves the back end waiting on its locks.
//
// The pages reach this one file only: no other database may be attached (ATTACH, DETACH and
// VACUUM INTO are refused by the connection's authorizer, and it may attach none), and no
// other name under the data folder (the database's own "-wal" or "-journal" files, the
// settings) is ever opened as a database. Nor do they reach native code: the functions that
// read or install a tokenizer pointer or load a library are refused, the connection is defensive
// (no schema or shadow-table writes) and does not trust the schema's functions.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/db/sqlite.hpp"
#include "base/json/value.hpp"
#include "base/result/result.hpp"
#include "platform/shell/sql_core.hpp"

namespace zarn::sql_access {

struct ExecuteResult {
  std::int64_t rows_affected = 0;
  std::int64_t last_insert_id = 0;
};

// Who holds a connection: one page document (the shell's document id).
using Owner = std::uint64_t;

// The only address the pages may load.
inline constexpr std::string_view kDatabaseAddress = "sqlite:zarn.db";

class SqlPlugin final : public shell::sql::SqlCore {
 public:
  using DirResolver = std::function<Result<std::filesystem::path>()>;
  // Databases live in the application data directory of the paths resolver.
  SqlPlugin();
  explicit SqlPlugin(DirResolver app_data_dir);

  ~SqlPlugin() override;

  // Opens the owner's connection once (later loads reuse it) and answers the address.
  Result<std::string> load(Owner owner, const std::string& db);

  // Runs every statement of `query` with `values` (a JSON array; `$N` and `?N` take element N,
  // other parameters take their position). A database not loaded yet is loaded first.
  Result<ExecuteResult> execute(Owner owner, const std::string& db, const std::string& query,
                                const json::Value& values);

  // Like execute, answering the rows as objects keyed by column name, in column order.
  Result<json::Value> select(Owner owner, const std::string& db, const std::string& query,
                             const json::Value& values);

  // Closes one of the owner's databases, or every one when none is named, rolling back what
  // it left open. True when something was closed.
  bool close(Owner owner, const std::optional<std::string>& db);

  // The owner went away for good: its connections are rolled back and closed (after a call
  // still running on them), and later calls of that owner are refused.
  void end_owner(Owner owner) override;

  // One page call by its command ("load", "execute", "select" or "close", the part after
  // "plugin:sql|") with its JSON payload {db, query, values}: the JSON answer, or the error text.
  Result<std::string> handle(Owner owner, std::string_view command, std::string_view payload_json) override;

  // How many connections are open, for tests.
  std::size_t open_count() const;

 private:
  struct Loaded {
    std::mutex mutex;  // one call at a time on the connection
    db::Connection conn;
    ~Loaded();
  };
  using Key = std::pair<Owner, std::string>;

  Result<std::shared_ptr<Loaded>> get_or_load(Owner owner, const std::string& db);

  DirResolver app_data_dir_;
  mutable std::mutex mutex_;
  std::map<Key, std::shared_ptr<Loaded>> loaded_;
  std::set<Owner> ended_;
};

// The answer of "plugin:sql|execute": [rowsAffected, lastInsertId].
json::Value write_json(const ExecuteResult& result);

// The file an address names: only "sqlite:zarn.db", the application database.
Result<std::filesystem::path> database_path(const std::filesystem::path& app_data_dir, const std::string& db);

}  // namespace zarn::sql_access
