// The back end's side of "zarn.db" for the front end's tests: a connection opened as the back end
// opens it, driven over stdin with one word a line and answering one line each:
//   migrate  the back end's start-up schema          -> "ok" or "error: <text>"
//   lock     takes the write lock (BEGIN IMMEDIATE)   -> "locked" or "error: <text>"
//   unlock   commits and lets it go                   -> "unlocked" or "error: <text>"
// Each answer starts with "> ", apart from the log lines the back end's code writes to stdout. The
// lock is held until "unlock" or the end of stdin.
//
//   zarn_db_lock_holder <application data folder>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "base/db/db.hpp"
#include "base/db/migrations.hpp"
#include "lib/schema.hpp"

namespace {

void reply(const std::string& line) { std::cout << "> " << line << '\n' << std::flush; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zarn_db_lock_holder <application data folder>\n");
    return 2;
  }
  auto conn = zarn::db::open_connection(argv[1]);
  if (!conn) {
    reply("error: " + conn.error());
    return 1;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "migrate") {
      const auto steps = zarn::app_schema();
      auto migrated = zarn::db::migrate(*conn, steps);
      reply(migrated ? "ok" : "error: " + migrated.error());
    } else if (line == "lock") {
      auto locked = conn->execute_batch("BEGIN IMMEDIATE");
      reply(locked ? "locked" : "error: " + locked.error().text());
    } else if (line == "unlock") {
      auto done = conn->execute_batch("COMMIT");
      reply(done ? "unlocked" : "error: " + done.error().text());
    } else if (!line.empty()) {
      reply("error: unknown request " + line);
    }
  }
  return 0;
}
