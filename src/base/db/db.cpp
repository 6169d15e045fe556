#include "base/db/db.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

namespace zarn::db {

namespace {

std::string os_error_text(int err) { return std::system_category().message(err); }

}  // namespace

const char* const kSchemaV1 =
    "CREATE TABLE IF NOT EXISTS recordings (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  created_at INTEGER NOT NULL,\n"
    "  duration_ms INTEGER NOT NULL,\n"
    "  word_count INTEGER,\n"
    "  audio_path TEXT,\n"
    "  transcript TEXT,\n"
    "  language TEXT,\n"
    "  synced INTEGER DEFAULT 0,\n"
    "  sync_attempts INTEGER DEFAULT 0,\n"
    "  last_sync_attempt INTEGER\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_recordings_synced ON recordings(synced);\n"
    "CREATE INDEX IF NOT EXISTS idx_recordings_created_at ON recordings(created_at DESC);\n"
    "CREATE TABLE IF NOT EXISTS usage_queue (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  created_at INTEGER NOT NULL,\n"
    "  duration_ms INTEGER NOT NULL,\n"
    "  word_count INTEGER NOT NULL,\n"
    "  is_private INTEGER DEFAULT 0,\n"
    "  synced INTEGER DEFAULT 0\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_usage_synced ON usage_queue(synced);\n"
    "CREATE INDEX IF NOT EXISTS idx_usage_created_at ON usage_queue(created_at DESC);\n"
    "PRAGMA user_version = 1;\n";

int connection_flags() {
  return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
}

Result<void> set_secure_permissions(const std::filesystem::path& path) {
  if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0) {
    return std::unexpected("Failed to set file permissions: " + os_error_text(errno));
  }
  return {};
}

Result<Connection> open_database_file(const std::filesystem::path& file) {
  const std::filesystem::path dir = file.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected("Failed to create app data dir: " + ec.message());

  auto conn = Connection::open(file, connection_flags());
  if (!conn) return std::unexpected("Failed to open database: " + conn.error().text());

  // Dropping `conn` on the error path closes it.
  TRY(set_secure_permissions(file));
  for (const char* suffix : {"-wal", "-shm"}) {
    std::filesystem::path side = file;
    side += suffix;
    if (std::filesystem::exists(side, ec)) (void)set_secure_permissions(side);
  }

  // The busy time-out goes first so the WAL pragma itself waits: it needs a lock too, and without
  // a busy handler it fails at once while another connection checkpoints or closes the file.
  if (auto busy = conn->set_busy_timeout_ms(kBusyTimeoutMs); !busy) {
    return std::unexpected("Failed to set busy timeout: " + busy.error().text());
  }
  // Switching a fresh file to WAL can still be refused at once while another process does the
  // same (the busy handler is not consulted there): try again for a short while.
  auto wal = conn->execute_batch("PRAGMA journal_mode=WAL;");
  for (int attempt = 0; !wal && attempt < 50; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    wal = conn->execute_batch("PRAGMA journal_mode=WAL;");
  }
  if (!wal) return std::unexpected("Failed to set WAL mode: " + wal.error().text());
  return std::move(*conn);
}

Result<Connection> open_connection(const std::filesystem::path& app_data_dir) {
  return open_database_file(app_data_dir / kDatabaseFileName);
}

Migration schema_v1_migration() { return Migration::versioned("application tables", 1, kSchemaV1); }

}  // namespace zarn::db
