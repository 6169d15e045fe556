#pragma once

// Relaunch after an installation. The running AppDir is found from the executable's path
// (<Name>.AppDir/usr/bin/zarn), and a small shell script is prepared that waits for this
// process to end and then starts the new bundle's AppRun. The script gets this process's id,
// the bundle and the log file as positional parameters, never spliced into its text, and runs
// under setsid so it outlives the application and its session.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "base/process/process.hpp"
#include "base/result/result.hpp"
#include "update_channel/channel.hpp"

namespace zarn::update_channel {

// Polls every 0.1 s, 300 times, whether the process in $1 still exists; then execs $2/AppRun.
// Its error output is appended to $3, the application's "zarn.log".
inline constexpr std::string_view kRelaunchScript =
    "\n"
    "exec 2>>\"$3\"\n"
    "remaining=300\n"
    "while /bin/kill -0 \"$1\" 2>/dev/null; do\n"
    "    if [ \"$remaining\" -eq 0 ]; then\n"
    "        echo '[UpdateChannel] Relaunch cancelled: Zarn did not exit within 30 seconds' >&2\n"
    "        exit 1\n"
    "    fi\n"
    "    remaining=$((remaining - 1))\n"
    "    /bin/sleep 0.1\n"
    "done\n"
    "exec \"$2/AppRun\"\n";

// The running executable, from /proc/self/exe.
Result<std::filesystem::path> current_executable();

// The AppDir that holds `executable` as usr/bin/<name>; names compared byte for byte.
Result<std::filesystem::path> update_bundle_dir(const std::filesystem::path& executable);

// The relaunch command, not started. Creates "zarn.log" in the log directory when missing
// (never truncates it).
Result<process::Command> relaunch_command(const AppDirs& dirs, const std::filesystem::path& executable,
                                          pid_t pid);

}  // namespace zarn::update_channel
