#include "sql_access/sql_plugin.hpp"

#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "base/db/db.hpp"
#include "base/json/parse.hpp"
#include "base/json/read.hpp"
#include "base/json/write.hpp"
#include "base/paths/paths.hpp"
#include "base/result/result.hpp"

namespace zarn::sql_access {

namespace {

constexpr std::string_view kScheme = "sqlite:";

std::string db_error(const db::DbError& e) {
  // The code is part of the text so that the front end's lock test recognises busy errors.
  if (e.code != 0) return "(code: " + std::to_string(e.code) + ") " + e.text();
  return e.text();
}

// The element of `values` for parameter `index` of `stmt`.
Result<const json::Value*> value_for(const db::Statement& stmt, int index, const json::Array& values) {
  const char* raw_name = sqlite3_bind_parameter_name(stmt.raw(), index);
  std::size_t position = static_cast<std::size_t>(index);
  std::string name = raw_name != nullptr ? raw_name : "?" + std::to_string(index);
  if (raw_name != nullptr && (raw_name[0] == '$' || raw_name[0] == '?') && raw_name[1] != '\0') {
    std::size_t n = 0;
    const char* begin = raw_name + 1;
    const char* end = begin + std::char_traits<char>::length(begin);
    auto [ptr, ec] = std::from_chars(begin, end, n);
    if (ec == std::errc() && ptr == end && n > 0) position = n;
  }
  if (position == 0 || position > values.size()) {
    return std::unexpected("No value bound for parameter " + name + " (" + std::to_string(values.size()) +
                           " values given)");
  }
  return &values[position - 1];
}

db::DbResult<void> bind_value(db::Statement& stmt, int index, const json::Value& v) {
  switch (v.kind()) {
    case json::Value::Kind::Null:
      return stmt.bind(index, nullptr);
    case json::Value::Kind::Bool:
      return stmt.bind(index, std::int64_t{v.as_bool() ? 1 : 0});
    case json::Value::Kind::Number:
      if (v.number_kind() == json::Value::NumberKind::Signed) return stmt.bind(index, v.as_i64());
      if (v.number_kind() == json::Value::NumberKind::Unsigned) {
        if (v.as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          return stmt.bind(index, static_cast<std::int64_t>(v.as_u64()));
        }
        return stmt.bind(index, static_cast<double>(v.as_u64()));
      }
      return stmt.bind(index, v.as_f64());
    case json::Value::Kind::String:
      return stmt.bind(index, std::string_view(v.as_string()));
    case json::Value::Kind::Array:
    case json::Value::Kind::Object:
      return stmt.bind(index, json::dump(v));
  }
  return stmt.bind(index, nullptr);
}

json::Value column_value(const db::Statement& stmt, int index) {
  switch (stmt.column_type(index)) {
    case db::StorageType::Integer:
      return json::Value(*stmt.int64(index));
    case db::StorageType::Real: {
      const double d = *stmt.real(index);
      return std::isfinite(d) ? json::Value(d) : json::Value();
    }
    case db::StorageType::Text:
      return json::Value(*stmt.text(index));
    case db::StorageType::Blob: {
      json::Value bytes = json::Value::array();
      for (unsigned char c : stmt.blob(index)) bytes.push_back(json::Value(static_cast<unsigned>(c)));
      return bytes;
    }
    case db::StorageType::Null:
      return json::Value();
  }
  return json::Value();
}

// Runs each statement of `query` in turn; `on_row` sees every row any of them returns.
template <typename OnRow>
Result<ExecuteResult> run(db::Connection& conn, const std::string& query, const json::Value& values,
                          OnRow&& on_row) {
  static const json::Array kNoValues;
  const json::Array& list = values.is_array() ? values.as_array() : kNoValues;
  if (!values.is_array() && !values.is_null()) return std::unexpected("values must be a list");

  ExecuteResult result;
  const char* tail = query.c_str();
  const char* end = query.c_str() + query.size();
  while (tail < end) {
    sqlite3_stmt* raw = nullptr;
    const char* next = nullptr;
    int rc = sqlite3_prepare_v2(conn.raw(), tail, static_cast<int>(end - tail), &raw, &next);
    if (rc != SQLITE_OK) return std::unexpected(db_error(db::DbError{rc & 0xff, sqlite3_errmsg(conn.raw())}));
    tail = next;
    if (raw == nullptr) break;
    auto stmt = db::Statement::adopt(raw, conn.raw());
    for (int i = 1; i <= stmt.bind_parameter_count(); ++i) {
      const json::Value* value = TRY(value_for(stmt, i, list));
      if (auto bound = bind_value(stmt, i, *value); !bound) return std::unexpected(db_error(bound.error()));
    }
    const sqlite3_int64 before = sqlite3_total_changes64(conn.raw());
    for (;;) {
      auto row = stmt.step();
      if (!row) return std::unexpected(db_error(row.error()));
      if (!*row) break;
      on_row(stmt);
    }
    result.rows_affected += sqlite3_total_changes64(conn.raw()) - before;
  }
  result.last_insert_id = conn.last_insert_rowid();
  return result;
}

// Functions a page may never call: `fts3_tokenizer` reads a tokenizer's address and installs a
// page-chosen one (the back end then calls into it), `load_extension` runs a library's code.
bool native_function(const char* name) {
  return name != nullptr &&
         (sqlite3_stricmp(name, "fts3_tokenizer") == 0 || sqlite3_stricmp(name, "load_extension") == 0);
}

// The pages' connections reach no database but their own and no native code: attaching one is
// refused at prepare time (and the connection may hold none besides "main" and "temp" anyway),
// so are the native functions and turning the schema's trust back on.
int authorize(void*, int action, const char* arg1, const char* arg2, const char*, const char*) {
  switch (action) {
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
      return SQLITE_DENY;
    case SQLITE_FUNCTION:
      return native_function(arg2) ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_PRAGMA:
      return arg2 != nullptr && sqlite3_stricmp(arg1, "trusted_schema") == 0 ? SQLITE_DENY : SQLITE_OK;
    default:
      return SQLITE_OK;
  }
}

Result<void> confine(db::Connection& conn) {
  sqlite3_limit(conn.raw(), SQLITE_LIMIT_ATTACHED, 0);
  // Defensive mode keeps page SQL from corrupting the file (writable_schema, shadow tables, raw
  // pages); an untrusted schema runs no function or virtual table not marked harmless.
  struct Setting {
    int op;
    int value;
  };
  constexpr Setting kSettings[] = {
      {SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0},
      {SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0},
      {SQLITE_DBCONFIG_DEFENSIVE, 1},
      {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
  };
  for (const auto& setting : kSettings) {
    int now = -1;
    if (sqlite3_db_config(conn.raw(), setting.op, setting.value, &now) != SQLITE_OK || now != setting.value)
      return std::unexpected(std::string("Failed to restrict the database connection"));
  }
  if (sqlite3_set_authorizer(conn.raw(), authorize, nullptr) != SQLITE_OK)
    return std::unexpected(std::string("Failed to restrict the database connection"));
  return {};
}

}  // namespace

Result<std::filesystem::path> database_path(const std::filesystem::path& app_data_dir,
                                            const std::string& db) {
  if (db.rfind(kScheme, 0) != 0) return std::unexpected("Unsupported database address: " + db);
  // Exactly the application database: its side files and the other files of the data folder
  // are not databases, and opening the write-ahead log as one can destroy committed data.
  if (db != kDatabaseAddress) return std::unexpected("Invalid database path: " + db);
  return app_data_dir / db.substr(kScheme.size());
}

json::Value write_json(const ExecuteResult& result) {
  json::Value out = json::Value::array();
  out.push_back(json::Value(result.rows_affected));
  out.push_back(json::Value(result.last_insert_id));
  return out;
}

SqlPlugin::SqlPlugin() : app_data_dir_([] { return paths::app_data_dir(); }) {}

SqlPlugin::SqlPlugin(DirResolver app_data_dir) : app_data_dir_(std::move(app_data_dir)) {}

SqlPlugin::~SqlPlugin() = default;

SqlPlugin::Loaded::~Loaded() {
  // Whatever the page left open goes back before the connection closes.
  if (conn.raw() != nullptr && sqlite3_get_autocommit(conn.raw()) == 0) (void)conn.execute_batch("ROLLBACK");
}

Result<std::shared_ptr<SqlPlugin::Loaded>> SqlPlugin::get_or_load(Owner owner, const std::string& db) {
  std::lock_guard lock(mutex_);
  if (ended_.contains(owner))
    return std::unexpected(std::string("the page that loaded the database is gone"));
  const Key key{owner, db};
  if (auto it = loaded_.find(key); it != loaded_.end()) return it->second;
  auto dir = TRY(app_data_dir_());
  auto file = TRY(database_path(dir, db));
  auto conn = TRY(db::open_database_file(file));
  TRY(confine(conn));
  auto loaded = std::make_shared<Loaded>();
  loaded->conn = std::move(conn);
  loaded_.emplace(key, loaded);
  return loaded;
}

Result<std::string> SqlPlugin::load(Owner owner, const std::string& db) {
  TRY(get_or_load(owner, db));
  return db;
}

Result<ExecuteResult> SqlPlugin::execute(Owner owner, const std::string& db, const std::string& query,
                                         const json::Value& values) {
  auto loaded = TRY(get_or_load(owner, db));
  std::lock_guard lock(loaded->mutex);
  return run(loaded->conn, query, values, [](const db::Statement&) {});
}

Result<json::Value> SqlPlugin::select(Owner owner, const std::string& db, const std::string& query,
                                      const json::Value& values) {
  auto loaded = TRY(get_or_load(owner, db));
  std::lock_guard lock(loaded->mutex);
  json::Value rows = json::Value::array();
  TRY(run(loaded->conn, query, values, [&rows](const db::Statement& stmt) {
    json::Value row = json::Value::object();
    for (int i = 0; i < stmt.column_count(); ++i) row.push(stmt.column_name(i), column_value(stmt, i));
    rows.push_back(std::move(row));
  }));
  return rows;
}

bool SqlPlugin::close(Owner owner, const std::optional<std::string>& db) {
  std::vector<std::shared_ptr<Loaded>> closing;
  {
    std::lock_guard lock(mutex_);
    for (auto it = loaded_.begin(); it != loaded_.end();) {
      if (it->first.first == owner && (!db || it->first.second == *db)) {
        closing.push_back(std::move(it->second));
        it = loaded_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // A call still running keeps its connection alive until it returns; the last holder rolls
  // back and closes it.
  return !closing.empty();
}

void SqlPlugin::end_owner(Owner owner) {
  {
    std::lock_guard lock(mutex_);
    ended_.insert(owner);
  }
  (void)close(owner, std::nullopt);
}

std::size_t SqlPlugin::open_count() const {
  std::lock_guard lock(mutex_);
  return loaded_.size();
}

Result<std::string> SqlPlugin::handle(Owner owner, std::string_view command, std::string_view payload_json) {
  auto payload = json::parse_payload(payload_json);
  if (!payload) return std::unexpected("invalid args: " + payload.error().to_string());
  std::optional<std::string> db;
  std::string query;
  json::Value values = json::Value::array();
  const bool needs_query = command == "execute" || command == "select";
  json::StructReader reader("SqlArgs");
  reader.field("db", db, command == "close" ? json::Missing::Default : json::Missing::Refuse);
  if (needs_query) {
    reader.field("query", query).field("values", values, json::Missing::Default);
  }
  if (auto read = reader.objects_only().read(*payload); !read) {
    return std::unexpected("invalid args: " + read.error().to_string());
  }
  if (command != "close" && !db) return std::unexpected(std::string("invalid args: missing field `db`"));
  if (command == "load") return json::dump(json::Value(TRY(load(owner, *db))));
  if (command == "execute") return json::dump(write_json(TRY(execute(owner, *db, query, values))));
  if (command == "select") return json::dump(TRY(select(owner, *db, query, values)));
  if (command == "close") return json::dump(json::Value(close(owner, db)));
  return std::unexpected("Unknown SQL command: " + std::string(command));
}

}  // namespace zarn::sql_access
