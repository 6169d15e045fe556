// The real binary on a private desktop: at start it puts Zarn in the menu (an entry that the
// desktop's own validator accepts, starting the installed program, with the icon in every size
// and the windows' class) beside its link handler; `zarn --uninstall` then takes back each file
// and its line of mimeapps.list, and nothing else.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "support/control_client.hpp"
#include "support/desktop.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using zarn::e2e::Child;
using zarn::testing::read_file;
using zarn::testing::write_file;

constexpr int kSizes[] = {16, 32, 48, 64, 128, 256, 512};
constexpr std::string_view kForeignDefault = "text/html=firefox.desktop";
constexpr std::string_view kOurDefault = "x-scheme-handler/zarn=zarn-url-handler.desktop";

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return pred();
}

// The value of `key` in the entry's main group; empty when it has none.
std::string value_of(const std::string& entry, const std::string& key) {
  std::istringstream lines(entry);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
  return {};
}

// The program of an Exec value: its first argument, its quotes and escapes undone.
std::string program_of(const std::string& exec) {
  if (exec.empty() || exec.front() != '"') return exec.substr(0, exec.find(' '));
  std::string out;
  for (std::size_t i = 1; i < exec.size() && exec[i] != '"'; ++i) {
    if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
    out += exec[i];
  }
  return out;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const std::string& bytes) {
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return std::nullopt;
  auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  return std::pair{be32(16), be32(20)};
}

// The WM_CLASS class names of the process's windows, through the X tools.
std::set<std::string> window_classes(pid_t pid, const std::vector<std::string>& env) {
  std::set<std::string> classes;
  std::istringstream windows(zarn::e2e::capture({"xdotool", "search", "--pid", std::to_string(pid)}, env));
  for (std::string id; std::getline(windows, id);) {
    // WM_CLASS(STRING) = "zarn", "Zarn"
    const std::string line = zarn::e2e::capture({"xprop", "-id", id, "WM_CLASS"}, env);
    const auto last = line.rfind('"');
    const auto first = last == std::string::npos ? last : line.rfind('"', last - 1);
    if (first != std::string::npos) classes.insert(line.substr(first + 1, last - first - 1));
  }
  return classes;
}

// Runs a program to its end within a bound; its output (standard error too) and exit code.
std::pair<std::string, std::optional<int>> run(const std::vector<std::string>& argv,
                                               const std::vector<std::string>& env) {
  Child child;
  if (!child.start_with_stderr_in_output(argv, env)) return {"could not start " + argv.front(), std::nullopt};
  std::string out;
  while (auto line = child.read_line(20s)) out += *line + "\n";
  return {out, child.wait(20s)};
}

struct Install {
  const char* name;
  bool app_dir;  // started from an AppDir's AppRun, as an installed package runs
  friend void PrintTo(const Install& install, std::ostream* os) { *os << install.name; }
};

class LauncherEndToEnd : public ::testing::TestWithParam<Install> {};

