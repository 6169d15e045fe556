#include "meeting_jobs/schema.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/db/db.hpp"
#include "support/temp_dir.hpp"

namespace zarn::meeting_jobs {
namespace {

using zarn::testing::TempDir;

// The order counts, since whole lists are compared; it must match the CREATE TABLE text in
// older_shape.
const std::vector<std::string> kBaseColumns = {"session_id",
                                               "state",
                                               "created_at",
                                               "updated_at",
                                               "step_error",
                                               "attempt_count",
                                               "next_retry_at",
                                               "note_id",
                                               "workspace_id",
                                               "title",
                                               "mic_path",
                                               "system_path",
                                               "realtime_transcript_json",
                                               "transcription_request_json",
                                               "transcription_id",
                                               "upload_idempotency_key",
                                               "update_idempotency_key",
                                               "origin"};

// SQLite's ADD COLUMN appends at the end, so the full list is the base columns followed by the
// later ones in the order they are added.
std::vector<std::string> all_columns() {
  std::vector<std::string> cols = kBaseColumns;
  for (auto c : kLaterColumns) cols.emplace_back(c);
  return cols;
}

struct ColumnInfo {
  std::string name;
  std::string type;
  // Lets two whole table descriptions be compared at once, names, types and order together.
  bool operator==(const ColumnInfo&) const = default;
};

std::vector<ColumnInfo> table_info(db::Connection& conn) {
  std::vector<ColumnInfo> cols;
  // Gives one row per column in table order, with the name at index 1 and the declared type at
  // index 2. A table that does not exist gives no rows rather than an error.
  auto stmt = conn.prepare("PRAGMA table_info(meeting_jobs)");
  EXPECT_TRUE(stmt);
  while (*stmt->step()) cols.push_back({*stmt->text(1), *stmt->text(2)});
  return cols;
}

std::vector<std::string> names(const std::vector<ColumnInfo>& cols) {
  std::vector<std::string> out;
  for (const auto& c : cols) out.push_back(c.name);
  return out;
}

// An older table: the eighteen base columns plus the first `later` of the added ones.
std::string older_shape(std::size_t later, bool with_stereo_path_only = false) {
  // The column list is left open here, so that more columns can be appended before ");" closes it.
  std::string sql =
      "CREATE TABLE meeting_jobs (session_id TEXT PRIMARY KEY, state TEXT NOT NULL, created_at INTEGER NOT "
      "NULL, "
      "updated_at INTEGER NOT NULL, step_error TEXT, attempt_count INTEGER NOT NULL DEFAULT 0, next_retry_at "
      "INTEGER, note_id TEXT, workspace_id TEXT, title TEXT, mic_path TEXT, system_path TEXT, "
      "realtime_transcript_json TEXT, transcription_request_json TEXT, transcription_id TEXT, "
      "upload_idempotency_key TEXT, update_idempotency_key TEXT, origin TEXT NOT NULL DEFAULT 'native'";
  for (std::size_t i = 0; i < later; ++i) sql += ", " + std::string(kLaterColumns[i]) + " TEXT";
  if (with_stereo_path_only) sql += ", stereo_path TEXT";
  sql += ");";
  return sql;
}

struct Shape {
  const char* name;
  // Used as an index bound into kLaterColumns, so it must not be larger than that list.
  std::size_t later;
  // Goes with `later` at 0, because a prefix that already held stereo_path would name the column
  // twice.
  bool stereo_path_only;
};

class OlderShapes : public ::testing::TestWithParam<Shape> {};

TEST_P(OlderShapes, gain_the_missing_columns_in_order_and_a_second_run_changes_nothing) {
  TempDir tmp;
  auto conn = db::open_connection(tmp.path());
  ASSERT_TRUE(conn);
  const Shape& shape = GetParam();
  // "fresh" plants no table at all, so the schema step has to create it.
  if (std::string(shape.name) != "fresh") {
    ASSERT_TRUE(conn->execute_batch(older_shape(shape.later, shape.stereo_path_only)));
    // A row from before the upgrade, used further down to show that data survives and what the
    // added columns hold for it.
    ASSERT_TRUE(
        conn->execute_batch("INSERT INTO meeting_jobs (session_id, state, created_at, updated_at) VALUES "
                            "('old', 'persisted', 1, 2)"));
  }
  ASSERT_TRUE(init_meeting_jobs_schema(*conn));
  const auto once = table_info(*conn);
  if (shape.stereo_path_only) {
    // stereo_path was there already, so it keeps its earlier place and the rest follow in order.
    std::vector<std::string> expected = kBaseColumns;
    // Lands at index 18, right behind the eighteen base columns.
    expected.push_back("stereo_path");
    for (auto c : kLaterColumns)
      if (c != "stereo_path") expected.emplace_back(c);
    EXPECT_EQ(names(once), expected);
  } else {
    EXPECT_EQ(names(once), all_columns());
  }
  // Starts at index 18, the first added column; the base columns are skipped because some of them
  // are INTEGER.
  for (std::size_t i = kBaseColumns.size(); i < once.size(); ++i)
    EXPECT_EQ(once[i].type, "TEXT") << once[i].name;

  ASSERT_TRUE(init_meeting_jobs_schema(*conn));
  EXPECT_EQ(table_info(*conn), once);

  if (std::string(shape.name) != "fresh") {
    // The first two values come from the defaults of the old table. The added column has no
    // default, so the old row reads NULL there.
    auto stmt = conn->prepare("SELECT origin, attempt_count, quote(stereo_put_headers) FROM meeting_jobs");
    ASSERT_TRUE(stmt && *stmt->step());
    EXPECT_EQ(*stmt->text(0), "native");
    EXPECT_EQ(*stmt->int64(1), 0);
    EXPECT_EQ(*stmt->text(2), "NULL");
  }
  // Counted after two runs, so a second run must not fail over or duplicate the indexes. The one
  // SQLite makes for the primary key has a name of another form and is not counted.
  auto idx = conn->prepare(
      "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_meeting_jobs_%'");
  ASSERT_TRUE(idx && *idx->step());
  EXPECT_EQ(*idx->int64(0), 2);
}

// `later` fixes the starting width: with_put_headers begins with 18 + 9 = 27 columns. For "fresh"
// the number is not used.
INSTANTIATE_TEST_SUITE_P(Migration, OlderShapes,
                         ::testing::Values(Shape{"fresh", 0, false}, Shape{"base_only", 0, false},
                                           Shape{"with_result_json", 1, false},
                                           Shape{"with_put_headers", 9, false},
                                           Shape{"stereo_path_without_intents", 0, true},
                                           Shape{"current", 14, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Another connection that adds a column at the moment our own ALTER statement starts to run, after
// our look at the columns found it missing.
class ColumnAddedMeanwhile {
 public:
  ColumnAddedMeanwhile(db::Connection& ours, db::Connection& other, std::string column)
      : ours_(ours), other_(other), column_(std::move(column)) {
    // SQLite calls this when a statement starts to run. It is handed `this`, so the object must
    // stay in place for as long as the trace is on.
    sqlite3_trace_v2(ours_.raw(), SQLITE_TRACE_STMT, &on_statement, this);
  }
  // Switches the trace off; otherwise later statements on the connection would call back into a
  // destroyed object.
  ~ColumnAddedMeanwhile() { sqlite3_trace_v2(ours_.raw(), 0, nullptr, nullptr); }
  int added() const { return added_; }
  const std::string& error() const { return error_; }

 private:
  static int on_statement(unsigned, void* self, void* stmt, void*) {
    auto* race = static_cast<ColumnAddedMeanwhile*>(self);
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
    // The look at the columns does not begin with ALTER TABLE and passes through. The count lets
    // the rival act only once, even if our side runs ALTER again.
    if (race->added_ == 0 && sql != nullptr && std::string_view(sql).starts_with("ALTER TABLE")) {
      ++race->added_;
      auto done =
          race->other_.execute_batch("ALTER TABLE meeting_jobs ADD COLUMN " + race->column_ + " TEXT");
      // Kept for the test to check after the call, since this code runs in the middle of our own
      // statement.
      if (!done) race->error_ = done.error().text();
    }
    return 0;
  }
  // Both connections are only borrowed and must outlive this object.
  db::Connection& ours_;
  db::Connection& other_;
  std::string column_;
  int added_ = 0;
  std::string error_;
};

TEST(EnsureColumn, a_column_added_by_another_connection_after_the_look_counts_as_success) {
  TempDir tmp;
  auto conn = db::open_connection(tmp.path());
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->execute_batch(older_shape(0)));
  auto other = db::open_connection(tmp.path());
  ASSERT_TRUE(other);
  // Declared outside the block, so the result outlives the trace and is checked once tracing has
  // ended.
  Result<void> ensured;
  {
    ColumnAddedMeanwhile race(*conn, *other, "mic_blob_url");
    ensured = ensure_column(*conn, "mic_blob_url");
    // Without this check the test could pass with no race at all, for example if the look had
    // already found the column.
    ASSERT_EQ(race.added(), 1) << "our ALTER never ran, so the race was not staged";
    ASSERT_EQ(race.error(), "");
  }
  EXPECT_TRUE(ensured) << ensured.error();
  // 18 base columns plus one: the column is there once, although both sides tried to add it.
  EXPECT_EQ(table_info(*conn).size(), 19u);
  // Without the race the look finds the column and nothing is added again.
  ASSERT_TRUE(ensure_column(*conn, "mic_blob_url"));
  EXPECT_EQ(table_info(*conn).size(), 19u);
}

TEST(EnsureColumn, a_missing_table_reports_the_add_failure) {
  TempDir tmp;
  auto conn = db::open_connection(tmp.path());
  ASSERT_TRUE(conn);
  auto added = ensure_column(*conn, "mic_blob_url");
  ASSERT_FALSE(added);
  // The text is that of the failed ALTER, so the look before it must not report the missing table
  // as an error of its own.
  EXPECT_EQ(added.error(), "Failed to add meeting_jobs.mic_blob_url column: no such table: meeting_jobs");
}

TEST(EnsureColumn, processes_racing_to_migrate_the_same_database_all_succeed) {
  TempDir tmp;
  {
    // The block closes this connection before the forks, so no child inherits it.
    auto conn = db::open_connection(tmp.path());
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute_batch(older_shape(0)));
  }
  constexpr int kChildren = 6;
  int go[2];
  // Serves as a starting gate. Nothing is ever written to it: the children block in read until the
  // last write end is closed, which is why each child closes its own copy first.
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kChildren; ++i) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(go[1]);
      char byte;
      // End of file gives 0; anything else means the gate did not work and ends the child with
      // code 5.
      if (::read(go[0], &byte, 1) != 0) ::_exit(5);  // released together when the pipe closes
      auto conn = db::open_connection(tmp.path());
      if (!conn) ::_exit(2);
      auto done = init_meeting_jobs_schema(*conn);
      if (!done) {
        std::fprintf(stderr, "child: %s\n", done.error().c_str());
        ::_exit(3);
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ::close(go[0]);
  ::close(go[1]);
  // Reaps each child by its pid. A child that exits with a code other than 0, or dies by a signal,
  // fails the check.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  auto conn = db::open_connection(tmp.path());
  ASSERT_TRUE(conn);
  // Exact equality shows that six racing migrations left each column once and in the usual order.
  EXPECT_EQ(names(table_info(*conn)), all_columns());
}

}  // namespace
}  // namespace zarn::meeting_jobs
