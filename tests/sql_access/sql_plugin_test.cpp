/*
 * Checks SqlPlugin, through which page documents run SQL on the application's database. Each call
 * names an owner, and an owner keeps one connection between calls, which is why transactions,
 * settings and time limits can span several calls. Rows come back as JSON text and failures as
 * error text. A direct connection to the same file stands for the back end wherever locks matter.
 * Statements that could crash or hang the process run in a forked child, and the parent judges its
 * exit status.
 */
#include "sql_access/sql_plugin.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "base/crypto/base64.hpp"
#include "base/db/db.hpp"
#include "base/json/parse.hpp"
#include "base/json/write.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace zarn::sql_access {
namespace {

namespace fs = std::filesystem;

// The owner that most calls here act for. Its value has no meaning beyond differing from that of
// another document.
constexpr Owner kPage = 7;

// The parse result is used unchecked, so the text must be valid JSON.
json::Value values(std::string_view text) { return *json::parse_payload(text); }

class Sql : public ::testing::Test {
 protected:
  // The fixture does not create this folder. The first load has to.
  fs::path dir() const { return tmp_.path() / "ai.zarn.desktop"; }
  // Declared before the plugin and so destroyed after it: the connections are closed before the
  // folder goes.
  zarn::testing::TempDir tmp_;
  SqlPlugin plugin_{[this] { return zarn::Result<fs::path>(dir()); }};
};

TEST_F(Sql, loading_zarn_db_opens_the_application_database_with_its_settings) {
  auto loaded = plugin_.load(kPage, "sqlite:zarn.db");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, "sqlite:zarn.db");
  struct stat st{};
  ASSERT_EQ(::stat((dir() / "zarn.db").c_str(), &st), 0);
  // Only the owner of the file may read or write it, whatever the process's file mask would allow.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto mode = plugin_.select(kPage, "sqlite:zarn.db", "PRAGMA journal_mode", values("[]"));
  ASSERT_TRUE(mode);
  // Write-ahead logging lets one connection read while another writes, which the tests with two
  // documents rely on.
  EXPECT_EQ(*mode, R"([{"journal_mode":"wal"}])");
  auto busy = plugin_.select(kPage, "sqlite:zarn.db", "PRAGMA busy_timeout", values("[]"));
  EXPECT_EQ(*busy, R"([{"timeout":5000}])");
}

TEST_F(Sql, a_value_is_stored_literally_and_never_runs_as_sql) {
  ASSERT_TRUE(plugin_.execute(kPage, "sqlite:zarn.db", "CREATE TABLE x (id INTEGER PRIMARY KEY, v TEXT)",
                              values("[]")));
  const std::string evil = "'); DROP TABLE x;--";
  json::Value args = json::Value::array();
  args.push_back(json::Value(evil));
  auto done = plugin_.execute(kPage, "sqlite:zarn.db", "INSERT INTO x (v) VALUES ($1)", args);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->rows_affected, 1);
  EXPECT_EQ(done->last_insert_id, 1);
  // On the page's side the result is a plain array of two numbers, without member names.
  EXPECT_EQ(json::dump(write_json(*done)), "[1,1]");
  // The same array is bound again, so the text must also match itself in a comparison.
  auto rows = plugin_.select(kPage, "sqlite:zarn.db", "SELECT v FROM x WHERE v = $1", args);
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(*rows, R"([{"v":"'); DROP TABLE x;--"}])");
}

