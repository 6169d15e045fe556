/*
 * Drives the SQL plugin through its shell binding, the way a web page does: a command name and a
 * JSON payload go in, and a responder is told the outcome. The helper call builds such a request,
 * hands it to the plugin and blocks until the answer is there. Requests carry a document number.
 * Connections belong to a document, so ending one closes its connection and undoes its open
 * transaction.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/db/db.hpp"
#include "platform/shell/sql.hpp"
#include "sql_access/sql_plugin.hpp"
#include "support/fake_app.hpp"

namespace zarn::shell::sql {
namespace {

namespace fs = std::filesystem;

// Turns the responder's two callbacks into one value to wait for: true with the JSON text, or
// false with the error message. A promise takes one value, so a second answer would throw.
class Answer final : public InvokeResponder {
 public:
  void resolve(std::string json_text) override { done_.set_value({true, std::move(json_text)}); }
  void reject(std::string message) override { done_.set_value({false, std::move(message)}); }
  std::pair<bool, std::string> get() {
    // A promise gives out its future once, so get may be called once for each Answer.
    auto f = done_.get_future();
    EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return f.get();
  }

 private:
  std::promise<std::pair<bool, std::string>> done_;
};

class SqlBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run side by side out of each other's folder. The
    // removal below clears what an earlier process with the same id may have left.
    dir_ = fs::temp_directory_path() / ("zarn-sqlb-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    core_ = std::make_shared<sql_access::SqlPlugin>([this] { return zarn::Result<fs::path>(dir_); });
    plugin_ = plugin(core_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::pair<bool, std::string> call(std::string_view command, nlohmann::json args,
                                    std::uint64_t document = 1) {
    // Shared with the request, so that the answer can still arrive after handle has returned.
    auto answer = std::make_shared<Answer>();
    Invoke inv{.command = "plugin:sql|" + std::string(command),
               .payload = {InvokePayload::Kind::Json, args.dump()},
               .window_label = "app",
               .document = document,
               .origin = "",
               .responder = answer};
    // The return value says whether the plugin takes the command, not whether it worked. SQL
    // errors arrive through the responder.
    EXPECT_TRUE(plugin_->handle(command, inv, app_));
    return answer->get();
  }

  fs::path dir_;
  std::shared_ptr<sql_access::SqlPlugin> core_;
  testing::FakeApp app_;
  std::unique_ptr<Plugin> plugin_;
};

TEST_F(SqlBinding, values_are_bound_never_spliced) {
  EXPECT_TRUE(call("load", {{"db", "sqlite:zarn.db"}}).first);
  ASSERT_TRUE(call("execute", {{"db", "sqlite:zarn.db"},
                               {"query", "CREATE TABLE x (v TEXT)"},
                               {"values", nlohmann::json::array()}})
                  .first);
  // Pasted into the statement, this text would close the string and drop the table. Bound, it
  // comes back unchanged.
  const std::string hostile = "'); DROP TABLE x;--";
  auto inserted =
      call("execute",
           {{"db", "sqlite:zarn.db"}, {"query", "INSERT INTO x (v) VALUES ($1)"}, {"values", {hostile}}});
  ASSERT_TRUE(inserted.first) << inserted.second;
  auto rows =
      call("select",
           {{"db", "sqlite:zarn.db"}, {"query", "SELECT v FROM x"}, {"values", nlohmann::json::array()}});
  ASSERT_TRUE(rows.first) << rows.second;
  // Both sides are parsed, so the spacing of the answer does not matter.
  EXPECT_EQ(nlohmann::json::parse(rows.second), nlohmann::json::parse(R"([{"v":"'); DROP TABLE x;--"}])"));
}

TEST_F(SqlBinding, errors_reach_the_page_and_unknown_commands_are_not_taken) {
  auto bad = call(
      "select",
      {{"db", "sqlite:zarn.db"}, {"query", "SELECT * FROM missing"}, {"values", nlohmann::json::array()}});
  EXPECT_FALSE(bad.first);
  EXPECT_FALSE(bad.second.empty());
  auto escape = call("load", {{"db", "sqlite:../outside.db"}});
  EXPECT_FALSE(escape.first);
  // Refusing the path is not enough: nothing may have been created outside the folder either.
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "outside.db"));

  Invoke inv{.command = "plugin:sql|drop",
             .payload = {},
             .window_label = "app",
             .document = 1,
             .origin = "",
             .responder = std::make_shared<Answer>()};
  // A false return leaves the command to others. Nobody waits on this responder.
  EXPECT_FALSE(plugin_->handle("drop", inv, app_));
}

TEST_F(SqlBinding, a_page_reloaded_mid_transaction_leaves_the_back_end_free_to_write) {
  const nlohmann::json none = nlohmann::json::array();
  ASSERT_TRUE(
      call("execute", {{"db", "sqlite:zarn.db"}, {"query", "CREATE TABLE x (v)"}, {"values", none}}).first);
  // From here document 1 holds the write lock until its transaction ends.
  ASSERT_TRUE(
      call("execute", {{"db", "sqlite:zarn.db"}, {"query", "BEGIN IMMEDIATE"}, {"values", none}}).first);
  ASSERT_TRUE(
      call("execute", {{"db", "sqlite:zarn.db"}, {"query", "INSERT INTO x VALUES (1)"}, {"values", none}})
          .first);

  // The window loads its document again: the old one's connection goes with it.
  plugin_->document_ended("app", 1);
  // The close may finish after document_ended returns, so the count is polled for about a second.
  for (int i = 0; i < 500 && core_->open_count() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(core_->open_count(), 0u);

  // The back end's write goes through at once, without waiting on a lock.
  auto backend = db::open_database_file(dir_ / "zarn.db");
  ASSERT_TRUE(backend) << backend.error();
  // With no waiting time, a lock still held would make the write below fail at once.
  ASSERT_TRUE(backend->set_busy_timeout_ms(0));
  EXPECT_TRUE(backend->execute_batch("INSERT INTO x VALUES (2)"));
  // The new document starts its own transaction, and the old one's write is gone.
  auto begun = call("execute", {{"db", "sqlite:zarn.db"}, {"query", "BEGIN"}, {"values", none}}, 2);
  EXPECT_TRUE(begun.first) << begun.second;
  // Only the back end's 2 is there. The table itself was created before BEGIN, so it outlived the
  // rollback.
  auto rows = call("select", {{"db", "sqlite:zarn.db"}, {"query", "SELECT v FROM x"}, {"values", none}}, 2);
  EXPECT_EQ(nlohmann::json::parse(rows.second), nlohmann::json::parse(R"([{"v":2}])"));
}

}  // namespace
}  // namespace zarn::shell::sql
