/*
 * Wraps SQLite handles in owning objects and turns result codes into DbError values. A Connection
 * prepares Statements, a Statement binds, steps and reads columns, and a Transaction keeps a
 * pointer to its Connection, which must therefore stay in place for as long as the Transaction
 * lives. Library error text comes from the connection, so it is fetched right after the failing
 * call, before another call can replace it. The typed reads compare the storage type first, since
 * SQLite's column functions would convert the value.
 */
#include "base/db/sqlite.hpp"

#include <sqlite3.h>

#include <climits>
#include <mutex>

#include "base/logging/log.hpp"

namespace zarn::db {

namespace {

constexpr std::string_view kLibraryLogTarget = "sqlite";

// Warnings and errors of the library go into the log under "sqlite" as the library words them;
// we add no statement text of our own. A schema change that the library recovers from by
// preparing the statement again is routine, and notices (a WAL file recovered on open) are
// informational: both stay below the cap of the target.
logging::Level library_log_level(int code) {
  // The low byte is the primary code and the bits above it add detail: 283 (a recovered WAL file)
  // & 0xff is 27, SQLITE_NOTICE.
  switch (code & 0xff) {
    case SQLITE_NOTICE:
      return logging::Level::Info;
    case SQLITE_SCHEMA:
      return logging::Level::Debug;
    case SQLITE_WARNING:
      return logging::Level::Warn;
    default:
      return logging::Level::Error;
  }
}

void library_log(void*, int code, const char* message) {
  const logging::Level level = library_log_level(code);
  // Tested before the text is formatted, so a filtered message costs no string.
  if (!logging::enabled(level, kLibraryLogTarget)) return;
  logging::detail::emit(level, kLibraryLogTarget,
                        fmt::format("({}) {}", code, message != nullptr ? message : ""));
}

// The error log is routed before the library is first initialised, and opening a connection
// initialises it: so every connection of the process goes through here first.
void route_library_log() {
  // sqlite3_config must not run on several threads at once; call_once also makes a second opener
  // wait until the first has finished here.
  static std::once_flag once;
  std::call_once(once, [] {
    if (sqlite3_config(SQLITE_CONFIG_LOG, &library_log, nullptr) != SQLITE_OK) {
      logging::warn(kLibraryLogTarget, "SQLite was initialised before its error log could be routed");
    }
  });
}

DbError library_error(sqlite3* db, int rc) {
  DbError error;
  // Callers compare with primary codes: 517 (SQLITE_BUSY_SNAPSHOT) becomes 5 (SQLITE_BUSY).
  error.code = rc & 0xff;
  // The connection's message describes the last failure on it; fall back to the code's text when
  // there is no connection (a failed open with no handle).
  const char* msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  // The text is copied because the library may overwrite its buffer on the next call.
  error.message = msg != nullptr ? msg : sqlite3_errstr(rc);
  return error;
}

StorageType to_storage(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return StorageType::Integer;
    case SQLITE_FLOAT:
      return StorageType::Real;
    case SQLITE_TEXT:
      return StorageType::Text;
    case SQLITE_BLOB:
      return StorageType::Blob;
    // SQLITE_NULL has no case of its own and lands here.
    default:
      return StorageType::Null;
  }
}

}  // namespace

std::string_view storage_type_name(StorageType type) {
  switch (type) {
    case StorageType::Integer:
      return "Integer";
    case StorageType::Real:
      return "Real";
    case StorageType::Text:
      return "Text";
    case StorageType::Blob:
      return "Blob";
    case StorageType::Null:
      return "Null";
  }
  return "Null";
}

DbError no_rows_error() { return DbError{0, "Query returned no rows"}; }