TEST_F(Sql, page_calls_by_command_and_payload_answer_json) {
  // The answer is JSON text, so a plain string comes back with its quotes.
  EXPECT_EQ(*plugin_.handle(kPage, "load", R"({"db":"sqlite:zarn.db"})"), R"("sqlite:zarn.db")");
  // The payload leaves out "values", which a statement without parameters may do. The longer raw
  // string mark is needed because the SQL itself contains a bracket followed by a quote.
  ASSERT_TRUE(
      plugin_.handle(kPage, "execute", R"js({"db":"sqlite:zarn.db","query":"CREATE TABLE x (v TEXT)"})js"));
  auto inserted = plugin_.handle(
      kPage, "execute",
      R"js({"db":"sqlite:zarn.db","query":"INSERT INTO x (v) VALUES ($1)","values":["'); DROP TABLE x;--"]})js");
  ASSERT_TRUE(inserted) << inserted.error();
  EXPECT_EQ(*inserted, "[1,1]");
  EXPECT_EQ(
      *plugin_.handle(kPage, "select", R"({"db":"sqlite:zarn.db","query":"SELECT v FROM x","values":[]})"),
      R"js([{"v":"'); DROP TABLE x;--"}])js");
  auto missing = plugin_.handle(kPage, "select", R"({"db":"sqlite:zarn.db"})");
  ASSERT_FALSE(missing);
  // The missing member is named before any SQL runs.
  EXPECT_EQ(missing.error(), "invalid args: missing field `query`");
  EXPECT_EQ(*plugin_.handle(kPage, "close", R"({"db":"sqlite:zarn.db"})"), "true");
}

TEST_F(Sql, numbered_parameters_take_their_own_element_whatever_their_order) {
  ASSERT_TRUE(plugin_.execute(kPage, "sqlite:zarn.db", "CREATE TABLE t (a, b, c, d, e, f)", values("[]")));
  // Column a takes $3 and so gets -3, b takes $1 and gets "one", and c takes $2 and gets 2.5.
  // Binding by order of appearance would mix them up.
  auto done = plugin_.execute(kPage, "sqlite:zarn.db", "INSERT INTO t VALUES ($3, $1, $2, $4, $5, $6)",
                              values(R"([ "one", 2.5, -3, true, null, {"k":[1]} ])"));
  ASSERT_TRUE(done) << done.error();
  auto rows = plugin_.select(kPage, "sqlite:zarn.db", "SELECT *, typeof(d) AS td FROM t", values("[]"));
  ASSERT_TRUE(rows);
  // SQLite has no boolean type, so true is stored as the integer 1. The object is stored as its
  // JSON text, and null stays null.
  EXPECT_EQ(*rows, R"([{"a":-3,"b":"one","c":2.5,"d":1,"e":null,"f":"{\"k\":[1]}","td":"integer"}])");
}

TEST_F(Sql, missing_values_and_bad_addresses_are_refused) {
  ASSERT_TRUE(plugin_.execute(kPage, "sqlite:zarn.db", "CREATE TABLE t (a)", values("[]")));
  // $2 asks for a second value where one is given. The call fails instead of storing a null.
  auto missing = plugin_.execute(kPage, "sqlite:zarn.db", "INSERT INTO t VALUES ($2)", values(R"(["only"])"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No value bound for parameter $2 (1 values given)");
  // Covers steps out of the folder, absolute paths, memory databases, an empty name, another
  // scheme, a URI with options and a subfolder.
  for (const char* db : {"sqlite:../escape.db", "sqlite:/etc/passwd", "sqlite::memory:", "sqlite:",
                         "mysql:zarn.db", "sqlite:file:x.db?mode=ro", "sqlite:a/b.db"}) {
    auto refused = plugin_.load(kPage, db);
    EXPECT_FALSE(refused) << db;
  }
  // The database's own side files and the other files of the data folder are no databases.
  ASSERT_TRUE(plugin_.execute(kPage, "sqlite:zarn.db", "INSERT INTO t VALUES (1)", values("[]")));
  fs::create_directories(dir());
  // A real file with known content, so that the check further down can tell whether a refused load
  // changed it.
  zarn::testing::write_file(dir() / "settings.json", R"({"theme":"dark"})");
  // One name is accepted, compared with case: even "ZARN.DB" is refused, and so is a plain new
  // name like "other.db".
  for (const char* db : {"sqlite:zarn.db-wal", "sqlite:zarn.db-journal", "sqlite:zarn.db-shm",
                         "sqlite:settings.json", "sqlite:other.db", "sqlite:ZARN.DB"}) {
    auto refused = plugin_.load(kPage, db);
    ASSERT_FALSE(refused) << db;
    EXPECT_EQ(refused.error(), std::string("Invalid database path: ") + db);
  }
  EXPECT_EQ(zarn::testing::read_file(dir() / "settings.json"), R"({"theme":"dark"})");
  EXPECT_FALSE(fs::exists(dir() / "other.db"));
  EXPECT_FALSE(fs::exists(tmp_.path() / "escape.db"));
  auto syntax = plugin_.execute(kPage, "sqlite:zarn.db", "INSERT INTO", values("[]"));
  ASSERT_FALSE(syntax);
  // The error begins with SQLite's own result code. 1 is its general error, used for syntax.
  EXPECT_EQ(syntax.error(), "(code: 1) incomplete input");
}

TEST_F(Sql, a_transaction_spans_calls_on_the_one_connection_and_several_statements_run) {
  // Three statements in one text must all run, since the count at the end needs both the table and
  // its first row.
  ASSERT_TRUE(plugin_.execute(kPage, "sqlite:zarn.db",
                              "CREATE TABLE t (a); CREATE INDEX idx_t ON t(a); INSERT INTO t VALUES (1);",
                              values("[]")));
  ASSERT_TRUE(plugin_.execute(kPage, "sqlite:zarn.db", "BEGIN IMMEDIATE", values("[]")));
  ASSERT_TRUE(plugin_.execute(kPage, "sqlite:zarn.db", "INSERT INTO t VALUES (2)", values("[]")));
  // The rollback comes in a call of its own and can undo the insert only if both used the same
  // connection.
  ASSERT_TRUE(plugin_.execute(kPage, "sqlite:zarn.db", "ROLLBACK", values("[]")));
  auto rows = plugin_.select(kPage, "sqlite:zarn.db", "SELECT count(*) AS n FROM t", values("[]"));
  EXPECT_EQ(*rows, R"([{"n":1}])");
}

TEST_F(Sql, calls_from_many_threads_are_serialised_on_the_connection) {
  ASSERT_TRUE(plugin_.execute(kPage, "sqlite:zarn.db", "CREATE TABLE t (a)", values("[]")));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int j = 0; j < 25; ++j) {
        json::Value args = json::Value::array();
        // Each thread gets its own range of numbers: thread 2 writes 200 to 224.
        args.push_back(json::Value(i * 100 + j));
        if (!plugin_.execute(kPage, "sqlite:zarn.db", "INSERT INTO t VALUES ($1)", args)) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Eight threads with 25 inserts each make 200 rows. A lost insert would show here even if its
  // call had reported success.
  EXPECT_EQ(*plugin_.select(kPage, "sqlite:zarn.db", "SELECT count(*) AS n FROM t", values("[]")),
            R"([{"n":200}])");
}

TEST_F(Sql, a_write_waits_for_the_back_end_holding_the_lock_and_the_wait_does_not_count_against_the_call) {
  // The call may run for 200 ms, far less than the second the lock is held. It can only succeed if
  // the waiting is not counted.
  SqlPlugin plugin{[this] { return zarn::Result<fs::path>(dir()); },
                   PageLimits{.call_time = std::chrono::milliseconds(200)}};
  constexpr auto kDb = "sqlite:zarn.db";
  ASSERT_TRUE(plugin.execute(kPage, kDb, "CREATE TABLE t (a)", values("[]")));
  // The page's own busy time-out holds, and reads back as it set it.
  ASSERT_TRUE(plugin.execute(kPage, kDb, "PRAGMA busy_timeout = 30000", values("[]")));
  EXPECT_EQ(*plugin.select(kPage, kDb, "PRAGMA busy_timeout", values("[]")), R"([{"timeout":30000}])");
  auto backend = db::open_connection(dir());
  ASSERT_TRUE(backend);
  // BEGIN IMMEDIATE takes the write lock right away, without a write of its own.
  ASSERT_TRUE(backend->execute_batch("BEGIN IMMEDIATE"));
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_TRUE(backend->execute_batch("COMMIT"));
  });
  const auto start = std::chrono::steady_clock::now();
  // Enough steps after the wait for the call's clock to be looked at.
  auto waited = plugin.execute(kPage, kDb,
                               "INSERT INTO t WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c "
                               "WHERE i < 5000) SELECT i FROM c",
                               values("[]"));
  const auto took = std::chrono::steady_clock::now() - start;
  // Joined before the assertion, because leaving the test with a thread still joinable would end
  // the process.
  release.join();
  ASSERT_TRUE(waited) << waited.error();
  EXPECT_EQ(waited->rows_affected, 5000);
  // A little under the full second, as the other thread may have begun its sleep before the clock
  // was read.
  EXPECT_GE(took, std::chrono::milliseconds(900));
}

TEST_F(Sql, a_lock_held_past_the_timeout_gives_a_text_the_front_end_recognises_as_busy) {
  ASSERT_TRUE(plugin_.execute(kPage, "sqlite:zarn.db", "CREATE TABLE t (a)", values("[]")));
  // The page may shorten the wait on its connection; a short one keeps this test quick.
  ASSERT_TRUE(plugin_.execute(kPage, "sqlite:zarn.db", "PRAGMA busy_timeout = 50", values("[]")));
  auto backend = db::open_connection(dir());
  ASSERT_TRUE(backend);
  ASSERT_TRUE(backend->execute_batch("BEGIN IMMEDIATE"));
  auto locked = plugin_.execute(kPage, "sqlite:zarn.db", "INSERT INTO t VALUES (1)", values("[]"));
  // The lock is given back before the result is checked, so that the last insert can show the
  // connection still works.
  ASSERT_TRUE(backend->execute_batch("COMMIT"));
  ASSERT_FALSE(locked);
  // Code 5 is SQLite's SQLITE_BUSY.
  EXPECT_EQ(locked.error(), "(code: 5) database is locked");
  EXPECT_TRUE(plugin_.execute(kPage, "sqlite:zarn.db", "INSERT INTO t VALUES (1)", values("[]")));
}

TEST_F(Sql, close_forgets_the_connection_and_a_later_call_loads_again) {
  ASSERT_TRUE(plugin_.load(kPage, "sqlite:zarn.db"));
  EXPECT_TRUE(plugin_.close(kPage, std::string("sqlite:zarn.db")));
  // There is no connection left to close, so the second call answers false.
  EXPECT_FALSE(plugin_.close(kPage, std::string("sqlite:zarn.db")));
  // No load comes before this: execute opens the connection itself when there is none.
  ASSERT_TRUE(plugin_.execute(kPage, "sqlite:zarn.db", "CREATE TABLE t (a)", values("[]")));
  // Called without a name, close still finds the connection that the execute above opened again.
  EXPECT_TRUE(plugin_.close(kPage, std::nullopt));
}

// What a page's hostile statement may do, judged in a child process so that a statement reaching
// native code fails its row instead of crashing the run: the child exits 0 when the statement was
// refused and the database still works (an FTS3 table on the "simple" tokenizer calls through the
// tokenizer's pointer), 1 when it was accepted, 2 when it left damage behind.
struct Hostile {
  // Also names the row's own folder, so it has to be unique and usable as a file name.
  std::string_view name;
  std::string sql;
};

// Returns 3 when the preparation itself fails, so that a broken set-up is not taken for a refused
// statement.
int run_hostile(const fs::path& dir, const fs::path& outside, const std::string& sql) {
  SqlPlugin plugin{[&dir] { return zarn::Result<fs::path>(dir); }};
  constexpr auto kDb = "sqlite:zarn.db";
  if (!plugin.execute(kPage, kDb, "CREATE TABLE t (a); INSERT INTO t VALUES (1)", values("[]"))) return 3;
  // An accepted statement is printed with its answer, since the parent sees nothing but the exit
  // status.
  if (auto accepted = plugin.select(kPage, kDb, sql, values("[]")); accepted) {
    std::fprintf(stderr, "accepted: %s\n", accepted->c_str());
    return 1;
  }
  // Goes on with the same connection on purpose. Building and searching the FTS3 table uses the
  // tokenizer, the value 1 shows that the table is intact, and the integrity check covers the
  // file.
  auto check =
      plugin.select(kPage, kDb,
                    "CREATE VIRTUAL TABLE f USING fts3(x, tokenize=simple);"
                    "INSERT INTO f VALUES ('left intact');"
                    "SELECT (SELECT count(*) FROM f WHERE f MATCH 'intact') AS found,"
                    " (SELECT a FROM t) AS a, (SELECT integrity_check FROM pragma_integrity_check) AS ok",
                    values("[]"));
  if (!check) {
    std::fprintf(stderr, "check: %s\n", check.error().c_str());
    return 2;
  }
  // The outside file counts as damage too: a statement may report an error and still have created
  // it.
  if (*check != R"([{"found":1,"a":1,"ok":"ok"}])" || fs::exists(outside)) {
    std::fprintf(stderr, "damaged: %s\n", check->c_str());
    return 2;
  }
  return 0;
}

TEST_F(Sql, page_sql_reaches_no_native_code_no_other_database_and_no_schema_write) {
  const fs::path outside = tmp_.path() / "outside.db";
  const std::string target = outside.string();
  const Hostile rows[] = {
      {"tokenizer address read", "SELECT hex(fts3_tokenizer('simple')) AS p"},
      {"tokenizer read, other case", "SELECT hex(FTS3_Tokenizer('porter')) AS p"},
      {"tokenizer pointer written", "SELECT fts3_tokenizer('simple', x'4141414141414141') AS p"},
      {"tokenizer pointer copied", "SELECT fts3_tokenizer('simple', (SELECT fts3_tokenizer('porter'))) AS p"},
      {"extension loaded", "SELECT load_extension('libm.so.6') AS p"},
      {"schema written", "PRAGMA writable_schema=ON; UPDATE sqlite_master SET rootpage = 1 WHERE name = 't'"},
      {"schema trusted again", "PRAGMA trusted_schema=ON"},
      {"attach by name", "ATTACH DATABASE '" + target + "' AS other"},
      {"attach by URI", "ATTACH 'file:" + target + "?mode=rwc' AS other"},
      {"attach in memory", "ATTACH ':memory:' AS other"},
      {"vacuum into", "VACUUM INTO '" + target + "'"},
      {"detach", "DETACH DATABASE temp"},
      {"process heap limit", "PRAGMA hard_heap_limit = 1"},
      {"process soft heap limit", "PRAGMA soft_heap_limit = 1"},
      {"page cache grown", "PRAGMA cache_size = -100000000"},
      {"temporary tables in memory", "PRAGMA temp_store = MEMORY"},
      {"dirty pages kept in memory", "PRAGMA cache_spill = OFF"},
  };
  for (const auto& row : rows) {
    // A folder for each row, so that what one statement did cannot change the result of the next.
    const fs::path dir = tmp_.path() / row.name;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Leaves without running the exit handlers and destructors the child inherited, which belong
    // to the parent's test run.
    if (child == 0) ::_exit(run_hostile(dir, outside, row.sql));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Checked first, because an exit status exists only for a child that ended by itself.
    ASSERT_FALSE(WIFSIGNALED(status)) << row.name << ": the child died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << row.name << ": " << row.sql;
  }
}

TEST_F(Sql, hostile_statement_text_as_a_value_is_only_data) {
  ASSERT_TRUE(plugin_.execute(kPage, "sqlite:zarn.db", "CREATE TABLE t (a)", values("[]")));
  json::Value args = json::Value::array();
  // The same kind of text is refused above when it is the statement. As a bound value it must
  // pass, so the refusal may not go by the words in the values.
  args.push_back(json::Value("ATTACH DATABASE 'x.db' AS other"));
  args.push_back(json::Value("SELECT fts3_tokenizer('simple')"));
  EXPECT_TRUE(plugin_.execute(kPage, "sqlite:zarn.db", "INSERT INTO t VALUES ($1), ($2)", args));
  auto rows = plugin_.select(kPage, "sqlite:zarn.db", "SELECT count(*) AS n FROM t", values("[]"));
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(*rows, R"([{"n":2}])");
}

TEST_F(Sql, each_page_document_has_its_own_connection_and_its_end_rolls_back) {
  constexpr Owner kOther = 8;
  ASSERT_TRUE(plugin_.execute(kPage, "sqlite:zarn.db", "CREATE TABLE t (a)", values("[]")));
  // The first document now holds the write lock and, after the insert, one row that is not
  // committed.
  ASSERT_TRUE(plugin_.execute(kPage, "sqlite:zarn.db", "BEGIN IMMEDIATE", values("[]")));
  ASSERT_TRUE(plugin_.execute(kPage, "sqlite:zarn.db", "INSERT INTO t VALUES (1)", values("[]")));
  // Another document is not inside the first one's transaction.
  auto other = plugin_.select(kOther, "sqlite:zarn.db", "SELECT count(*) AS n FROM t", values("[]"));
  ASSERT_TRUE(other) << other.error();
  // The other document reads the last committed state, so it sees an empty table and does not have
  // to wait.
  EXPECT_EQ(*other, R"([{"n":0}])");
  EXPECT_EQ(plugin_.open_count(), 2u);

  // The page reloads mid-transaction: its write goes back and the lock with it.
  plugin_.end_owner(kPage);
  // The count is right as soon as end_owner returns; no waiting is needed here.
  EXPECT_EQ(plugin_.open_count(), 1u);
  auto backend = db::open_database_file(dir() / "zarn.db");
  ASSERT_TRUE(backend) << backend.error();
  // No waiting time: if the ended page's lock were still held, the insert would fail.
  ASSERT_TRUE(backend->set_busy_timeout_ms(0));
  EXPECT_TRUE(backend->execute_batch("INSERT INTO t VALUES (2)"));
  auto rows = plugin_.select(kOther, "sqlite:zarn.db", "SELECT a FROM t", values("[]"));
  // The first document's 1 was rolled back, so the 2 stands alone.
  EXPECT_EQ(*rows, R"([{"a":2}])");
  // A late call of the ended document opens nothing again.
  EXPECT_FALSE(plugin_.execute(kPage, "sqlite:zarn.db", "BEGIN", values("[]")));
  // The refused call did not open a connection on its way.
  EXPECT_EQ(plugin_.open_count(), 1u);
}

TEST_F(Sql, a_value_past_sixteen_mebibytes_is_refused_and_the_connection_goes_on) {
  ASSERT_TRUE(plugin_.execute(kPage, "sqlite:zarn.db", "CREATE TABLE t (a)", values("[]")));
  // Code 18 is SQLite's SQLITE_TOOBIG.
  const std::string too_big = "(code: 18) string or blob too big: a value holds at most 16 MiB";
  const struct {
    const char* name;
    const char* sql;
  } cases[] = {
      {"a blob selected", "SELECT zeroblob(32 * 1024 * 1024) AS b"},
      {"a blob one byte over", "SELECT zeroblob(16 * 1024 * 1024 + 1) AS b"},
      {"a text built", "SELECT hex(zeroblob(9 * 1024 * 1024)) AS s"},
      {"a blob stored", "INSERT INTO t VALUES (zeroblob(20 * 1024 * 1024))"},
  };
  // The bound is 16 MiB exactly, so one byte more is refused. In the third case hex writes two
  // characters for each byte, which turns 9 MiB of zeros into 18 MiB of text.
  for (const auto& c : cases) {
    auto refused = plugin_.select(kPage, "sqlite:zarn.db", c.sql, values("[]"));
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error(), too_big) << c.name;
  }
  auto left = plugin_.select(kPage, "sqlite:zarn.db", "SELECT count(*) AS n FROM t", values("[]"));
  ASSERT_TRUE(left) << left.error();
  // The refused insert must not have left a row, and the connection must still answer.
  EXPECT_EQ(*left, R"([{"n":0}])");
}

