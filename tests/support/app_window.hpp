#pragma once

// The application window as a user works in it on a private desktop: given the keyboard, keys
// sent through XTest into it, and the pages' database brought to its last schema version.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/db/sqlite.hpp"
#include "support/process.hpp"
#include "support/x_probe.hpp"

namespace zarn::testing {

// Asks until `pred` holds, at most for `within`; its last answer.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds within) {
  for (auto end = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < end;) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return pred();
}

class AppWindow {
 public:
  // The desktop's display and the environment its clients run with.
  AppWindow(std::string display, std::vector<std::string> env)
      : display_(std::move(display)), env_(std::move(env)) {}

  // The application window (the managed one of its two top-levels titled "Zarn"), given the
  // keyboard.
  bool focus() {
    auto probe = XProbe::open(display_);
    if (!probe) return false;
    std::istringstream ids(e2e::capture({"xdotool", "search", "--onlyvisible", "--name", "^Zarn$"}, env_));
    for (unsigned long id; ids >> id;) {
      if (probe->override_redirect(id)) continue;
      probe->set_input_focus(id);
      return eventually([&] { return probe->input_focus() == id; }, std::chrono::seconds(10));
    }
    return false;
  }

  // Text, and key names, through XTest into the window with the keyboard.
  void type(const std::string& text) { xtest({"type", "--delay", "60", text}); }
  void keys(std::vector<std::string> names) {
    names.insert(names.begin(), {"key", "--delay", "60"});
    xtest(std::move(names));
  }

 private:
  void xtest(std::vector<std::string> argv) {
    argv.insert(argv.begin(), "xdotool");
    e2e::Child xdotool;
    ASSERT_TRUE(xdotool.start_with_stderr_in_output(argv, env_));
    std::string said;
    while (auto line = xdotool.read_line(std::chrono::seconds(30))) said += *line + "\n";
    EXPECT_EQ(xdotool.wait(std::chrono::seconds(30)), 0) << argv[1] << ": " << said;
  }

  std::string display_;
  std::vector<std::string> env_;
};

// Whether the pages brought "zarn.db" in `data_dir` to their last schema version.
inline bool pages_schema_complete(const std::filesystem::path& data_dir) {
  auto conn = db::Connection::open(data_dir / "zarn.db", SQLITE_OPEN_READONLY);
  if (!conn || !conn->set_busy_timeout_ms(5000)) return false;
  auto stmt = conn->prepare("PRAGMA user_version");
  return stmt && stmt->step().value_or(false) && stmt->int64(0).value_or(0) == 9;
}

}  // namespace zarn::testing