// --- Statement ---

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), db_(std::exchange(other.db_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held so far is finalised before the new one is taken over; the self-assignment
    // test above keeps this from destroying the handle that should stay.
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

DbError Statement::error_from(int rc) const { return library_error(db_, rc); }

DbResult<void> Statement::bind(int index, std::int64_t value) {
  if (int rc = sqlite3_bind_int64(stmt_, index, value); rc != SQLITE_OK)
    return std::unexpected(error_from(rc));
  return {};
}

DbResult<void> Statement::bind(int index, double value) {
  if (int rc = sqlite3_bind_double(stmt_, index, value); rc != SQLITE_OK)
    return std::unexpected(error_from(rc));
  return {};
}

DbResult<void> Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may go
  // away straight afterwards. The length is passed, so no terminator is needed. A view whose data
  // pointer is null binds NULL, not an empty text.
  int rc = sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(error_from(rc));
  return {};
}

DbResult<void> Statement::bind(int index, std::nullptr_t) {
  if (int rc = sqlite3_bind_null(stmt_, index); rc != SQLITE_OK) return std::unexpected(error_from(rc));
  return {};
}

DbResult<void> Statement::bind_blob(int index, std::string_view bytes) {
  int rc = sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return std::unexpected(error_from(rc));
  return {};
}

DbResult<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Everything but a row or the end is a failure, including SQLITE_BUSY once the busy time-out has
  // run out.
  return std::unexpected(error_from(rc));
}

// Makes the statement ready to run again with every parameter NULL. sqlite3_reset repeats the
// error of a failed last step, so an error from here can be that earlier one.
DbResult<void> Statement::reset() {
  sqlite3_clear_bindings(stmt_);
  if (int rc = sqlite3_reset(stmt_); rc != SQLITE_OK) return std::unexpected(error_from(rc));
  return {};
}

int Statement::bind_parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_name(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return name != nullptr ? name : "";
}

StorageType Statement::column_type(int index) const { return to_storage(sqlite3_column_type(stmt_, index)); }

// Tests the index first, so a wrong column number is not reported as a wrong type. A NULL in the
// first column "id" read as text gives "Invalid column type Null at index: 0, name: id".
DbError Statement::type_error(int index, StorageType found) const {
  if (index < 0 || index >= column_count()) {
    return DbError{0, "Invalid column index: " + std::to_string(index)};
  }
  return DbError{0, "Invalid column type " + std::string(storage_type_name(found)) +
                        " at index: " + std::to_string(index) + ", name: " + column_name(index)};
}

DbResult<std::string> Statement::text(int index) const {
  StorageType type = column_type(index);
  if (type != StorageType::Text || index >= column_count()) return std::unexpected(type_error(index, type));
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  // The size is asked for after the text, so that it belongs to the UTF-8 form just fetched. It
  // also keeps zero bytes inside the text, where a plain C string would stop.
  int size = sqlite3_column_bytes(stmt_, index);
  return std::string(data != nullptr ? data : "", static_cast<std::size_t>(size));
}

DbResult<std::optional<std::string>> Statement::opt_text(int index) const {
  // Only a stored NULL gives the empty optional; an index past the last column goes on to text()
  // and returns its index error.
  if (index < column_count() && column_type(index) == StorageType::Null) return std::optional<std::string>{};
  return std::optional<std::string>(TRY(text(index)));
}

