// The pages' SQL access outside the shell, for the front end's tests: the product's own SQL core
// on a database folder, driven over stdin and stdout with one JSON request a line,
//   {"id":N,"owner":K,"cmd":"load"|"execute"|"select"|"close","payload":{db, query, values}}
//   {"id":N,"owner":K,"cmd":"end"}   (the page document K went away)
// answered with {"id":N,"ok":true,"value":...} or {"id":N,"ok":false,"error":"..."}. Each call
// runs on a thread of its own, as the shell runs them off its main loop, so one page's call that
// waits on a lock does not hold up another page's. The answers come in the order calls finish.
//
//   zarn_sql_rig <application data folder>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "sql_access/sql_plugin.hpp"

namespace {

// Ordered, so that a row keeps the column order the core answers it in.
using json = nlohmann::ordered_json;

std::mutex out_mutex;

void answer(const json& reply) {
  std::lock_guard lock(out_mutex);
  std::cout << reply.dump() << '\n' << std::flush;
}

void serve(zarn::sql_access::SqlPlugin& plugin, const std::string& line) {
  json request = json::parse(line, nullptr, false);
  if (request.is_discarded() || !request.is_object()) {
    answer({{"id", nullptr}, {"ok", false}, {"error", "the rig could not read the request"}});
    return;
  }
  const json id = request.value("id", json());
  const auto owner = request.value("owner", std::uint64_t{1});
  const std::string cmd = request.value("cmd", std::string());
  if (cmd == "end") {
    plugin.end_owner(owner);
    answer({{"id", id}, {"ok", true}, {"value", nullptr}});
    return;
  }
  const std::string payload = request.value("payload", json::object()).dump();
  auto result = plugin.handle(owner, cmd, payload);
  if (result) {
    answer({{"id", id}, {"ok", true}, {"value", json::parse(*result)}});
  } else {
    answer({{"id", id}, {"ok", false}, {"error", result.error()}});
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zarn_sql_rig <application data folder>\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  zarn::sql_access::SqlPlugin plugin{
      [dir] { return std::expected<std::filesystem::path, std::string>(dir); }};
  std::vector<std::jthread> calls;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    calls.emplace_back([&plugin, line] { serve(plugin, line); });
  }
  calls.clear();  // every call answered before the connections close
  return 0;
}
