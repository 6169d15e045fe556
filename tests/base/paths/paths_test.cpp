#include "base/paths/paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace fs = std::filesystem;
using namespace zarn;

namespace {

// Sets variables for one test and puts the old values back afterwards.
class ScopedEnv {
 public:
  void set(const std::string& name, std::optional<std::string> value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  ~ScopedEnv() {
    for (auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("zarn-paths-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
    env_.set("HOME", (root_ / "home").string());
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                          "XDG_RUNTIME_DIR", "TMPDIR"})
      env_.set(v, std::nullopt);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path home() const { return root_ / "home"; }
  static unsigned mode_of(const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
  }

  fs::path root_;
  ScopedEnv env_;
};

TEST_F(PathsTest, folders_follow_the_xdg_variables_and_default_under_home) {
  struct Case {
    const char* xdg_value;  // nullptr: unset
    bool expect_xdg;
  };
  // A relative XDG value is not a base folder and is ignored.
  for (Case c : {Case{nullptr, false}, Case{"relative/dir", false}, Case{"", false}, Case{"ABS", true}}) {
    SCOPED_TRACE(c.xdg_value ? c.xdg_value : "(unset)");
    auto value = [&](const char* name) -> std::optional<std::string> {
      if (c.xdg_value == nullptr) return std::nullopt;
      if (std::string(c.xdg_value) == "ABS") return (root_ / name).string();
      return std::string(c.xdg_value);
    };
    env_.set("XDG_CONFIG_HOME", value("cfg"));
    env_.set("XDG_DATA_HOME", value("data"));
    env_.set("XDG_STATE_HOME", value("state"));
    env_.set("XDG_CACHE_HOME", value("cache"));
    EXPECT_EQ(paths::config_dir().value(), c.expect_xdg ? root_ / "cfg/Zarn" : home() / ".config/Zarn");
    EXPECT_EQ(paths::app_data_dir().value(),
              c.expect_xdg ? root_ / "data/ai.zarn.desktop" : home() / ".local/share/ai.zarn.desktop");
    EXPECT_EQ(paths::log_dir().value(),
              c.expect_xdg ? root_ / "state/ai.zarn.desktop" : home() / ".local/state/ai.zarn.desktop");
    EXPECT_EQ(paths::cache_home().value(), c.expect_xdg ? root_ / "cache" : home() / ".cache");
    EXPECT_EQ(paths::cache_dir().value(),
              c.expect_xdg ? root_ / "cache/ai.zarn.desktop" : home() / ".cache/ai.zarn.desktop");
  }
  EXPECT_FALSE(fs::exists(home() / ".config")) << "resolving must not create folders";
  EXPECT_FALSE(fs::exists(home() / ".cache")) << "resolving must not create folders";
}

TEST_F(PathsTest, the_runtime_folder_is_xdg_runtime_dir_or_a_private_folder_under_the_temporary_root) {
  const fs::path ours = root_ / ("zarn-" + std::to_string(::getuid()));
  env_.set("TMPDIR", root_.string());
  struct Case {
    std::optional<std::string> runtime;
    fs::path expected;
  };
  // Only an absolute XDG_RUNTIME_DIR is one; it is taken as given, never created.
  for (const Case& c : {Case{(root_ / "run").string(), root_ / "run"}, Case{std::nullopt, ours},
                        Case{"", ours}, Case{"relative/run", ours}}) {
    SCOPED_TRACE(c.runtime.value_or("(unset)"));
    env_.set("XDG_RUNTIME_DIR", c.runtime);
    EXPECT_EQ(paths::runtime_dir().value(), c.expected);
  }
  EXPECT_FALSE(fs::exists(root_ / "run"));
  EXPECT_EQ(mode_of(ours), 0700u);

  // A link planted where our folder goes is refused.
  env_.set("XDG_RUNTIME_DIR", std::nullopt);
  fs::remove(ours);
  fs::create_directory_symlink(home(), ours);
  EXPECT_FALSE(paths::runtime_dir());
}

TEST_F(PathsTest, tmpdir_is_used_as_given) {
  env_.set("TMPDIR", (root_ / "not-yet").string());
  EXPECT_EQ(paths::temp_dir().value(), root_ / "not-yet");
  EXPECT_FALSE(fs::exists(root_ / "not-yet"));
}

TEST_F(PathsTest, without_tmpdir_a_private_cache_folder_is_created_0700) {
  env_.set("XDG_CACHE_HOME", (root_ / "cache").string());
  auto dir = paths::temp_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, root_ / "cache/ai.zarn.desktop/tmp");
  EXPECT_TRUE(fs::is_directory(*dir));
  EXPECT_EQ(mode_of(root_ / "cache/ai.zarn.desktop"), 0700u);
  EXPECT_EQ(mode_of(*dir), 0700u);
  // A folder left group- and world-readable is narrowed again.
  ::chmod(dir->c_str(), 0755);
  ASSERT_TRUE(paths::temp_dir());
  EXPECT_EQ(mode_of(*dir), 0700u);
}

TEST_F(PathsTest, the_private_temp_folder_refuses_symlinks_files_and_foreign_owners) {
  env_.set("XDG_CACHE_HOME", (root_ / "cache").string());
  fs::create_directories(root_ / "cache/ai.zarn.desktop");
  fs::create_directories(root_ / "elsewhere");
  const fs::path tmp = root_ / "cache/ai.zarn.desktop/tmp";

  fs::create_directory_symlink(root_ / "elsewhere", tmp);
  auto r = paths::temp_dir();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("Refusing symbolic link"), std::string::npos) << r.error();
  fs::remove(tmp);

