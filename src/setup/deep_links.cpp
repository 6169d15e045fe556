#include "setup/deep_links.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/logging/log.hpp"
#include "base/logging/targets.hpp"
#include "base/runtime/runtime.hpp"
#include "platform/desktop_entry/desktop_entry.hpp"
#include "platform/shell/deep_link.hpp"
#include "setup/startup.hpp"

extern char** environ;

namespace zarn::setup {
namespace {

namespace fs = std::filesystem;
namespace log = logging;
constexpr std::string_view kDesktopFile = "zarn-url-handler.desktop";

bool on_path(const char* tool) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view rest(path);
  while (!rest.empty()) {
    auto colon = rest.find(':');
    fs::path dir(std::string(rest.substr(0, colon)));
    if (!dir.empty() && ::access((dir / tool).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

}  // namespace

void on_deep_link(shell::AppHandle& app, const std::string& payload, const ShowAppWindow& show) {
  log::info(log::targets::kApp, "{} Deep link received (payload_len={})", log::kShellPrefix, payload.size());
  app.emit("deep-link", payload);
  spawn_show_app_window(app, show);
}

void setup_listener(shell::AppHandle& app, ShowAppWindow show) {
  // Off the main thread: writing the handler file and running xdg-mime may take a moment.
  boost::asio::post(runtime::blocking_executor(), [] { register_scheme_handler(); });
  // The shell hands its own handle; events go out through the one this listener was given.
  shell::deep_link::listen([&app, show = std::move(show)](shell::AppHandle&, const std::string& payload) {
    on_deep_link(app, payload, show);
  });
}

std::expected<void, std::string> register_scheme_handler(const fs::path& applications_dir,
                                                         const fs::path& exe) {
  std::error_code ec;
  fs::create_directories(applications_dir, ec);
  if (ec) return std::unexpected(fmt::format("create {}: {}", applications_dir.native(), ec.message()));
  const fs::path target = applications_dir / kDesktopFile;
  const fs::path tmp = applications_dir / (std::string(kDesktopFile) + ".tmp");
  auto entry = desktop_entry::render(
      {.name = "Zarn",
       .exec = {exe.native()},
       .field_code = "%u",
       .extra = {{"Terminal", "false"}, {"NoDisplay", "true"}, {"MimeType", "x-scheme-handler/zarn;"}}});
  if (!entry) return std::unexpected(entry.error());
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << *entry;
    out.flush();
    if (!out) {
      fs::remove(tmp, ec);
      return std::unexpected(fmt::format("write {}: failed", tmp.native()));
    }
  }
  fs::rename(tmp, target, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return std::unexpected(fmt::format("rename {}: {}", target.native(), ec.message()));
  }
  if (!on_path("xdg-mime"))
    return std::unexpected(std::string("xdg-mime not found; handler file written only"));
  std::string name(kDesktopFile);
  char* argv[] = {const_cast<char*>("xdg-mime"), const_cast<char*>("default"), name.data(),
                  const_cast<char*>("x-scheme-handler/zarn"), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "xdg-mime", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(fmt::format("xdg-mime: {}", std::strerror(rc)));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::unexpected(std::string("xdg-mime default failed"));
  return {};
}

void register_scheme_handler() {
  fs::path data;
  if (const char* d = std::getenv("XDG_DATA_HOME"); d != nullptr && *d == '/') {
    data = d;
  } else if (const char* h = std::getenv("HOME"); h != nullptr && *h == '/') {
    data = fs::path(h) / ".local/share";
  } else {
    log::warn(log::targets::kApp, "{} Deep-link handler not registered: no data directory",
              log::kShellPrefix);
    return;
  }
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    log::warn(log::targets::kApp, "{} Deep-link handler not registered: {}", log::kShellPrefix, ec.message());
    return;
  }
  if (auto r = register_scheme_handler(data / "applications", exe); !r) {
    log::warn(log::targets::kApp, "{} Deep-link handler registration: {}", log::kShellPrefix, r.error());
  }
}

}  // namespace zarn::setup