TEST_F(Sql, a_blob_answers_as_its_base64_text_in_an_object_of_its_own) {
  auto small = plugin_.select(kPage, "sqlite:zarn.db", "SELECT x'00ff10' AS b, zeroblob(0) AS e, 'x' AS t",
                              values("[]"));
  ASSERT_TRUE(small) << small.error();
  // The bytes 00 ff 10 are "AP8Q" in base64. The wrapping object lets the page tell a blob, even
  // an empty one, from a text like "x".
  EXPECT_EQ(*small, R"([{"b":{"$blob":"AP8Q"},"e":{"$blob":""},"t":"x"}])");

  // A blob just under the value bound comes back whole at four bytes of text per three.
  constexpr std::size_t kBytes = 15u << 20;
  auto big = plugin_.select(kPage, "sqlite:zarn.db", "SELECT zeroblob(15 * 1024 * 1024) AS b", values("[]"));
  ASSERT_TRUE(big) << big.error();
  const std::string_view head = R"([{"b":{"$blob":")", tail = R"("}}])";
  // 15 MiB divide evenly by three, so there is no padding: 15728640 bytes become 20971520
  // characters.
  ASSERT_EQ(big->size(), head.size() + kBytes / 3 * 4 + tail.size());
  // The frame is checked before the middle is cut out, since the cut relies on these lengths.
  ASSERT_TRUE(big->starts_with(head) && big->ends_with(tail));
  auto bytes = crypto::decode_base64(std::string_view(*big).substr(head.size(), kBytes / 3 * 4));
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, std::string(kBytes, '\0'));
}

