/*
 * Checks how the bundle is found from the executable's path, how the relaunch command is put
 * together, and how the script behaves against real processes. Building the command and spawning
 * it are separate steps, so the argument test starts nothing. A detached script hands no status
 * back, so the last two tests judge it by a marker file that the bundle's AppRun writes and by the
 * update log.
 */
#include "update_channel/relaunch.hpp"

#include <signal.h>

#include "update_channel/fixture.hpp"

namespace zarn::update_channel::test {
namespace {

using Relaunch = UpdatesFixture;

TEST(BundleDir, the_executable_must_sit_in_usr_bin_of_an_appdir) {
  // The second column is the bundle path or the error text. Case matters: usr/Bin, USR and .appdir
  // are all refused. The relative paths run out of parents at different depths: zarn has no folder
  // at all, bin/zarn has none above bin, and usr/bin/zarn has none above usr.
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/Zarn.AppDir/usr/bin/zarn", "/opt/Zarn.AppDir"},
      {"/home/a b/Apps/Zarn Beta.AppDir/usr/bin/zarn", "/home/a b/Apps/Zarn Beta.AppDir"},
      {"/usr/bin/zarn", "Updates require Zarn to run from an installed app bundle"},
      {"/opt/Zarn.AppDir/usr/Bin/zarn", "Updates require Zarn to run from an installed app bundle"},
      {"/opt/Zarn.AppDir/USR/bin/zarn", "Updates require Zarn to run from an installed app bundle"},
      {"/opt/Zarn.appdir/usr/bin/zarn", "Updates require Zarn to run from an installed app bundle"},
      {"/opt/Zarn.AppDir/bin/zarn", "Updates require Zarn to run from an installed app bundle"},
      {"zarn", "failed to determine executable directory"},
      {"bin/zarn", "failed to determine app contents directory"},
      {"usr/bin/zarn", "failed to determine app bundle path"},
  };
  for (const auto& [exe, expected] : cases) {
    auto dir = update_bundle_dir(exe);
    EXPECT_EQ(dir ? dir->string() : dir.error(), expected) << exe;
  }
}

TEST_F(Relaunch, the_script_is_fixed_text_and_takes_its_values_as_positional_parameters) {
  // The exact length guards the script against an accidental edit; the values never enter it.
  EXPECT_EQ(kRelaunchScript.size(), 291u);
  write_text(dir_ / "logs" / "zarn.log", "earlier line\n");
  // Pasted into the script text, this name would break its quoting or run a command; as an
  // argument it must arrive unchanged. The folder is never created, since building the command
  // does not need it.
  const fsys::path odd = dir_ / "it's $(touch pwned) \"x\".AppDir";
  auto cmd = relaunch_command(services().dirs, odd / "usr/bin/zarn", 4242);
  ASSERT_TRUE(cmd.has_value()) << cmd.error();
  // With sh -c, the first argument after the script becomes $0, so zarn-relaunch is only a name,
  // and the pid, bundle and log arrive as $1, $2 and $3. Adding or moving an argument shifts these
  // numbers.
  const std::vector<std::string> expected = {
      "/usr/bin/setsid", "/bin/sh", "-c",         std::string(kRelaunchScript),
      "zarn-relaunch",   "4242",    odd.string(), (dir_ / "logs" / "zarn.log").string()};
  EXPECT_EQ(cmd->argv, expected);
  EXPECT_EQ(cmd->cwd, "/");
  EXPECT_EQ(read_text(dir_ / "logs" / "zarn.log"), "earlier line\n") << "opened for appending, not truncated";

  UpdateServices s = services();
  // Here the folder is known but missing, so opening the log fails; further down the lookup itself
  // fails, which has its own message.
  s.dirs.logs = [this] { return paths::PathResult(dir_ / "no" / "such"); };
  EXPECT_TRUE(relaunch_command(s.dirs, bundle_ / "usr/bin/zarn", 1)
                  .error()
                  .starts_with("failed to open update log: "));
  s.dirs.logs = [] { return paths::PathResult(std::unexpected(std::string("no state dir"))); };
  EXPECT_EQ(relaunch_command(s.dirs, bundle_ / "usr/bin/zarn", 1).error(),
            "failed to resolve update log directory: no state dir");
}

TEST_F(Relaunch, the_bundle_opens_once_right_after_the_process_is_gone) {
  fsys::remove(bundle_ / "AppRun");
  // Appends with >>, so each start adds a line and a second start would show in the final
  // comparison.
  write_text(bundle_ / "AppRun", "#!/bin/sh\necho run >> '" + (dir_ / "marker").string() + "'\n",
             fsys::perms(0755));
  const pid_t old = ::fork();
  if (old == 0) {
    ::usleep(600 * 1000);
    ::_exit(0);
  }
  auto cmd = relaunch_command(services().dirs, bundle_ / "usr/bin/zarn", old);
  ASSERT_TRUE(cmd.has_value()) << cmd.error();
  ASSERT_TRUE(process::spawn_detached(*cmd).has_value());
  // The child lives for about 600 ms, so at this point the script must still be waiting.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(fsys::exists(dir_ / "marker")) << "not while the process lives";
  // An exited child keeps its pid until its parent reaps it, so without waitpid the script could
  // go on seeing the old process.
  int status = 0;
  ::waitpid(old, &status, 0);
  ASSERT_TRUE(wait_for_file(dir_ / "marker", 3s));
  // Leaves time for a wrongly repeated start to write its line.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(read_text(dir_ / "marker"), "run\n");
}

TEST_F(Relaunch, a_process_that_outlives_30_seconds_cancels_the_relaunch_into_the_log) {
  write_text(dir_ / "logs" / "zarn.log", "earlier line\n");
  write_text(bundle_ / "AppRun", "#!/bin/sh\ntouch '" + (dir_ / "marker").string() + "'\n",
             fsys::perms(0755));
  // This test's own process stays alive throughout.
  auto cmd = relaunch_command(services().dirs, bundle_ / "usr/bin/zarn", ::getpid());
  ASSERT_TRUE(cmd.has_value());
  ASSERT_TRUE(process::spawn_detached(*cmd).has_value());
  // 300 polls: 30 s on an idle machine, longer on a loaded one (each poll starts two programs).
  const auto until = std::chrono::steady_clock::now() + 120s;
  // The loop ends as soon as the message appears; 120 s is only the limit for giving up, after
  // which the comparison below fails and shows the log.
  while (std::chrono::steady_clock::now() < until &&
         read_text(dir_ / "logs" / "zarn.log").find("Relaunch cancelled") == std::string::npos) {
    std::this_thread::sleep_for(200ms);
  }
  // Comparing the whole file shows that the message was appended after the earlier line and that
  // the script wrote nothing else.
  EXPECT_EQ(read_text(dir_ / "logs" / "zarn.log"),
            "earlier line\n[UpdateChannel] Relaunch cancelled: Zarn did not exit within 30 seconds\n");
  EXPECT_FALSE(fsys::exists(dir_ / "marker"));
}

}  // namespace
}  // namespace zarn::update_channel::test
