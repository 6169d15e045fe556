#pragma once

// The application database "zarn.db": the one connection configuration every user of the file
// shares, owner-only file modes, and the schema ensured at start-up.

#include <expected>
#include <filesystem>
#include <string>

#include "base/db/sqlite.hpp"

namespace zarn::db {

inline constexpr const char* kDatabaseFileName = "zarn.db";
inline constexpr int kBusyTimeoutMs = 5000;

// The sqlite3_open_v2 flags of every connection to "zarn.db": read-write, create, URI names, no
// per-connection mutex (a connection never leaves the thread that opened it).
int connection_flags();

// Opens "zarn.db" in `app_data_dir`, creating the directory when missing, with 0600 on the file and
// its existing companions, write-ahead logging and a 5-second busy time-out.
std::expected<Connection, std::string> open_connection(const std::filesystem::path& app_data_dir);

// The same steps for another database file (the front end's SQL access may name one): the folder
// is created, the file and its "-wal"/"-shm" companions made 0600, WAL and the busy time-out set.
std::expected<Connection, std::string> open_database_file(const std::filesystem::path& file);

// chmod 0600, or "Failed to set file permissions: " and the system's error text.
std::expected<void, std::string> set_secure_permissions(const std::filesystem::path& path);

// Brings the schema up to date: the version-1 script when user_version is below 1, then the meeting
// job schema on every start.
std::expected<void, std::string> init_schema(Connection& conn);

// The version-1 batch, in its fixed order.
extern const char* const kSchemaV1;

}  // namespace zarn::db