TEST_F(Sql, a_select_past_its_row_or_byte_bound_is_refused_as_a_whole) {
  // Bounds small enough to hit exactly with short statements.
  SqlPlugin plugin{[this] { return zarn::Result<fs::path>(dir()); },
                   PageLimits{.select_rows = 10, .select_bytes = 4096}};
  // Gives a statement that answers exactly n rows, to step from the last allowed count to the
  // first refused one.
  const auto counting = [](int n) {
    return "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " + std::to_string(n) +
           ") SELECT i FROM c";
  };
  const std::string rows = "The select answers more than 10 rows; ask for fewer (LIMIT and OFFSET)";
  const std::string bytes = "The select's answer is larger than 4096 bytes; ask for fewer rows or columns";
  // The byte bound covers the finished JSON. 4000 characters fit with their wrapping, 4096 do not.
  // Blobs count as base64: 3000 bytes make 4000 characters, 3100 make 4136. The last case has two
  // columns that would each fit alone.
  const struct {
    std::string sql;
    std::string error;  // empty: answered
  } cases[] = {
      {counting(10), ""},
      {counting(11), rows},
      {"SELECT printf('%.*c', 4000, 'x') AS s", ""},
      {"SELECT printf('%.*c', 4096, 'x') AS s", bytes},
      {"SELECT zeroblob(3000) AS b", ""},
      {"SELECT zeroblob(3100) AS b", bytes},
      {"SELECT printf('%.*c', 3000, 'x') AS a, printf('%.*c', 3000, 'y') AS b", bytes},
  };
  for (const auto& c : cases) {
    auto answer = plugin.select(kPage, "sqlite:zarn.db", c.sql, values("[]"));
    if (c.error.empty()) {
      ASSERT_TRUE(answer) << c.sql << ": " << answer.error();
    } else {
      ASSERT_FALSE(answer) << c.sql;
      // The exact text matters: it tells the page which of the two bounds it met.
      EXPECT_EQ(answer.error(), c.error) << c.sql;
    }
  }
}

