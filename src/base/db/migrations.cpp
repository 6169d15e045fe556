/*
 * Brings a database up to date by running a list of steps in order and stopping at the first
 * failure. A step with a version runs in a write transaction that compares it with the
 * user_version stored in the file and raises that number together with the step's changes. A step
 * without one runs its body directly, with no transaction around it.
 */
#include "base/db/migrations.hpp"

#include <utility>

#include "base/logging/log.hpp"

namespace zarn::db {

namespace {

constexpr std::string_view kDbTarget = "zarn_lib::db";

Result<void> run_body(Connection& conn, const Migration::Body& body) {
  if (const auto* batch = std::get_if<std::string>(&body)) {
    auto done = conn.execute_batch(*batch);
    if (!done) return std::unexpected(kSchemaFailureText + done.error().text());
    return {};
  }
  return std::get<Migration::Function>(body)(conn);
}

Result<void> run_versioned(Connection& conn, const Migration& step) {
  const auto failed = [](const DbError& e) { return std::unexpected(kSchemaFailureText + e.text()); };
  // The version is read under the write lock, so two processes cannot both run the step.
  auto tx = Transaction::begin(conn, TransactionKind::Immediate);
  if (!tx) return failed(tx.error());
  // With user_version 1, a step of version 1 is skipped and one of version 2 runs.
  if (user_version(conn) >= *step.version) return {};  // the dropped transaction rolls back
  // An error return drops `tx`, which undoes what the body did so far. The body must not begin or
  // commit a transaction itself, as SQLite does not nest them.
  TRY(run_body(conn, step.body));
  if (auto set = conn.execute_batch("PRAGMA user_version = " + std::to_string(*step.version)); !set) {
    return failed(set.error());
  }
  if (auto committed = tx->commit(); !committed) return failed(committed.error());
  logging::info(kDbTarget, "Schema step \"{}\" brought the database to version {}", step.name, *step.version);
  return {};
}

}  // namespace

Migration Migration::versioned(std::string name, std::int32_t version, Body body) {
  return Migration{std::move(name), version, std::move(body)};
}

Migration Migration::every_start(std::string name, Body body) {
  return Migration{std::move(name), std::nullopt, std::move(body)};
}

std::int32_t user_version(Connection& conn) {
  auto stmt = conn.prepare("PRAGMA user_version");
  if (!stmt) return 0;
  auto row = stmt->step();
  if (!row || !*row) return 0;
  return stmt->int32(0).value_or(0);
}

Result<void> migrate(Connection& conn, std::span<const Migration> steps) {
  for (const Migration& step : steps) {
    if (step.version) {
      TRY(run_versioned(conn, step));
    } else {
      TRY(run_body(conn, step.body));
    }
  }
  return {};
}

}  // namespace zarn::db
