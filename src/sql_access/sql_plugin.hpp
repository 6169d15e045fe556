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
//
// Nor can a page take the process's memory or the back end's write lock for long: a value holds
// at most 16 MiB, a select answers a bounded number of rows and bytes (a blob as its base64 text,
// {"$blob": "..."}), one call may run for a few seconds besides its lock waits, and a transaction
// left open past its bound is rolled back, after which the connection refuses calls for a moment
// so that a waiting back-end writer gets the lock. The pragmas that set process-wide heap limits
// or grow the connection's memory are refused.

#include <atomic>
#include <chrono>
#include <condition_variable>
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
#include <thread>
#include <utility>

#include "base/db/sqlite.hpp"
#include "base/json/value.hpp"
#include "base/result/result.hpp"
#include "platform/shell/sql_core.hpp"

struct sqlite3;

namespace zarn::sql_access {

struct ExecuteResult {
  std::int64_t rows_affected = 0;
  std::int64_t last_insert_id = 0;
};

// Who holds a connection: one page document (the shell's document id).
using Owner = std::uint64_t;

// The only address the pages may load.
inline constexpr std::string_view kDatabaseAddress = "sqlite:zarn.db";

// The bounds of the pages' connections.
struct PageLimits {
  // The largest text or blob a statement may make or read.
  int value_bytes = 16 << 20;
  // What one select may answer: rows, and bytes of its JSON text.
  std::size_t select_rows = 100'000;
  std::size_t select_bytes = std::size_t{32} << 20;
  // How long one call may run, its waits for another connection's lock not counted.
  std::chrono::milliseconds call_time{5'000};
  // How long a transaction may stay open: past it, it is rolled back, and the connection then
  // refuses calls for `refusal` so that a writer waiting for the lock gets it.
  std::chrono::milliseconds transaction_time{10'000};
  std::chrono::milliseconds refusal{1'000};
};

// The call running on one page connection, as its progress, busy and authorizer handlers see it.
struct PageCall {
  using Clock = std::chrono::steady_clock;
  // Why the progress handler stopped the call, if it did.
  enum class Stop { None, CallTime, TransactionTime };

  sqlite3* conn = nullptr;
  const PageLimits* limits = nullptr;
  bool running = false;
  Clock::time_point started;
  Clock::duration lock_waits{};
  Clock::time_point lock_wait_started;
  // The page's own busy time-out; a statement that sets it marks it for reading back.
  int busy_timeout_ms = 0;
  bool busy_timeout_set = false;
  Stop stopped = Stop::None;
  // When the connection's open transaction was first seen, in ticks of Clock; 0 when none is
  // open. The watch thread reads it without the call's mutex.
  std::atomic<Clock::rep> transaction_since{0};
};

class SqlPlugin final : public shell::sql::SqlCore {
 public:
  using DirResolver = std::function<Result<std::filesystem::path>()>;
  // Databases live in the application data directory of the paths resolver.
  SqlPlugin();
  explicit SqlPlugin(DirResolver app_data_dir, PageLimits limits = {});

  ~SqlPlugin() override;

  // Opens the owner's connection once (later loads reuse it) and answers the address.
  Result<std::string> load(Owner owner, const std::string& db);

  // Runs every statement of `query` with `values` (a JSON array; `$N` and `?N` take element N,
  // other parameters take their position). A database not loaded yet is loaded first.
  Result<ExecuteResult> execute(Owner owner, const std::string& db, const std::string& query,
                                const json::Value& values);

  // Like execute, answering the JSON text of the rows: objects keyed by column name, in column
  // order. A select past the row or byte bound is refused as a whole.
  Result<std::string> select(Owner owner, const std::string& db, const std::string& query,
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
  using Clock = PageCall::Clock;

  struct Loaded {
    std::mutex mutex;  // one call at a time on the connection
    db::Connection conn;
    PageCall call;
    // After a forced rollback: calls are refused until then, and the first one is told why.
    std::optional<Clock::time_point> refused_until;
    bool rollback_untold = false;
    ~Loaded();
  };
  using Key = std::pair<Owner, std::string>;

  Result<std::shared_ptr<Loaded>> get_or_load(Owner owner, const std::string& db);
  // Runs `body` on the owner's connection as one call, within the call's bounds.
  template <typename T, typename Body>
  Result<T> call(Owner owner, const std::string& db, Body&& body);
  // With the call's mutex held: whether the connection's transaction has been open past its
  // bound, and its end (rolled back, the connection refusing calls for a moment).
  bool transaction_overdue(const Loaded& loaded, Clock::time_point now) const;
  void end_transaction(Loaded& loaded, Clock::time_point now);
  // Rolls back, on the watch thread, the transactions that idle pages left open too long.
  void watch(const std::stop_token& stop);

  DirResolver app_data_dir_;
  PageLimits limits_;
  mutable std::mutex mutex_;
  std::condition_variable_any transaction_opened_;
  std::uint64_t transactions_opened_ = 0;
  std::map<Key, std::shared_ptr<Loaded>> loaded_;
  std::set<Owner> ended_;
  std::jthread watch_;  // last: it stops and joins before the connections go
};

// The answer of "plugin:sql|execute": [rowsAffected, lastInsertId].
json::Value write_json(const ExecuteResult& result);

// The file an address names: only "sqlite:zarn.db", the application database.
Result<std::filesystem::path> database_path(const std::filesystem::path& app_data_dir, const std::string& db);

}  // namespace zarn::sql_access