// A statement that never ends by itself, run in a child process that an alarm ends if the call
// is not stopped: the child exits 0 when the call failed with `error` and the connection then
// answers again, 1 otherwise.
struct Endless {
  // Also the name of the row's folder, as in the table of refused statements.
  std::string_view name;
  PageLimits limits;
  // Run in order before the endless statement. They must create the table t, which the final check
  // reads.
  std::vector<std::string> before;
  std::string error;
};

// The recursion has no end condition. Since count(*) gives no row before it is finished, the
// bounds on rows and bytes cannot stop it; only a time limit can.
constexpr auto kEndless =
    "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c) SELECT count(*) FROM c";

// Returns 3 if a preparing statement fails, to keep that apart from a statement that was not
// stopped properly.
int run_endless(const fs::path& dir, const Endless& row) {
  SqlPlugin plugin{[&dir] { return zarn::Result<fs::path>(dir); }, row.limits};
  constexpr auto kDb = "sqlite:zarn.db";
  for (const auto& sql : row.before) {
    if (!plugin.execute(kPage, kDb, sql, values("[]"))) return 3;
  }
  auto stopped = plugin.select(kPage, kDb, kEndless, values("[]"));
  if (stopped || stopped.error() != row.error) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(row.name.size()), row.name.data(),
                 stopped ? "answered" : stopped.error().c_str());
    return 1;
  }
  // Zero rows is right in both cases: the first never inserts, and the second loses its insert
  // with the rolled-back transaction.
  auto after = plugin.select(kPage, kDb, "SELECT count(*) AS n FROM t", values("[]"));
  if (!after) std::fprintf(stderr, "after: %s\n", after.error().c_str());
  if (after && *after != R"([{"n":0}])") std::fprintf(stderr, "after: %s\n", after->c_str());
  return after && *after == R"([{"n":0}])" ? 0 : 1;
}

