/*
 * Kills a child process at random moments while it saves the token file over and over, then checks
 * that the file is whole and private. The parent polls the folder's modes while the child runs and
 * again after the kill. Each round starts from whatever the last one left, including its temporary
 * files.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "auth_storage/auth_storage.hpp"
#include "base/json/read.hpp"
#include "support/temp_config.hpp"

namespace zarn::auth_storage {
namespace {

class AuthStorageCrash : public zarn::testing::TempConfigHome {};

// One repeated letter makes a mix of two saves visible, and 200000 bytes give the kill time to
// land inside a write.
AuthMap record(char fill) { return {{std::string(kAccountTokenKey), std::string(200000, fill)}}; }

// No token file may ever be readable by group or others, whatever the mask.
void expect_private(const std::filesystem::path& p, int round) {
  struct stat st{};
  // The child may rename or remove an entry between the listing and this call, so a vanished file
  // is no failure.
  if (::lstat(p.c_str(), &st) != 0) return;
  EXPECT_EQ(st.st_mode & 077u, 0u) << p << " round " << round;
}

TEST_F(AuthStorageCrash, a_writer_killed_mid_save_leaves_a_parsable_private_file) {
  const mode_t old = ::umask(0);
  const auto file = zarn_dir() / kFileName;
  ASSERT_TRUE(save_map(file, record('a')));
  std::mt19937 rng(11);
  const auto dir = zarn_dir();
  for (int round = 0; round < 25; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Never returns, so only the signal ends the child and it cannot run on into the parent's
      // test code.
      for (int i = 0;; ++i) (void)save_map(file, record(i % 2 == 0 ? 'b' : 'a'));
    }
    // Watch the folder while the child writes: a temporary file must be private from birth.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(500 + rng() % 5000);
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& e : std::filesystem::directory_iterator(dir)) expect_private(e.path(), round);
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    auto map = json::read_text<AuthMap>(read(dir / "auth-storage.json"));
    ASSERT_TRUE(map) << "round " << round << ": " << map.error().to_string();
    EXPECT_TRUE(*map == record('a') || *map == record('b')) << "round " << round;
    for (const auto& e : std::filesystem::directory_iterator(dir)) expect_private(e.path(), round);
  }
  ::umask(old);
}

}  // namespace
}  // namespace zarn::auth_storage
