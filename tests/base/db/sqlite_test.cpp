/*
 * Checks the SQL access layer against in-memory SQLite databases: typed column reads, parameter
 * binding, error texts, transactions and the library's own log output. The read tests share a
 * fixture that fills one table with a row per storage type, then step a statement onto the row
 * they want before reading its columns. The other tests open their own database and build their
 * tables first.
 */
#include "base/db/sqlite.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "support/temp_dir.hpp"

namespace zarn::db {
namespace {

// SQLite gives each ":memory:" connection a private database, so tests share no tables and nothing
// outlives the connection.
Connection memory_db() {
  auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(conn.has_value());
  return std::move(*conn);
}

// One row per storage type; each typed read takes only its own type.
class TypedReads : public ::testing::Test {
 protected:
  void SetUp() override {
    // Column v has no declared type, so SQLite converts nothing on insert: 7 stays an integer and
    // x'00ff' a blob.
    ASSERT_TRUE(conn_.execute_batch(
        "CREATE TABLE t (v); INSERT INTO t VALUES (NULL), (7), (1.5), ('text'), (x'00ff');"));
  }
  // Steps once before handing the statement over, so callers read columns straight away. It uses
  // EXPECT because gtest's ASSERT macros need a function that returns void.
  Statement row_of(const char* sql) {
    auto stmt = conn_.prepare(sql);
    EXPECT_TRUE(stmt.has_value());
    auto row = stmt->step();
    EXPECT_TRUE(row.has_value() && *row);
    return std::move(*stmt);
  }
  Connection conn_ = memory_db();
};

// One row of the read table: a condition that selects a single stored value, and whether each of
// the four reads should succeed on it.
struct ReadCase {
  const char* where;
  bool text_ok;
  bool int_ok;
  bool opt_text_ok;
  bool opt_int_ok;
  const char* type_name;
};

class TypedReadTable : public TypedReads, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(TypedReadTable, a_read_accepts_only_its_storage_type) {
  const ReadCase& c = GetParam();
  // The alias fixes the column name quoted in the error text. The joined string lives until the
  // end of this statement, so its c_str() stays valid while row_of runs.
  Statement stmt = row_of((std::string("SELECT v AS value FROM t WHERE ") + c.where).c_str());
  EXPECT_EQ(stmt.text(0).has_value(), c.text_ok);
  EXPECT_EQ(stmt.int64(0).has_value(), c.int_ok);
  EXPECT_EQ(stmt.opt_text(0).has_value(), c.opt_text_ok);
  EXPECT_EQ(stmt.opt_int64(0).has_value(), c.opt_int_ok);
  // Holds for the null, real and blob rows. For the real one the text is "Invalid column type Real
  // at index: 0, name: value".
  if (!c.text_ok && !c.int_ok) {
    EXPECT_EQ(stmt.text(0).error().text(),
              std::string("Invalid column type ") + c.type_name + " at index: 0, name: value");
  }
}

// The last argument turns type_name into the test's suffix, so those names must stay unique and
// free of spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Storage, TypedReadTable,
    ::testing::Values(ReadCase{"v IS NULL", false, false, true, true, "Null"},
                      ReadCase{"typeof(v) = 'integer'", false, true, false, true, "Integer"},
                      ReadCase{"typeof(v) = 'real'", false, false, false, false, "Real"},
                      ReadCase{"typeof(v) = 'text'", true, false, true, false, "Text"},
                      ReadCase{"typeof(v) = 'blob'", false, false, false, false, "Blob"}),
    [](const auto& info) { return std::string(info.param.type_name); });

TEST_F(TypedReads, optional_reads_give_none_for_null_and_the_value_otherwise) {
  Statement null_row = row_of("SELECT v FROM t WHERE v IS NULL");
  // The star unwraps the read's result, leaving the optional: the read succeeded and found null.
  EXPECT_EQ(*null_row.opt_text(0), std::nullopt);
  EXPECT_EQ(*null_row.opt_int64(0), std::nullopt);
  Statement int_row = row_of("SELECT v FROM t WHERE typeof(v) = 'integer'");
  EXPECT_EQ(*int_row.opt_int64(0), 7);
  Statement text_row = row_of("SELECT v FROM t WHERE typeof(v) = 'text'");
  EXPECT_EQ(*text_row.opt_text(0), "text");
}

TEST_F(TypedReads, a_column_past_the_end_is_an_error_not_a_null) {
  Statement stmt = row_of("SELECT v FROM t WHERE v IS NULL");
  // The row has one column, and it holds NULL. Index 3 must fail outright, or a wrong index would
  // look like a stored null.
  EXPECT_FALSE(stmt.opt_text(3).has_value());
  EXPECT_FALSE(stmt.opt_int64(3).has_value());
}

TEST(Binds, values_are_bound_positionally_and_stored_with_their_own_types) {
  Connection conn = memory_db();
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE t (a, b, c, d)"));
  const std::optional<std::string> none;
  // Covers an integer, a text, an empty optional and a filled one. The text holds a quote and a
  // second statement; since it is bound and not spliced into the SQL, it must come back unchanged.
  auto changed = conn.execute("INSERT INTO t VALUES (?1, ?2, ?3, ?4)", std::int64_t{42},
                              "x'); DROP TABLE t;--", none, std::optional<std::int64_t>(5));
  ASSERT_TRUE(changed.has_value()) << changed.error().text();
  EXPECT_EQ(*changed, 1);
  // typeof() yields text, which is why columns 0 and 2 are read with text() although they hold an
  // integer and a null.
  auto stmt = conn.prepare("SELECT typeof(a), b, typeof(c), d FROM t");
  ASSERT_TRUE(stmt && *stmt->step());
  EXPECT_EQ(*stmt->text(0), "integer");
  EXPECT_EQ(*stmt->text(1), "x'); DROP TABLE t;--");
  EXPECT_EQ(*stmt->text(2), "null");
  EXPECT_EQ(*stmt->int64(3), 5);
}

TEST(Binds, a_syntax_error_carries_the_library_message) {
  Connection conn = memory_db();
  auto stmt = conn.prepare("SELEC 1");
  ASSERT_FALSE(stmt.has_value());
  EXPECT_EQ(stmt.error().text(), "near \"SELEC\": syntax error");
}

TEST(Transactions, a_dropped_transaction_rolls_back_and_a_committed_one_stays) {
  Connection conn = memory_db();
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE t (v)"));
  {
    // The transaction ends with this block and is never committed, so the row 1 must vanish.
    auto tx = Transaction::begin(conn, TransactionKind::Immediate);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(conn.execute("INSERT INTO t VALUES (1)"));
  }
  // The destructor must have closed the transaction by now, because SQLite refuses a BEGIN inside
  // another one.
  EXPECT_FALSE(conn.in_transaction());
  {
    auto tx = Transaction::begin(conn, TransactionKind::Deferred);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(conn.execute("INSERT INTO t VALUES (2)"));
    ASSERT_TRUE(tx->commit());
  }
  // Folds both outcomes into one text: a missed rollback would give "1,2", and a lost commit NULL,
  // which text() rejects.
  auto stmt = conn.prepare("SELECT group_concat(v) FROM t");
  ASSERT_TRUE(stmt && *stmt->step());
  EXPECT_EQ(*stmt->text(0), "2");
}

TEST(LibraryLog, the_library_warnings_and_errors_reach_the_log_under_its_own_target) {
  Connection conn = memory_db();
  ASSERT_TRUE(
      conn.execute_batch("CREATE TABLE a (x); CREATE TABLE b (y); INSERT INTO a VALUES (1), (2); INSERT INTO "
                         "b VALUES (2), (3);"));
  ::testing::internal::CaptureStdout();
  // A join on unindexed columns makes the planner build an index of its own, which it warns of.
  auto joined = conn.prepare("SELECT count(*) FROM a, b WHERE a.x = b.y");
  ASSERT_TRUE(joined && *joined->step());
  EXPECT_FALSE(conn.prepare("SELEC 1"));
  // Ends the capture, so it has to come after both statements; the checks below can then print the
  // captured text if they fail.
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[sqlite][WARN] (284) automatic index on"), std::string::npos) << out;
  EXPECT_NE(out.find("[sqlite][ERROR] (1) near \"SELEC\": syntax error"), std::string::npos) << out;
}

}  // namespace
}  // namespace zarn::db
