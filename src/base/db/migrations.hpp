#pragma once

// The schema of a database as a list of named steps that their owners hand in, run in order at
// start-up. The database folder knows no table of its own users: each module gives its step and
// the assembly lists them.
//
//   const db::Migration steps[] = {db::schema_v1_migration(), job_store_schema_step};
//   TRY(db::migrate(conn, steps));

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "base/db/sqlite.hpp"
#include "base/result/result.hpp"

namespace zarn::db {

struct Migration {
  // A function brings its own failure texts.
  using Function = std::function<Result<void>(Connection&)>;
  // A batch of statements without parameters, or a function on the connection.
  using Body = std::variant<std::string, Function>;

  std::string name;
  // A versioned step runs once: when the database's user_version is below `version`, inside one
  // immediate transaction that also raises user_version to it, so a second process starting at
  // the same moment finds the new version and skips the step. An unversioned step runs on every
  // start and must be safe to repeat, also against another connection doing the same.
  std::optional<std::int32_t> version;
  Body body;

  static Migration versioned(std::string name, std::int32_t version, Body body);
  static Migration every_start(std::string name, Body body);
};

// The failure text of a batch (and of the transaction around a versioned step), followed by the
// library's message.
inline constexpr const char* kSchemaFailureText = "Failed to initialize schema: ";

// Runs the steps in their order; versioned steps come in increasing order. The first failure ends
// the run and is returned; a failed versioned step leaves the database at its earlier version.
Result<void> migrate(Connection& conn, std::span<const Migration> steps);

// The database's user_version; a failed read counts as 0.
std::int32_t user_version(Connection& conn);

}  // namespace zarn::db