  std::ofstream(tmp) << "x";
  r = paths::temp_dir();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("Not a directory"), std::string::npos) << r.error();
  fs::remove(tmp);

  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  fs::create_directory(tmp);
  ASSERT_EQ(::chown(tmp.c_str(), 65534, 65534), 0);
  r = paths::temp_dir();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("owned by another user"), std::string::npos) << r.error();
}

TEST_F(PathsTest, our_temp_folder_is_created_private_under_either_root) {
  // Under a shared $TMPDIR the root is taken as it is; under the per-user folder both are private.
  fs::create_directories(root_ / "shared");
  ::chmod((root_ / "shared").c_str(), 0777);
  env_.set("TMPDIR", (root_ / "shared").string());
  const mode_t old_mask = ::umask(0);
  auto dir = paths::zarn_temp_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, root_ / "shared/zarn");
  EXPECT_EQ(mode_of(*dir), 0700u);
  EXPECT_EQ(mode_of(root_ / "shared"), 0777u);

  env_.set("TMPDIR", std::nullopt);
  env_.set("XDG_CACHE_HOME", (root_ / "cache").string());
  dir = paths::zarn_temp_dir();
  ::umask(old_mask);
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, root_ / "cache/ai.zarn.desktop/tmp/zarn");
  EXPECT_EQ(mode_of(*dir), 0700u);
  EXPECT_EQ(mode_of(dir->parent_path()), 0700u);
}

