/*
 * Kills a process that is saving without pause and checks that the file it leaves holds one whole
 * record, either the earlier or the later one, and never a mixture.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "settings/settings.hpp"
#include "support/temp_config.hpp"

namespace zarn::settings {
namespace {

class SettingsCrash : public zarn::testing::TempConfigHome {
 protected:
  zarn::settings::SettingsStore store_;
};

Settings record(char fill) {
  Settings s;
  // Ties the flag to the fill letter, so a file mixing parts of both records equals neither.
  s.auto_paste = fill == 'a';
  // Large enough that a write takes several system calls' worth of time.
  s.online_model_id = std::string(200000, fill);
  return s;
}

TEST_F(SettingsCrash, a_writer_killed_mid_save_always_leaves_a_file_that_parses) {
  // Gives the first round a complete file even if the child dies before its own first save.
  ASSERT_TRUE(store_.save(record('a')));
  std::mt19937 rng(7);
  for (int round = 0; round < 25; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) (void)store_.save(record(i % 2 == 0 ? 'b' : 'a'));
    }
    // Waits 500 to 5499 microseconds, so the kill lands at varying points of a save.
    std::this_thread::sleep_for(std::chrono::microseconds(500 + rng() % 5000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    const auto text = read(zarn_dir() / "settings.json");
    // Parses the text directly, since loading through the store would replace a broken file with
    // defaults and hide the damage.
    auto parsed = settings_from_file_text(text);
    ASSERT_TRUE(parsed) << "round " << round << ": " << parsed.error();
    EXPECT_TRUE(*parsed == record('a') || *parsed == record('b')) << "round " << round;
  }
}

}  // namespace
}  // namespace zarn::settings