DbResult<std::int64_t> Statement::int64(int index) const {
  StorageType type = column_type(index);
  if (type != StorageType::Integer || index >= column_count())
    return std::unexpected(type_error(index, type));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

DbResult<std::optional<std::int64_t>> Statement::opt_int64(int index) const {
  if (index < column_count() && column_type(index) == StorageType::Null) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>(TRY(int64(index)));
}

DbResult<std::int32_t> Statement::int32(int index) const {
  // Read at full width first, so 2147483648 is refused instead of wrapping to a negative number.
  const std::int64_t value = TRY(int64(index));
  if (value < INT32_MIN || value > INT32_MAX) {
    return std::unexpected(
        DbError{0, "Integer " + std::to_string(value) + " out of range at index " + std::to_string(index)});
  }
  return static_cast<std::int32_t>(value);
}

DbResult<double> Statement::real(int index) const {
  StorageType type = column_type(index);
  // An Integer is refused as well: a stored 3 does not read as 3.0.
  if (type != StorageType::Real || index >= column_count()) return std::unexpected(type_error(index, type));
  return sqlite3_column_double(stmt_, index);
}

// Unlike the other reads this one checks no type. The library gives a null pointer for NULL and
// for a zero-length blob, so both come back as an empty string.
std::string Statement::blob(int index) const {
  const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, index));
  int size = sqlite3_column_bytes(stmt_, index);
  return data != nullptr ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// --- Connection ---

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() {
  // With sqlite3_close_v2 the handle lives on until its last statement is finalised, so a
  // Statement may be dropped after its Connection.
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

DbResult<Connection> Connection::open(const std::filesystem::path& file, int flags) {
  route_library_log();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and must be closed; the
    // error is therefore built before the close.
    DbError error = library_error(db, rc);
    if (db != nullptr) sqlite3_close_v2(db);
    return std::unexpected(std::move(error));
  }
  sqlite3_extended_result_codes(db, 0);
  return Connection(db);
}

// When a statement fails, those before it keep their effect unless the caller has opened a
// transaction around the batch.
DbResult<void> Connection::execute_batch(std::string_view sql) {
  // Statement by statement, so a trailing comment or blank needs no special case and every
  // statement's own failure is reported.
  const char* tail = sql.data();
  const char* end = sql.data() + sql.size();
  while (tail < end) {
    sqlite3_stmt* raw_stmt = nullptr;
    const char* next = nullptr;
    int rc = sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &raw_stmt, &next);
    if (rc != SQLITE_OK) return std::unexpected(library_error(db_, rc));
    if (raw_stmt == nullptr) break;  // only whitespace or comments left
    Statement stmt(raw_stmt, db_);
    while (TRY(stmt.step())) {
    }
    // For "A; B" the first pass leaves `next` just behind the semicolon, and the second pass
    // prepares B.
    tail = next;
  }
  return {};
}

// Compiles the first statement of the text only. Blank text or a lone comment prepares without
// error but yields no statement; that becomes an error, so the returned Statement holds a real
// handle.
DbResult<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* raw_stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw_stmt, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(library_error(db_, rc));
  if (raw_stmt == nullptr) return std::unexpected(DbError{SQLITE_MISUSE, "not an SQL statement"});
  return Statement(raw_stmt, db_);
}

DbResult<void> Connection::set_busy_timeout_ms(int ms) {
  if (int rc = sqlite3_busy_timeout(db_, ms); rc != SQLITE_OK) return std::unexpected(library_error(db_, rc));
  return {};
}

// Counts the rows of the latest INSERT, UPDATE or DELETE on this connection; other statements
// leave the number as it was.
std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

// --- Transaction ---

DbResult<Transaction> Transaction::begin(Connection& conn, TransactionKind kind) {
  // IMMEDIATE takes the write lock now, so a busy database shows up here; DEFERRED takes its locks
  // at the first read or write.
  TRY(conn.execute_batch(kind == TransactionKind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED"));
  return Transaction(&conn);
}

Transaction::~Transaction() {
  // A rollback that fails here has nothing to report to; the transaction ends with the connection
  // at the latest.
  if (conn_ != nullptr && conn_->in_transaction()) (void)conn_->execute_batch("ROLLBACK");
}

DbResult<void> Transaction::commit() {
  auto done = conn_->execute_batch("COMMIT");
  // A COMMIT refused as busy leaves the transaction open. The pointer is kept in that case, so the
  // caller can try again or let the destructor roll back.
  if (done) conn_ = nullptr;
  return done;
}

DbResult<void> Transaction::rollback() {
  // The pointer is given up first, so the destructor does nothing afterwards, whatever the result.
  Connection* conn = std::exchange(conn_, nullptr);
  return conn->execute_batch("ROLLBACK");
}

}  // namespace zarn::db
