/*
 * Runs install_appdir and recover_interrupted_install on real folders and checks what they leave
 * on disk: the bundle's files, whether its AppRun runs, and stray entries around it. The fixture
 * sets up an old bundle and a staging root in one temporary folder; a test turns fake entries into
 * package bytes, wraps them in a PackageFile and installs that over the old bundle. For the kill
 * test, a forked child installs through KillingSyscalls and dies at a chosen call, after which the
 * parent runs recovery on the same folders. AppRun echoes a different word in the old and the new
 * bundle, so its output tells which tree is in place.
 */
#include "updater/install.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "base/process/process.hpp"
#include "fakes/update_package.hpp"
#include "support/fail_at.hpp"
#include "support/temp_dir.hpp"

namespace zarn::updater {
namespace {

namespace fsys = std::filesystem;
using fakes::PackageEntry;
using K = PackageEntry::Kind;

// A file that cannot be opened reads as empty text, so a missing file shows up as a mismatch in
// the caller's comparison.
std::string read(const fsys::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stream is a temporary that is closed at the end of its statement, so the text is on its way
// before the mode changes. Setting the mode explicitly keeps it independent of the umask, which
// matters for the scripts that must be executable.
void write(const fsys::path& p, const std::string& text, fsys::perms perms = fsys::perms(0644)) {
  fsys::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  fsys::permissions(p, perms);
}

// Forwards every call to the kernel, but kills the process with SIGKILL just before call
// `kill_at`: the installation stops there as a power cut or `kill -9` would stop it.
class KillingSyscalls final : public fs::Syscalls {
 public:
  explicit KillingSyscalls(std::size_t kill_at) : counter_(kill_at) {}
  // The comma runs step() before the real call, here and in every override below. When the kill
  // strikes, the call has not reached the kernel, so the disk is as the preceding call left it.
  int open(const char* p, int f, mode_t m) override { return step(), real().open(p, f, m); }
  int openat(int d, const char* n, int f, mode_t m) override { return step(), real().openat(d, n, f, m); }
  ssize_t read(int fd, void* b, size_t n) override { return step(), real().read(fd, b, n); }
  ssize_t write(int fd, const void* b, size_t n) override { return step(), real().write(fd, b, n); }
  int fstat(int fd, struct stat* st) override { return step(), real().fstat(fd, st); }
  int lstat(const char* p, struct stat* st) override { return step(), real().lstat(p, st); }
  int fsync(int fd) override { return step(), real().fsync(fd); }
  int fchmod(int fd, mode_t m) override { return step(), real().fchmod(fd, m); }
  int mkdir(const char* p, mode_t m) override { return step(), real().mkdir(p, m); }
  int renameat(int od, const char* o, int nd, const char* n) override {
    return step(), real().renameat(od, o, nd, n);
  }
  int renameat2(int od, const char* o, int nd, const char* n, unsigned flags) override {
    return step(), real().renameat2(od, o, nd, n, flags);
  }
  int unlinkat(int d, const char* n, int f) override { return step(), real().unlinkat(d, n, f); }
  int close(int fd) override { return step(), real().close(fd); }

 private:
  static fs::Syscalls& real() { return fs::system_calls(); }
  // SIGKILL cannot be caught or blocked, so no destructor, error path or rollback of the installer
  // gets to run after it.
  void step() {
    if (counter_.next()) ::kill(::getpid(), SIGKILL);
  }
  testing::FailAt counter_;
};

class AppDirInstall : public ::testing::Test {
 protected:
  // The kill test calls this again after removing only the bundle. That works because
  // create_directory accepts a folder that already exists.
  void SetUp() override {
    write(bundle_ / "AppRun", "#!/bin/sh\necho old\n", fsys::perms(0755));
    write(bundle_ / "usr/bin/zarn", "old binary", fsys::perms(0755));
    fsys::create_directory(staging_);
  }

  // Everything in the bundle's parent but the bundle and the staging root, and what the
  // staging root still holds.
  std::vector<std::string> leftovers() const {
    // Only top-level names are collected, those from the staging root with a "staging/" prefix, so
    // a failure message tells in which of the two folders something was left.
    std::vector<std::string> out;
    for (const auto& e : fsys::directory_iterator(dir_.path())) {
      if (e.path() != bundle_ && e.path() != staging_) out.push_back(e.path().filename().string());
    }
    for (const auto& e : fsys::directory_iterator(staging_))
      out.push_back("staging/" + e.path().filename().string());
    return out;
  }

  // The package as a download leaves it: an unnamed file beside the test's folders.
  PackageFile file(const std::string& bytes) {
    // Having no name, the file does not appear in the listing that leftovers() makes, although it
    // lives in the same folder.
    PackageFile f = PackageFile::create(dir_.path()).value();
    EXPECT_TRUE(f.append(bytes).has_value());
    return f;
  }

  // What the bundle's AppRun prints, or why it did not run.
  std::string run_bundle() const {
    // Every outcome becomes one string, so a comparison with "old\n" fails with the cause in its
    // message, be it a start that failed or the script's own stderr.
    auto out = process::run({.argv = {(bundle_ / "AppRun").string()}}, std::chrono::seconds(10));
    if (!out) return "not runnable: " + out.error();
    return out->exit.success() ? out->out : "failed: " + out->err;
  }

  // Must stay declared before the two paths, which are built from it. Bundle and staging share
  // this folder and so normally one filesystem, which a rename from one to the other needs.
  testing::TempDir dir_{"zarn-install"};
  const fsys::path bundle_ = dir_ / "Zarn.AppDir";
  const fsys::path staging_ = dir_ / ".zarn-updater-tmp";
};

TEST_F(AppDirInstall, a_package_replaces_the_bundle_whole) {
  const std::string package = fakes::make_package(fakes::appdir_entries("echo new\n"));
  // Nothing of this name is in the package, so it survives only if the new files are laid over the
  // old tree.
  write(bundle_ / "stale-file", "from the old version");
  auto r = install_appdir(file(package), bundle_, staging_);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(read(bundle_ / "AppRun"), "#!/bin/sh\necho new\n");
  EXPECT_EQ(read(bundle_ / "usr/bin/zarn"), "#!/bin/sh\nexit 0\n");
  EXPECT_FALSE(fsys::exists(bundle_ / "stale-file")) << "the old tree is gone, not merged";
  EXPECT_TRUE(fsys::is_symlink(bundle_ / "zarn.desktop"));
  EXPECT_NE(fsys::status(bundle_ / "AppRun").permissions() & fsys::perms::owner_exec, fsys::perms::none);
  // The streamed part is evaluated only when the check fails, that is, when the list has a first
  // element to show.
  EXPECT_TRUE(leftovers().empty()) << leftovers().front();
}

TEST_F(AppDirInstall, set_id_bits_are_never_restored) {
  auto entries = fakes::appdir_entries("echo new\n");
  // The index relies on the order in which appdir_entries lists its entries. If that order
  // changes, the bit lands on another entry and the check below no longer tests anything. 04755 is
  // the set-user-ID bit on top of an ordinary 0755.
  entries[4].mode = 04755;  // usr/bin/zarn
  ASSERT_TRUE(install_appdir(file(fakes::make_package(entries)), bundle_, staging_).has_value());
  struct stat st{};
  ASSERT_EQ(::stat((bundle_ / "usr/bin/zarn").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & S_ISUID, 0u);
}

TEST_F(AppDirInstall, hostile_or_broken_packages_leave_the_old_bundle_untouched) {
  // The extra entries go after a complete valid set, so the fault is the only thing wrong with the
  // package and comes at its end.
  auto with = [](std::vector<PackageEntry> extra) {
    auto entries = fakes::appdir_entries("echo new\n");
    entries.insert(entries.end(), extra.begin(), extra.end());
    return fakes::make_package(entries);
  };
  const std::string good = fakes::make_package(fakes::appdir_entries("echo new\n"));
  // AppRun as a link to a file the package planted beside it.
  auto linked_apprun = fakes::appdir_entries("echo new\n");
  // The target has no ".." and stays inside the bundle, and the planted file is executable.
  // Nothing but the demand that AppRun be a regular file can refuse this package.
  linked_apprun[1] = {"Zarn.AppDir/AppRun", K::Link, "usr/share/planted"};
  linked_apprun.push_back({"Zarn.AppDir/usr/share/planted", K::File, "#!/bin/sh\necho planted\n", 0755});
  // One entry of 3 MiB passes the 2 MiB entry bound. The files of 2, 2 and 1 MiB each keep within
  // it but add up to 5 MiB, past the whole bound of 4.
  const ExtractLimits limits{.max_total_bytes = 4 << 20, .max_entry_bytes = 2 << 20};
  const std::string mib(1 << 20, '\0');  // zeros: a few KiB once compressed
  // `fault` is a part of the expected error, so a row fails if its package is refused for some
  // other reason.
  struct Case {
    const char* name;
    std::string package;
    const char* fault;
  };
  // Link targets count from the link's own folder: `usr/up` to `../../..` goes from `usr` to the
  // AppDir, to its parent and one further. In the chain, `root` leads from `usr/lib` to the
  // AppDir, and the `..` after it to the parent. `usr/bin/run` would end at AppRun inside the
  // bundle, yet is expected to be refused like the others.
  const Case cases[] = {
      {"an absolute name", with({{"/tmp/zarn-escaped", K::File, "x"}}), "absolute path"},
      {"a name that climbs out", with({{"Zarn.AppDir/../escaped", K::File, "x"}}), "leaves its folder"},
      {"a link to an absolute target", with({{"Zarn.AppDir/etc", K::Link, "/etc"}}),
       "points out of its AppDir"},
      {"a link that climbs out", with({{"Zarn.AppDir/usr/up", K::Link, "../../.."}}),
       "points out of its AppDir"},
      // Each link alone resolves inside by its letters; followed in turn, "out" is the AppDir's
      // parent.
      {"a chain of links that walks out",
       with({{"Zarn.AppDir/usr/lib", K::Folder, "", 0755},
             {"Zarn.AppDir/usr/lib/root", K::Link, "../.."},
             {"Zarn.AppDir/out", K::Link, "usr/lib/root/.."}}),
       "points out of its AppDir"},
      {"a link with .. that stays inside", with({{"Zarn.AppDir/usr/bin/run", K::Link, "../../AppRun"}}),
       "points out of its AppDir"},
      {"an AppRun that links to a planted file", fakes::make_package(linked_apprun),
       "AppRun is not a regular file"},
      {"a file past the entry bound", with({{"Zarn.AppDir/usr/bomb", K::File, mib + mib + mib}}),
       "`Zarn.AppDir/usr/bomb` unpacks to more than 2 MiB"},
      {"files past the whole bound",
       with({{"Zarn.AppDir/usr/a", K::File, mib + mib},
             {"Zarn.AppDir/usr/b", K::File, mib + mib},
             {"Zarn.AppDir/usr/c", K::File, mib}}),
       "the package unpacks to more than 4 MiB"},
      {"a file written through a link",
       with({{"Zarn.AppDir/lib", K::Link, "usr"}, {"Zarn.AppDir/lib/bin/zarn", K::File, "through"}}),
       "could not extract"},
      {"a hard link", with({{"Zarn.AppDir/hard", K::HardLink, "Zarn.AppDir/AppRun"}}), "hard link"},
      {"a fifo", with({{"Zarn.AppDir/pipe", K::Fifo}}), "neither a file"},
      {"a second top folder", with({{"Other/file", K::File, "x"}}), "outside its AppDir"},
      {"a top folder that is not an AppDir", fakes::make_package({{"Zarn/AppRun", K::File, "x"}}),
       "not an AppDir"},
      {"no AppRun", fakes::make_package({{"Zarn.AppDir/usr/bin/zarn", K::File, "x"}}), "no AppRun"},
      {"no executable", fakes::make_package({{"Zarn.AppDir/AppRun", K::File, "x"}}), "no usr/bin/zarn"},
      {"bytes that are no archive", "this is not gzip", "not a gzip-compressed tar"},
      {"a truncated archive", good.substr(0, good.size() / 2), "truncated"},
      {"an empty package", "", "not a gzip-compressed tar"},
  };
  // All rows share one bundle and one staging root with no reset between them, because a refused
  // package must leave both as it found them. An accepted package ends the test at the ASSERT,
  // since the old bundle the later rows compare against may be gone.
  for (const auto& c : cases) {
    auto r = install_appdir(file(c.package), bundle_, staging_, limits);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_NE(r.error().find(c.fault), std::string::npos) << c.name << ": " << r.error();
    EXPECT_EQ(read(bundle_ / "AppRun"), "#!/bin/sh\necho old\n") << c.name;
    EXPECT_EQ(read(bundle_ / "usr/bin/zarn"), "old binary") << c.name;
    EXPECT_TRUE(leftovers().empty()) << c.name << ": " << leftovers().front();
    // leftovers() looks only into the test's own folder and the staging root, so a file written to
    // an absolute path needs its own check.
    EXPECT_FALSE(fsys::exists("/tmp/zarn-escaped")) << c.name;
    EXPECT_FALSE(fsys::exists(dir_ / "escaped")) << c.name;
  }
}

TEST_F(AppDirInstall, staging_on_another_filesystem_rolls_back_with_the_systems_cross_device_error) {
  if (!fsys::is_directory("/dev/shm")) GTEST_SKIP() << "no tmpfs at /dev/shm";
  struct stat shm{}, here{};
  // The test needs two devices. Where the temporary root is itself on the tmpfs, the rename would
  // succeed and there would be no error to check.
  ASSERT_EQ(::stat("/dev/shm", &shm), 0);
  ASSERT_EQ(::stat(dir_.path().c_str(), &here), 0);
  if (shm.st_dev == here.st_dev) GTEST_SKIP() << "/dev/shm is on the same filesystem";
  // Only the unique name of this folder is used; the folder made from it on the tmpfs is removed
  // by the test itself.
  testing::TempDir elsewhere{"zarn-install-shm"};
  // TempDir lives under the temporary root; make one on tmpfs for the staging.
  const fsys::path shm_stage = fsys::path("/dev/shm") / elsewhere.path().filename();
  fsys::create_directory(shm_stage);
  auto r = install_appdir(file(fakes::make_package(fakes::appdir_entries("echo new\n"))), bundle_, shm_stage);
  std::error_code ec;
  // Emptiness is read before the folder is removed, and the removal comes before the first ASSERT
  // on the result, which would return from the test and leave the folder behind.
  const bool stage_empty = fsys::is_empty(shm_stage, ec);
  fsys::remove_all(shm_stage, ec);
  ASSERT_FALSE(r.has_value());
  // Error 18 is EXDEV on Linux, what a rename between two filesystems gives.
  EXPECT_NE(r.error().find("(os error 18)"), std::string::npos) << r.error();
  EXPECT_EQ(read(bundle_ / "AppRun"), "#!/bin/sh\necho old\n");
  EXPECT_TRUE(leftovers().empty()) << leftovers().front();
  EXPECT_TRUE(stage_empty);
}

TEST_F(AppDirInstall, a_package_at_the_bounds_installs) {
  auto entries = fakes::appdir_entries("echo new\n");
  // Exactly at the entry bound of 1 MiB. The next file is 64 bytes smaller, which leaves those 64
  // bytes of the 2 MiB total for the contents of the standard entries, among them 19 for AppRun
  // and 17 for usr/bin/zarn.
  entries.push_back({"Zarn.AppDir/usr/a", K::File, std::string(1 << 20, 'a')});
  entries.push_back({"Zarn.AppDir/usr/b", K::File, std::string((1 << 20) - 64, 'b')});
  const ExtractLimits limits{.max_total_bytes = 2 << 20, .max_entry_bytes = 1 << 20};
  auto r = install_appdir(file(fakes::make_package(entries)), bundle_, staging_, limits);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(fsys::file_size(bundle_ / "usr/a"), 1u << 20);
}

// Row n kills the installation just before its n-th file-system call; the last row is the one
// that runs to the end. After each, what the next start does (the recovery) leaves a bundle that
// runs, the old one or the new one, and nothing else.
TEST_F(AppDirInstall, a_kill_at_any_step_leaves_a_runnable_bundle) {
  const PackageFile package = file(fakes::make_package(fakes::appdir_entries("echo new\n")));
  std::vector<std::string> outcomes;
  for (std::size_t n = 0;; ++n) {
    // Each row needs its own process, as the kill would otherwise end the test run itself.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child leaves through _exit, so it neither tears down its copy of the fixture, whose
      // folders the parent still uses, nor flushes test output a second time.
      KillingSyscalls sys(n);
      ::_exit(install_appdir(package, bundle_, staging_, {}, sys).has_value() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    // Two endings count: killed, or installed with exit code 0. An installation that returns an
    // error exits with 1 and fails the row.
    ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << "row " << n << ": " << status;

    // Also runs after the last row, where the installation was complete, so recovery must leave a
    // finished installation as it is.
    auto recovered = recover_interrupted_install(bundle_, staging_);
    ASSERT_TRUE(recovered.has_value()) << "row " << n << ": " << recovered.error();
    const std::string ran = run_bundle();
    EXPECT_TRUE(ran == "old\n" || ran == "new\n") << "row " << n << ": " << ran;
    EXPECT_TRUE(fsys::is_regular_file(bundle_ / "usr/bin/zarn")) << "row " << n;
    EXPECT_TRUE(leftovers().empty()) << "row " << n << ": " << leftovers().front();
    outcomes.push_back(ran);
    // The first child that survives ends the loop, so the number of rows follows the number of
    // calls the installer makes.
    if (!killed) break;
    if (ran == "new\n") {  // past the swap: put the old bundle back for the next row
      fsys::remove_all(bundle_);
      SetUp();
    }
  }
  // An installer that bypassed the layer would never be killed, and the loop would stop after a
  // single row.
  ASSERT_GT(outcomes.size(), 3u) << "the installation made its calls through the layer";
  EXPECT_EQ(outcomes.front(), "old\n");
  EXPECT_EQ(outcomes.back(), "new\n");
  // One switch from old to new: no row in between runs without a bundle or goes back.
  EXPECT_TRUE(std::is_sorted(
      outcomes.begin(), outcomes.end(),
      [](const std::string& a, const std::string& b) { return a == "old\n" && b == "new\n"; }));
}

TEST_F(AppDirInstall, recovery_puts_back_a_lone_earlier_bundle_and_removes_stale_staging) {
  // The two `.old-` names have the form of a bundle moved aside, and the third that of a staging
  // folder left by an update. The last has neither form and must survive.
  const fsys::path aside = dir_ / ".Zarn.AppDir.old-1a2b3c4d";
  const fsys::path second = dir_ / ".Zarn.AppDir.old-99887766";
  const fsys::path stale = staging_ / "zarn-update-Ab12Cd";
  const fsys::path unrelated = staging_ / "someone-else";
  struct Case {
    const char* name;
    bool bundle_present;
    std::vector<fsys::path> asides;
    const char* runs;  // what the bundle runs afterwards
    std::size_t asides_left;
  };
  // An earlier bundle is restored only when it is the sole candidate, and dropped once a bundle is
  // in place. With two candidates recovery still succeeds but touches neither.
  const Case cases[] = {
      {"the bundle moved aside and not replaced", false, {aside}, "old\n", 0},
      {"the bundle in place and an earlier one beside it", true, {aside}, "new\n", 0},
      {"two earlier bundles and none in place: which is newer is unknown", false, {aside, second}, "", 2},
  };
  for (const auto& c : cases) {
    // Clears the fixture's bundle or the result of the previous row, so that only the row's own
    // settings decide whether one is present.
    fsys::remove_all(bundle_);
    for (const auto& p : c.asides) write(p / "AppRun", "#!/bin/sh\necho old\n", fsys::perms(0755));
    if (c.bundle_present) write(bundle_ / "AppRun", "#!/bin/sh\necho new\n", fsys::perms(0755));
    write(stale / "new/AppRun", "half extracted");
    write(unrelated / "file", "not ours");

    auto r = recover_interrupted_install(bundle_, staging_);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
    if (*c.runs != '\0') {
      EXPECT_EQ(run_bundle(), c.runs) << c.name;
    } else {
      EXPECT_FALSE(fsys::exists(bundle_)) << c.name;
    }
    EXPECT_EQ(
        std::count_if(c.asides.begin(), c.asides.end(), [](const fsys::path& p) { return fsys::exists(p); }),
        static_cast<std::ptrdiff_t>(c.asides_left))
        << c.name;
    EXPECT_FALSE(fsys::exists(stale)) << c.name;
    EXPECT_TRUE(fsys::exists(unrelated / "file")) << c.name;
    // The last row keeps both earlier bundles, so they are removed here and not left to recovery.
    for (const auto& p : c.asides) fsys::remove_all(p);
  }
}

}  // namespace
}  // namespace zarn::updater