TEST_F(Sql, an_endless_statement_is_stopped_at_its_bound_and_the_connection_answers_again) {
  using std::chrono::milliseconds;
  // The limits are set apart so that each row meets just one: 300 ms for the call itself, or 500
  // ms for the transaction while the call could run a minute. With a refusal time of zero, the
  // check afterwards is answered at once.
  const Endless rows[] = {
      {"on its own",
       {.call_time = milliseconds(300)},
       {"CREATE TABLE t (a)"},
       "The statement ran for more than 300 ms (waits for a lock not counted) and was stopped"},
      // Within its own time still, the call ends with the transaction it runs in.
      {"in a transaction",
       {.call_time = milliseconds(60'000), .transaction_time = milliseconds(500), .refusal = milliseconds(0)},
       {"CREATE TABLE t (a)", "BEGIN IMMEDIATE", "INSERT INTO t VALUES (1)"},
       "The transaction was open for more than 500 ms and was rolled back; none of its changes were kept"},
  };
  for (const auto& row : rows) {
    const fs::path dir = tmp_.path() / row.name;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::alarm(20);
      ::_exit(run_endless(dir, row));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The alarm's signal ends the child after 20 s, so death by a signal here means that the limit
    // did not work.
    ASSERT_FALSE(WIFSIGNALED(status))
        << row.name << ": the statement was not stopped (signal " << WTERMSIG(status) << ")";
    EXPECT_EQ(WEXITSTATUS(status), 0) << row.name;
  }
}

TEST_F(Sql, a_transaction_an_idle_page_leaves_open_is_rolled_back_at_its_bound) {
  // The transaction may stay open for 500 ms. After it is rolled back, the page's calls are
  // refused for 300 ms.
  SqlPlugin plugin{[this] { return zarn::Result<fs::path>(dir()); },
                   PageLimits{.transaction_time = std::chrono::milliseconds(500),
                              .refusal = std::chrono::milliseconds(300)}};
  constexpr auto kDb = "sqlite:zarn.db";
  ASSERT_TRUE(plugin.execute(kPage, kDb, "CREATE TABLE t (a)", values("[]")));
  ASSERT_TRUE(plugin.execute(kPage, kDb, "BEGIN IMMEDIATE", values("[]")));
  ASSERT_TRUE(plugin.execute(kPage, kDb, "INSERT INTO t VALUES ('page')", values("[]")));

  // The back end's writer waits within its busy time-out and gets the lock.
  auto backend = db::open_connection(dir());
  ASSERT_TRUE(backend);
  const auto start = std::chrono::steady_clock::now();
  // The page makes no call while this waits, so the plugin has to end the transaction on its own,
  // not when the next call arrives.
  auto wrote = backend->execute("INSERT INTO t VALUES ('back end')");
  ASSERT_TRUE(wrote) << wrote.error().text();
  // Less than the 500 ms bound, because the transaction was already open for a while when this
  // clock started.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));

  // The page is told once, its calls are refused for a moment, then it goes on without its write.
  const std::string rolled_back =
      "The transaction was open for more than 500 ms and was rolled back; none of its changes were kept";
  // The page still believes its transaction is open. Its COMMIT must fail with the reason, or it
  // would take the lost insert for saved.
  auto told = plugin.execute(kPage, kDb, "COMMIT", values("[]"));
  ASSERT_FALSE(told);
  EXPECT_EQ(told.error(), rolled_back);
  // Longer than the 300 ms of refusal, so that the next call is let through.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  auto rows = plugin.select(kPage, kDb, "SELECT a FROM t", values("[]"));
  ASSERT_TRUE(rows) << rows.error();
  // The page's row is gone and the back end's row is kept.
  EXPECT_EQ(*rows, R"([{"a":"back end"}])");
}

}  // namespace
}  // namespace zarn::sql_access
