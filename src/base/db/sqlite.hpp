#pragma once

// A small owning wrapper over sqlite3: one connection, prepared statements with positional binds,
// and column reads that refuse a value of the wrong storage type instead of converting it. The
// first connection of the process routes the library's warnings and errors into the log under
// the target "sqlite".

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/result/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace zarn::db {

// A failure of the database library or of a typed read. `text()` is the message the callers put
// after their own fixed step text.
struct DbError {
  int code = 0;  // primary result code (SQLITE_BUSY, ...); 0 for conversion and no-row errors
  std::string message;
  const std::string& text() const { return message; }
};

template <typename T>
using DbResult = std::expected<T, DbError>;

// Storage classes as SQLite reports them for one value.
enum class StorageType { Integer, Real, Text, Blob, Null };
std::string_view storage_type_name(StorageType type);

DbError no_rows_error();

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Positional parameters are 1-based, as ?1, ?2 in the SQL text.
  DbResult<void> bind(int index, std::int64_t value);
  DbResult<void> bind(int index, double value);
  DbResult<void> bind(int index, std::string_view value);
  DbResult<void> bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  DbResult<void> bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  DbResult<void> bind(int index, std::nullptr_t);
  DbResult<void> bind_blob(int index, std::string_view bytes);
  template <typename T>
  DbResult<void> bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, nullptr);
    return bind(index, *value);
  }
  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, std::int64_t> && !std::is_same_v<T, bool>)
  DbResult<void> bind(int index, T value) {
    return bind(index, static_cast<std::int64_t>(value));
  }

  // Binds the arguments to ?1, ?2, ... in order.
  template <typename... Args>
  DbResult<void> bind_all(const Args&... args) {
    int index = 0;
    DbResult<void> result;
    ((result = result ? bind(++index, args) : result), ...);
    return result;
  }

  // Runs to the next row: true when a row is ready, false when the statement is done.
  DbResult<bool> step();
  DbResult<void> reset();
  int bind_parameter_count() const;

  // Reads of the current row. Each refuses a stored value of another type with a conversion error
  // instead of converting it: a NULL or a text never reads as 0.
  int column_count() const;
  std::string column_name(int index) const;
  StorageType column_type(int index) const;
  DbResult<std::string> text(int index) const;
  DbResult<std::optional<std::string>> opt_text(int index) const;
  DbResult<std::int64_t> int64(int index) const;
  DbResult<std::optional<std::int64_t>> opt_int64(int index) const;
  DbResult<std::int32_t> int32(int index) const;
  DbResult<double> real(int index) const;
  std::string blob(int index) const;

  sqlite3_stmt* raw() const { return stmt_; }
  // Takes ownership of a statement prepared on `db` by the caller.
  static Statement adopt(sqlite3_stmt* stmt, sqlite3* db) { return Statement(stmt, db); }

 private:
  friend class Connection;
  Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  DbError error_from(int rc) const;
  DbError type_error(int index, StorageType found) const;
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
};

class Connection {
 public:
  Connection() = default;
  Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Opens with the given sqlite3_open_v2 flags. The error text is the library's message.
  static DbResult<Connection> open(const std::filesystem::path& file, int flags);

  // Runs one or more statements with no parameters (schema scripts, pragmas, BEGIN/COMMIT).
  DbResult<void> execute_batch(std::string_view sql);
  DbResult<Statement> prepare(std::string_view sql);
  DbResult<void> set_busy_timeout_ms(int ms);

  // Prepares, binds the arguments to ?1.. and runs the statement to its end; returns the number of
  // rows it changed.
  template <typename... Args>
  DbResult<std::int64_t> execute(std::string_view sql, const Args&... args) {
    Statement stmt = TRY(prepare(sql));
    TRY(stmt.bind_all(args...));
    while (TRY(stmt.step())) {
    }
    return changes();
  }

  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  bool in_transaction() const;
  sqlite3* raw() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

enum class TransactionKind { Deferred, Immediate };

// A transaction that rolls back when dropped unless it was committed.
class Transaction {
 public:
  static DbResult<Transaction> begin(Connection& conn, TransactionKind kind);
  Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  DbResult<void> commit();
  DbResult<void> rollback();

 private:
  explicit Transaction(Connection* conn) : conn_(conn) {}
  Connection* conn_ = nullptr;
};

}  // namespace zarn::db
