#include "updater/install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "fakes/update_package.hpp"
#include "support/temp_dir.hpp"

namespace zarn::updater {
namespace {

namespace fsys = std::filesystem;
using fakes::PackageEntry;
using K = PackageEntry::Kind;

std::string read(const fsys::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write(const fsys::path& p, const std::string& text, fsys::perms perms = fsys::perms(0644)) {
  fsys::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  fsys::permissions(p, perms);
}

class AppDirInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    write(bundle_ / "AppRun", "#!/bin/sh\necho old\n", fsys::perms(0755));
    write(bundle_ / "usr/bin/zarn", "old binary", fsys::perms(0755));
    fsys::create_directory(staging_);
  }

  // Everything in the bundle's parent but the bundle and the staging root, and what the
  // staging root still holds.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fsys::directory_iterator(dir_.path())) {
      if (e.path() != bundle_ && e.path() != staging_) out.push_back(e.path().filename().string());
    }
    for (const auto& e : fsys::directory_iterator(staging_))
      out.push_back("staging/" + e.path().filename().string());
    return out;
  }

  testing::TempDir dir_{"zarn-install"};
  const fsys::path bundle_ = dir_ / "Zarn.AppDir";
  const fsys::path staging_ = dir_ / ".zarn-updater-tmp";
};

TEST_F(AppDirInstall, a_package_replaces_the_bundle_whole) {
  const std::string package = fakes::make_package(fakes::appdir_entries("echo new\n"));
  write(bundle_ / "stale-file", "from the old version");
  auto r = install_appdir(package, bundle_, staging_);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(read(bundle_ / "AppRun"), "#!/bin/sh\necho new\n");
  EXPECT_EQ(read(bundle_ / "usr/bin/zarn"), "#!/bin/sh\nexit 0\n");
  EXPECT_FALSE(fsys::exists(bundle_ / "stale-file")) << "the old tree is gone, not merged";
  EXPECT_TRUE(fsys::is_symlink(bundle_ / "zarn.desktop"));
  EXPECT_NE(fsys::status(bundle_ / "AppRun").permissions() & fsys::perms::owner_exec, fsys::perms::none);
  EXPECT_TRUE(leftovers().empty()) << leftovers().front();
}

TEST_F(AppDirInstall, set_id_bits_are_never_restored) {
  auto entries = fakes::appdir_entries("echo new\n");
  entries[4].mode = 04755;  // usr/bin/zarn
  ASSERT_TRUE(install_appdir(fakes::make_package(entries), bundle_, staging_).has_value());
  struct stat st{};
  ASSERT_EQ(::stat((bundle_ / "usr/bin/zarn").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & S_ISUID, 0u);
}

TEST_F(AppDirInstall, hostile_or_broken_packages_leave_the_old_bundle_untouched) {
  auto with = [](std::vector<PackageEntry> extra) {
    auto entries = fakes::appdir_entries("echo new\n");
    entries.insert(entries.end(), extra.begin(), extra.end());
    return fakes::make_package(entries);
  };
  const std::string good = fakes::make_package(fakes::appdir_entries("echo new\n"));
  struct Case {
    const char* name;
    std::string package;
    const char* fault;
  };
  const Case cases[] = {
      {"an absolute name", with({{"/tmp/zarn-escaped", K::File, "x"}}), "absolute path"},
      {"a name that climbs out", with({{"Zarn.AppDir/../escaped", K::File, "x"}}), "leaves its folder"},
      {"a link to an absolute target", with({{"Zarn.AppDir/etc", K::Link, "/etc"}}),
       "points out of its AppDir"},
      {"a link that climbs out", with({{"Zarn.AppDir/usr/up", K::Link, "../../.."}}),
       "points out of its AppDir"},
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
  for (const auto& c : cases) {
    auto r = install_appdir(c.package, bundle_, staging_);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_NE(r.error().find(c.fault), std::string::npos) << c.name << ": " << r.error();
    EXPECT_EQ(read(bundle_ / "AppRun"), "#!/bin/sh\necho old\n") << c.name;
    EXPECT_EQ(read(bundle_ / "usr/bin/zarn"), "old binary") << c.name;
    EXPECT_TRUE(leftovers().empty()) << c.name << ": " << leftovers().front();
    EXPECT_FALSE(fsys::exists("/tmp/zarn-escaped")) << c.name;
    EXPECT_FALSE(fsys::exists(dir_ / "escaped")) << c.name;
  }
}

TEST_F(AppDirInstall, staging_on_another_filesystem_rolls_back_with_the_systems_cross_device_error) {
  if (!fsys::is_directory("/dev/shm")) GTEST_SKIP() << "no tmpfs at /dev/shm";
  struct stat shm{}, here{};
  ASSERT_EQ(::stat("/dev/shm", &shm), 0);
  ASSERT_EQ(::stat(dir_.path().c_str(), &here), 0);
  if (shm.st_dev == here.st_dev) GTEST_SKIP() << "/dev/shm is on the same filesystem";
  testing::TempDir elsewhere{"zarn-install-shm"};
  // TempDir lives under the temporary root; make one on tmpfs for the staging.
  const fsys::path shm_stage = fsys::path("/dev/shm") / elsewhere.path().filename();
  fsys::create_directory(shm_stage);
  auto r = install_appdir(fakes::make_package(fakes::appdir_entries("echo new\n")), bundle_, shm_stage);
  std::error_code ec;
  const bool stage_empty = fsys::is_empty(shm_stage, ec);
  fsys::remove_all(shm_stage, ec);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("(os error 18)"), std::string::npos) << r.error();
  EXPECT_EQ(read(bundle_ / "AppRun"), "#!/bin/sh\necho old\n");
  EXPECT_TRUE(leftovers().empty()) << leftovers().front();
  EXPECT_TRUE(stage_empty);
}

}  // namespace
}  // namespace zarn::updater
