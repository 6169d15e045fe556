#include "sql_access/sql_plugin.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/crypto/base64.hpp"
#include "base/db/db.hpp"
#include "base/json/parse.hpp"
#include "base/json/read.hpp"
#include "base/json/write.hpp"
#include "base/paths/paths.hpp"
#include "base/result/result.hpp"
#include "base/runtime/thread_name.hpp"

namespace zarn::sql_access {

namespace {

constexpr std::string_view kScheme = "sqlite:";

using Clock = PageCall::Clock;

// Virtual machine steps between two looks at the call's clock.
constexpr int kProgressSteps = 1000;
// The longest single sleep of a lock wait: the lock is looked at again at least this often.
constexpr auto kLongestLockSleep = std::chrono::milliseconds(100);

std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

std::string size_text(std::size_t bytes) {
  if (bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

std::string transaction_text(const PageLimits& limits) {
  return "The transaction was open for more than " + duration_text(limits.transaction_time) +
         " and was rolled back; none of its changes were kept";
}

std::string db_error(const db::DbError& e, const PageCall& call) {
  switch (call.stopped) {
    case PageCall::Stop::CallTime:
      return "The statement ran for more than " + duration_text(call.limits->call_time) +
             " (waits for a lock not counted) and was stopped";
    case PageCall::Stop::TransactionTime:
      return transaction_text(*call.limits);
    case PageCall::Stop::None:
      break;
  }
  // The code is part of the text so that the front end's lock test recognises busy errors.
  if (e.code == SQLITE_TOOBIG) {
    return "(code: " + std::to_string(e.code) + ") " + e.text() + ": a value holds at most " +
           size_text(static_cast<std::size_t>(call.limits->value_bytes));
  }
  if (e.code != 0) return "(code: " + std::to_string(e.code) + ") " + e.text();
  return e.text();
}

// Every few thousand steps of a page's statement: stops a call that has run past its time, lock
// waits not counted, or that keeps a transaction open past its bound.
int on_progress(void* arg) {
  auto& call = *static_cast<PageCall*>(arg);
  if (!call.running) return 0;
  const auto now = Clock::now();
  if (sqlite3_get_autocommit(call.conn) != 0) {
    call.transaction_since.store(0);
  } else if (const auto since = call.transaction_since.load(); since == 0) {
    call.transaction_since.store(now.time_since_epoch().count());
  } else if (now - Clock::time_point(Clock::duration(since)) >= call.limits->transaction_time) {
    call.stopped = PageCall::Stop::TransactionTime;
    return 1;
  }
  if (now - call.started - call.lock_waits >= call.limits->call_time) {
    call.stopped = PageCall::Stop::CallTime;
    return 1;
  }
  return 0;
}

// The page's busy time-out, kept by this handler so that the time spent waiting for another
// connection's lock does not count against the call.
int on_busy(void* arg, int count) {
  auto& call = *static_cast<PageCall*>(arg);
  const auto now = Clock::now();
  if (count == 0) call.lock_wait_started = now;
  const auto left = std::chrono::milliseconds(call.busy_timeout_ms) - (now - call.lock_wait_started);
  if (left <= Clock::duration::zero()) return 0;
  const auto sleep = std::min<Clock::duration>(
      {std::chrono::milliseconds(1 << std::min(count, 7)), kLongestLockSleep, left});
  std::this_thread::sleep_for(sleep);
  call.lock_waits += Clock::now() - now;
  return 1;
}

// The JSON text of a select's rows, written as they come, within the select's bounds. A blob is
// {"$blob": its base64 text}: a text is always a JSON string, so the object can be nothing else.
class Answer {
 public:
  explicit Answer(const PageLimits& limits) : limits_(limits) { text_ = "["; }

  Result<void> add_row(const db::Statement& stmt) {
    if (rows_ == limits_.select_rows) {
      return std::unexpected("The select answers more than " + std::to_string(limits_.select_rows) +
                             " rows; ask for fewer (LIMIT and OFFSET)");
    }
    text_ += rows_++ == 0 ? "{" : ",{";
    for (int i = 0; i < stmt.column_count(); ++i) {
      if (i > 0) text_ += ',';
      json::append_string(text_, stmt.column_name(i));
      text_ += ':';
      TRY(add_value(stmt, i));
    }
    text_ += '}';
    return fits(0);
  }

  std::string finish() && {
    text_ += ']';
    return std::move(text_);
  }

 private:
  Result<void> add_value(const db::Statement& stmt, int index) {
    sqlite3_stmt* raw = stmt.raw();
    switch (stmt.column_type(index)) {
      case db::StorageType::Integer:
        text_ += std::to_string(sqlite3_column_int64(raw, index));
        return {};
      case db::StorageType::Real:
        text_ += json::format_f64(sqlite3_column_double(raw, index));
        return {};
      case db::StorageType::Text: {
        const auto* chars = reinterpret_cast<const char*>(sqlite3_column_text(raw, index));
        const std::string_view value(chars, static_cast<std::size_t>(sqlite3_column_bytes(raw, index)));
        TRY(fits(value.size()));
        json::append_string(text_, value);
        return fits(0);
      }
      case db::StorageType::Blob: {
        const void* bytes = sqlite3_column_blob(raw, index);
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(raw, index));
        TRY(fits((size + 2) / 3 * 4));
        text_ += R"({"$blob":")";
        text_ += crypto::encode_base64(std::string_view(static_cast<const char*>(bytes), size));
        text_ += R"("})";
        return fits(0);
      }
      case db::StorageType::Null:
        text_ += "null";
        return {};
    }
    return {};
  }