// Another user can plant $TMPDIR/zarn before us: it is never used, and our files go to the
// private folder under the cache folder instead, checked as ever.
TEST_F(PathsTest, a_planted_zarn_folder_in_a_shared_temp_root_gives_way_to_the_private_folder) {
  fs::create_directories(root_ / "shared");
  fs::create_directories(root_ / "attacker");
  env_.set("TMPDIR", (root_ / "shared").string());
  env_.set("XDG_CACHE_HOME", (root_ / "cache").string());
  const fs::path planted = root_ / "shared/zarn";
  const fs::path private_root = root_ / "cache/ai.zarn.desktop/tmp";
  const bool root = ::geteuid() == 0;

  struct Case {
    const char* name;
    std::function<void()> plant;
    const char* refusal;
  };
  const Case cases[] = {
      {"a link to another user's folder", [&] { fs::create_directory_symlink(root_ / "attacker", planted); },
       "Refusing symbolic link at "},
      // Created through, it would make the attacker's folder.
      {"a dangling link", [&] { fs::create_directory_symlink(root_ / "attacker/new", planted); },
       "Refusing symbolic link at "},
      {"a file", [&] { std::ofstream(planted) << "x"; }, "Not a directory: "},
      {"another user's open folder",
       [&] {
         fs::create_directory(planted);
         ::chmod(planted.c_str(), 0777);
         EXPECT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
       },
       "Refusing "},
  };
  // First a good run: our own folder there is used.
  ASSERT_EQ(paths::zarn_temp_dir().value(), planted);
  EXPECT_FALSE(paths::refused_shared_temp_folder());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string_view(c.name) == "another user's open folder" && !root) continue;  // chown needs root
    fs::remove_all(planted);
    fs::remove_all(root_ / "cache");
    c.plant();
    auto dir = paths::zarn_temp_dir();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, private_root / "zarn");
    EXPECT_EQ(paths::temp_dir().value(), private_root);
    EXPECT_EQ(mode_of(*dir), 0700u);
    EXPECT_EQ(mode_of(private_root), 0700u);
    const auto refusal = paths::refused_shared_temp_folder();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->rfind(c.refusal + planted.string(), 0), 0u) << *refusal;
    EXPECT_FALSE(fs::exists(root_ / "attacker/new"));
  }
  if (root) EXPECT_EQ(mode_of(planted), 0777u) << "a foreign folder is left as it is";

  // Gone again, our folder is made there once more.
  fs::remove_all(planted);
  EXPECT_EQ(paths::zarn_temp_dir().value(), planted);

  // A root that does not exist is not created, nor passed over.
  env_.set("TMPDIR", (root_ / "missing").string());
  EXPECT_FALSE(paths::zarn_temp_dir());
  EXPECT_FALSE(fs::exists(root_ / "missing"));
}

TEST_F(PathsTest, downloads_come_from_user_dirs_or_default_to_home_downloads) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: no user-dirs.dirs
    fs::path expected_under_home;
    const char* expected_absolute;
  };
  const Case cases[] = {
      {"no file", nullptr, "Downloads", nullptr},
      {"home relative", "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n", "Fetched", nullptr},
      {"absolute", "XDG_DOWNLOAD_DIR=\"/srv/downloads\"\n", "", "/srv/downloads"},
      {"escaped quote", "XDG_DOWNLOAD_DIR=\"$HOME/My \\\"Files\\\"\"\n", "My \"Files\"", nullptr},
      {"unquoted is ignored", "XDG_DOWNLOAD_DIR=$HOME/Bare\n", "Downloads", nullptr},
      {"other keys only", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", "Downloads", nullptr},
      {"last assignment wins", "XDG_DOWNLOAD_DIR=\"$HOME/A\"\nXDG_DOWNLOAD_DIR=\"$HOME/B\"\n", "B", nullptr},
  };
  env_.set("XDG_CONFIG_HOME", (root_ / "cfg").string());
  fs::create_directories(root_ / "cfg");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(root_ / "cfg/user-dirs.dirs");
    if (c.file) std::ofstream(root_ / "cfg/user-dirs.dirs") << c.file;
    auto dir = paths::downloads_dir();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, c.expected_absolute ? fs::path(c.expected_absolute) : home() / c.expected_under_home);
  }
}

TEST_F(PathsTest, ensure_private_dir_needs_an_existing_parent) {
  auto r = paths::ensure_private_dir(root_ / "missing/child");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("Cannot create"), std::string::npos) << r.error();
  ASSERT_TRUE(paths::ensure_private_dir(root_ / "zarn"));
  EXPECT_EQ(mode_of(root_ / "zarn"), 0700u);
}

}  // namespace
