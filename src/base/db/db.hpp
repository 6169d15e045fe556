#pragma once

// The application database "zarn.db": the one connection configuration every user of the file
// shares, owner-only file modes, and the step of the application's own version-1 tables. The
// schema as a whole is the list of steps the assembly hands to `migrate` (migrations.hpp).

#include <filesystem>

#include "base/db/migrations.hpp"
#include "base/db/sqlite.hpp"
#include "base/result/result.hpp"

namespace zarn::db {

inline constexpr const char* kDatabaseFileName = "zarn.db";
inline constexpr int kBusyTimeoutMs = 5000;

// The sqlite3_open_v2 flags of every connection to "zarn.db": read-write, create, URI names, no
// per-connection mutex (a connection never leaves the thread that opened it).
int connection_flags();

// Opens "zarn.db" in `app_data_dir`, creating the directory when missing, with 0600 on the file and
// its existing companions, write-ahead logging and a 5-second busy time-out.
Result<Connection> open_connection(const std::filesystem::path& app_data_dir);

// The same steps for another database file (the front end's SQL access may name one): the folder
// is created, the file and its "-wal"/"-shm" companions made 0600, WAL and the busy time-out set.
Result<Connection> open_database_file(const std::filesystem::path& file);

// chmod 0600, or "Failed to set file permissions: " and the system's error text.
Result<void> set_secure_permissions(const std::filesystem::path& path);

// The version-1 batch of "recordings" and "usage_queue", in its fixed order.
extern const char* const kSchemaV1;

// The version-1 batch as a versioned step: it runs only while user_version is below 1, so tables
// the front end reshaped later are left as they are.
Migration schema_v1_migration();

}  // namespace zarn::db