TEST_P(LauncherEndToEnd, a_start_puts_zarn_in_the_menu_and_uninstall_takes_back_exactly_that) {
  zarn::e2e::PrivateDesktop desktop;
  const auto failed =
      desktop.start(fs::path(testing::TempDir()) /
                    ("zarn-e2e-launcher-" + std::to_string(getpid()) + "-" + GetParam().name));
  ASSERT_FALSE(failed) << *failed;
  const fs::path base = desktop.base();
  const fs::path data = base / "data", config = base / "config";
  const fs::path entry = data / "applications" / "zarn.desktop";
  const fs::path handler = data / "applications" / "zarn-url-handler.desktop";
  const fs::path list = config / "mimeapps.list";
  const fs::path autostart = config / "autostart" / "Zarn.desktop";
  // A list the user already has, and another application's entry.
  write_file(list, "# the user's\n[Default Applications]\n" + std::string(kForeignDefault) + "\n");
  write_file(data / "applications" / "firefox.desktop",
             "[Desktop Entry]\nType=Application\nName=F\nExec=f\n");

  fs::path program = fs::canonical(ZARN_BINARY);
  if (GetParam().app_dir) {
    const fs::path bundle = base / "home" / "Applications" / "Zarn.AppDir";
    fs::create_directories(bundle / "usr" / "bin");
    std::error_code ec;
    fs::create_hard_link(program, bundle / "usr" / "bin" / "zarn", ec);
    if (ec) fs::copy_file(program, bundle / "usr" / "bin" / "zarn");
    write_file(bundle / "AppRun", "#!/bin/sh\nexec \"$(dirname \"$0\")/usr/bin/zarn\" \"$@\"\n");
    fs::permissions(bundle / "AppRun", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    program = bundle / "AppRun";
  }

  const fs::path control = base / "run" / "control.sock";
  std::vector<std::string> env = desktop.env();
  env.push_back("ZARN_TEST_CONTROL_SOCKET=" + control.string());
  Child app;
  ASSERT_TRUE(app.start({program.string(), "--hidden"}, env));
  zarn::testing::ControlClient client;
  ASSERT_TRUE(client.connect(control, 60s)) << "the application never opened its command channel";
  auto login = client.call("set_start_at_login", {{"enabled", true}});
  ASSERT_TRUE(login && (*login)["ok"] == true) << (login ? login->dump() : "no answer");
  // Written off the main thread once start-up is through; the link handler's line likewise.
  ASSERT_TRUE(eventually([&] { return fs::exists(entry); }, 20s)) << "no menu entry";
  ASSERT_TRUE(eventually([&] { return read_file(list).find(kOurDefault) != std::string::npos; }, 20s))
      << read_file(list);

  // The desktop's own check, with nothing to say about either entry.
  for (const fs::path& file : {entry, handler}) {
    auto [said, code] = run({"desktop-file-validate", file.string()}, {});
    EXPECT_EQ(code, std::optional<int>(0)) << file << "\n" << said;
    EXPECT_EQ(said, "") << file;
  }
  const std::string text = read_file(entry);
  EXPECT_EQ(value_of(text, "Name"), "Zarn");
  EXPECT_EQ(value_of(text, "Terminal"), "false");
  EXPECT_EQ(program_of(value_of(text, "Exec")), program.string()) << text;
  EXPECT_EQ(::access(program_of(value_of(text, "Exec")).c_str(), X_OK), 0);
  // The menu shows the running windows under this entry by their class.
  EXPECT_EQ(window_classes(app.pid(), env), std::set<std::string>{value_of(text, "StartupWMClass")}) << text;
  const std::string icon = value_of(text, "Icon");
  ASSERT_EQ(icon, "zarn");
  const fs::path theme = data / "icons" / "hicolor";
  std::vector<fs::path> icons{theme / "scalable" / "apps" / (icon + ".svg")};
  EXPECT_NE(read_file(icons.back()).find("<svg"), std::string::npos);
  for (int size : kSizes) {
    const std::string folder = std::to_string(size) + "x" + std::to_string(size);
    icons.push_back(theme / folder / "apps" / (icon + ".png"));
    EXPECT_EQ(png_size(read_file(icons.back())), (std::pair<std::uint32_t, std::uint32_t>(size, size)))
        << folder;
  }
  app.stop();

  auto [said, code] = run({program.string(), "--uninstall"}, desktop.env());
  EXPECT_EQ(code, std::optional<int>(0)) << said;
  std::vector<fs::path> written{entry, handler, autostart};
  written.insert(written.end(), icons.begin(), icons.end());
  for (const auto& file : written) {
    EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_NE(said.find("Removed " + file.string() + "\n"), std::string::npos) << file << "\n" << said;
  }
  EXPECT_EQ(read_file(list), "# the user's\n[Default Applications]\n" + std::string(kForeignDefault) + "\n");
  EXPECT_TRUE(fs::exists(data / "applications" / "firefox.desktop"));
  // The user's data and settings stay, and the output says where.
  EXPECT_TRUE(fs::exists(data / "ai.zarn.desktop" / "zarn.db"));
  EXPECT_NE(said.find((config / "Zarn").string()), std::string::npos) << said;
  EXPECT_NE(said.find((data / "ai.zarn.desktop").string()), std::string::npos) << said;
  desktop.stop();
  std::error_code ec;
  fs::remove_all(base, ec);
}

INSTANTIATE_TEST_SUITE_P(Installs, LauncherEndToEnd,
                         ::testing::Values(Install{"build_tree", false}, Install{"app_dir", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
