/*
 * Finds the AppDir around the running executable and builds, without starting it, the command that
 * relaunches it. relaunch_command takes the bundle from update_bundle_dir and opens the log once
 * before it fills in the command, so a wrong location or an unwritable log comes back as an error
 * first.
 */
#include "update_channel/relaunch.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "base/fs/fs.hpp"

namespace zarn::update_channel {

namespace fsys = std::filesystem;

Result<fsys::path> current_executable() {
  std::error_code ec;
  auto exe = fsys::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("failed to resolve current executable: " + fs::os_error_text(ec.value()));
  return exe;
}

// Climbs three parents and checks each folder's name: /opt/Zarn.AppDir/usr/bin/zarn passes bin,
// then usr, and returns /opt/Zarn.AppDir. The executable's own name is not checked.
Result<fsys::path> update_bundle_dir(const fsys::path& executable) {
  const auto parent_of = [](const fsys::path& p) -> std::optional<fsys::path> {
    if (!p.has_relative_path()) return std::nullopt;  // "/" or empty: no parent
    fsys::path parent = p.parent_path();
    if (parent.empty()) return std::nullopt;
    return parent;
  };
  auto exe_dir = parent_of(executable);
  if (!exe_dir) return std::unexpected(std::string("failed to determine executable directory"));
  auto contents = parent_of(*exe_dir);
  if (!contents) return std::unexpected(std::string("failed to determine app contents directory"));
  auto bundle = parent_of(*contents);
  if (!bundle) return std::unexpected(std::string("failed to determine app bundle path"));
  if (exe_dir->filename() != "bin" || contents->filename() != "usr" || bundle->extension() != ".AppDir") {
    return std::unexpected(std::string("Updates require Zarn to run from an installed app bundle"));
  }
  return *bundle;
}

Result<process::Command> relaunch_command(const AppDirs& dirs, const fsys::path& executable, pid_t pid) {
  const fsys::path bundle = TRY(update_bundle_dir(executable));
  auto log_dir = dirs.logs();
  if (!log_dir) return std::unexpected("failed to resolve update log directory: " + log_dir.error());
  const fsys::path log_file = *log_dir / "zarn.log";
  // Opened just to create the file and prove that it can be appended to; the script opens it again
  // by path.
  const int fd = ::open(log_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected("failed to open update log: " + fs::os_error_text(errno));
  ::close(fd);
  process::Command command;
  // sh takes the word after the script text as $0, so the pid becomes $1, the bundle $2 and the
  // log $3.
  command.argv = {"/usr/bin/setsid",
                  "/bin/sh",
                  "-c",
                  std::string(kRelaunchScript),
                  "zarn-relaunch",
                  std::to_string(pid),
                  bundle.string(),
                  log_file.string()};
  command.cwd = "/";
  command.in = process::Stream::Null;
  command.out = process::Stream::Null;
  command.err = process::Stream::Null;
  return command;
}

}  // namespace zarn::update_channel