  // Whether `more` bytes still fit after what is written.
  Result<void> fits(std::size_t more) const {
    if (text_.size() + more <= limits_.select_bytes) return {};
    return std::unexpected("The select's answer is larger than " + size_text(limits_.select_bytes) +
                           "; ask for fewer rows or columns");
  }

  const PageLimits& limits_;
  std::string text_;
  std::size_t rows_ = 0;
};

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

// Reads back the busy time-out a page statement set, so that the call's own handler keeps it.
void read_busy_timeout(db::Connection& conn, PageCall& call) {
  call.busy_timeout_set = false;
  if (auto stmt = conn.prepare("PRAGMA busy_timeout"); stmt && stmt->step().value_or(false)) {
    call.busy_timeout_ms = static_cast<int>(stmt->int64(0).value_or(call.busy_timeout_ms));
  }
}

// Runs each statement of `query` in turn; `on_row` sees every row any of them returns and may
// end the call with an error.
template <typename OnRow>
Result<ExecuteResult> run(db::Connection& conn, PageCall& call, const std::string& query,
                          const json::Value& values, OnRow&& on_row) {
  static const json::Array kNoValues;
  const json::Array& list = values.is_array() ? values.as_array() : kNoValues;
  if (!values.is_array() && !values.is_null()) return std::unexpected("values must be a list");

  ExecuteResult result;
  const char* tail = query.c_str();
  const char* end = query.c_str() + query.size();
  while (tail < end) {
    sqlite3_stmt* raw = nullptr;
    const char* next = nullptr;
    // The library's own handler while the statement is prepared, so that "PRAGMA busy_timeout"
    // reads and sets the page's value; the call's handler while it runs.
    sqlite3_busy_timeout(conn.raw(), call.busy_timeout_ms);
    int rc = sqlite3_prepare_v2(conn.raw(), tail, static_cast<int>(end - tail), &raw, &next);
    if (rc != SQLITE_OK) {
      return std::unexpected(db_error(db::DbError{rc & 0xff, sqlite3_errmsg(conn.raw())}, call));
    }
    tail = next;
    if (raw == nullptr) break;
    auto stmt = db::Statement::adopt(raw, conn.raw());
    if (call.busy_timeout_set) read_busy_timeout(conn, call);
    sqlite3_busy_handler(conn.raw(), on_busy, &call);
    for (int i = 1; i <= stmt.bind_parameter_count(); ++i) {
      const json::Value* value = TRY(value_for(stmt, i, list));
      if (auto bound = bind_value(stmt, i, *value); !bound)
        return std::unexpected(db_error(bound.error(), call));
    }
    const sqlite3_int64 before = sqlite3_total_changes64(conn.raw());
    for (;;) {
      auto row = stmt.step();
      if (!row) return std::unexpected(db_error(row.error(), call));
      if (!*row) break;
      TRY(on_row(stmt));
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

// Pragmas a page may read but not set: the schema's trust, the heap limits of the whole process
// (a low one fails every statement of the back end), and what lets the connection's memory grow
// past its page cache.
bool fixed_pragma(const char* name) {
  constexpr const char* kFixed[] = {"trusted_schema", "soft_heap_limit", "hard_heap_limit", "cache_size",
                                    "cache_spill",    "temp_store",      "mmap_size"};
  return std::ranges::any_of(kFixed, [name](const char* fixed) { return sqlite3_stricmp(name, fixed) == 0; });
}

// The pages' connections reach no database but their own and no native code: attaching one is
// refused at prepare time (and the connection may hold none besides "main" and "temp" anyway),
// so are the native functions and the fixed pragmas. A page's busy time-out is noted for the
// call's own busy handler.
int authorize(void* arg, int action, const char* arg1, const char* arg2, const char*, const char*) {
  switch (action) {
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
      return SQLITE_DENY;
    case SQLITE_FUNCTION:
      return native_function(arg2) ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_PRAGMA:
      if (arg2 == nullptr) return SQLITE_OK;
      if (sqlite3_stricmp(arg1, "busy_timeout") == 0) static_cast<PageCall*>(arg)->busy_timeout_set = true;
      return fixed_pragma(arg1) ? SQLITE_DENY : SQLITE_OK;
    default:
      return SQLITE_OK;
  }
}

Result<void> confine(db::Connection& conn, PageCall& call) {
  sqlite3_limit(conn.raw(), SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_limit(conn.raw(), SQLITE_LIMIT_LENGTH, call.limits->value_bytes);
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
  if (sqlite3_set_authorizer(conn.raw(), authorize, &call) != SQLITE_OK)
    return std::unexpected(std::string("Failed to restrict the database connection"));
  sqlite3_progress_handler(conn.raw(), kProgressSteps, on_progress, &call);
  call.conn = conn.raw();
  call.busy_timeout_ms = db::kBusyTimeoutMs;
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

SqlPlugin::SqlPlugin() : SqlPlugin([] { return paths::app_data_dir(); }) {}

SqlPlugin::SqlPlugin(DirResolver app_data_dir, PageLimits limits)
    : app_data_dir_(std::move(app_data_dir)),
      limits_(limits),
      watch_([this](const std::stop_token& stop) { watch(stop); }) {}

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
  auto loaded = std::make_shared<Loaded>();
  loaded->conn = TRY(db::open_database_file(file));
  loaded->call.limits = &limits_;
  TRY(confine(loaded->conn, loaded->call));
  loaded_.emplace(key, loaded);
  return loaded;
}

bool SqlPlugin::transaction_overdue(const Loaded& loaded, Clock::time_point now) const {
  const auto since = loaded.call.transaction_since.load();
  return since != 0 && sqlite3_get_autocommit(loaded.conn.raw()) == 0 &&
         now - Clock::time_point(Clock::duration(since)) >= limits_.transaction_time;
}

void SqlPlugin::end_transaction(Loaded& loaded, Clock::time_point now) {
  if (sqlite3_get_autocommit(loaded.conn.raw()) == 0) (void)loaded.conn.execute_batch("ROLLBACK");
  loaded.call.transaction_since.store(0);
  loaded.refused_until = now + limits_.refusal;
  loaded.rollback_untold = true;
}

template <typename T, typename Body>
Result<T> SqlPlugin::call(Owner owner, const std::string& db, Body&& body) {
  auto loaded = TRY(get_or_load(owner, db));
  std::lock_guard lock(loaded->mutex);
  PageCall& call = loaded->call;
  const auto started = Clock::now();
  // The page learns of a rollback it did not ask for, and a writer that waited for the lock
  // takes it before the page can open another transaction.
  if (loaded->rollback_untold || (loaded->refused_until && started < *loaded->refused_until)) {
    loaded->rollback_untold = false;
    return std::unexpected(transaction_text(limits_));
  }
  loaded->refused_until.reset();
  call.running = true;
  call.started = started;
  call.lock_waits = {};
  call.stopped = PageCall::Stop::None;
  Result<T> result = body(loaded->conn, call);
  call.running = false;
  sqlite3_busy_timeout(loaded->conn.raw(), call.busy_timeout_ms);

  const auto now = Clock::now();
  if (call.stopped == PageCall::Stop::TransactionTime || transaction_overdue(*loaded, now)) {
    end_transaction(*loaded, now);
    loaded->rollback_untold = false;
    return std::unexpected(transaction_text(limits_));
  }
  if (sqlite3_get_autocommit(loaded->conn.raw()) != 0) {
    call.transaction_since.store(0);
  } else if (call.transaction_since.load() == 0) {
    call.transaction_since.store(now.time_since_epoch().count());
    {
      std::lock_guard watch_lock(mutex_);
      ++transactions_opened_;
    }
    transaction_opened_.notify_all();
  }
  return result;
}

void SqlPlugin::watch(const std::stop_token& stop) {
  runtime::set_current_thread_name("sql-page-watch");
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    const auto now = Clock::now();
    std::vector<std::shared_ptr<Loaded>> overdue;
    std::optional<Clock::time_point> next;
    for (const auto& [key, loaded] : loaded_) {
      const auto since = loaded->call.transaction_since.load();
      if (since == 0) continue;
      const auto due = Clock::time_point(Clock::duration(since)) + limits_.transaction_time;
      if (due <= now) {
        overdue.push_back(loaded);
      } else if (!next || due < *next) {
        next = due;
      }
    }
    if (!overdue.empty()) {
      // A call still running on one of them ends itself at the bound; this waits for it.
      lock.unlock();
      for (const auto& loaded : overdue) {
        std::lock_guard call_lock(loaded->mutex);
        if (transaction_overdue(*loaded, Clock::now())) end_transaction(*loaded, Clock::now());
      }
      lock.lock();
      continue;
    }
    const auto seen = transactions_opened_;
    const auto opened = [this, seen] { return transactions_opened_ != seen; };
    if (next) {
      transaction_opened_.wait_until(lock, stop, *next, opened);
    } else {
      transaction_opened_.wait(lock, stop, opened);
    }
  }
}

Result<std::string> SqlPlugin::load(Owner owner, const std::string& db) {
  TRY(get_or_load(owner, db));
  return db;
}

Result<ExecuteResult> SqlPlugin::execute(Owner owner, const std::string& db, const std::string& query,
                                         const json::Value& values) {
  return call<ExecuteResult>(owner, db, [&](db::Connection& conn, PageCall& page_call) {
    return run(conn, page_call, query, values, [](const db::Statement&) { return Result<void>{}; });
  });
}

Result<std::string> SqlPlugin::select(Owner owner, const std::string& db, const std::string& query,
                                      const json::Value& values) {
  return call<std::string>(owner, db, [&](db::Connection& conn, PageCall& page_call) -> Result<std::string> {
    Answer answer(limits_);
    TRY(run(conn, page_call, query, values,
            [&answer](const db::Statement& stmt) { return answer.add_row(stmt); }));
    return std::move(answer).finish();
  });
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
  if (command == "select") return select(owner, *db, query, values);
  if (command == "close") return json::dump(json::Value(close(owner, db)));
  return std::unexpected("Unknown SQL command: " + std::string(command));
}

}  // namespace zarn::sql_access
