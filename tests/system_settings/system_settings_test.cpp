/*
 * Checks which settings program open_system_settings starts for an address, with shell scripts
 * standing in for the desktop's own programs. FakePrograms installs the scripts in a temporary
 * folder and supplies a search path that names only folders in it. A script that runs leaves its
 * arguments in a file, and the tests learn what was started by waiting for that file. Programs
 * must therefore be installed before the call, and the checks on their files come after it.
 */
#include "system_settings/system_settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace zarn::system_settings {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// A private PATH of fake settings programs, each writing its arguments, one a line, to
// "<name>.argv" beside the folders.
class FakePrograms {
 public:
  // "bin" is made even when nothing gets installed, so the cases without programs search a real
  // but empty folder.
  FakePrograms() {
    std::filesystem::create_directories(dir_ / "empty");
    std::filesystem::create_directories(dir_ / "bin");
  }

  void install(const std::string& name) {
    const auto program = dir_ / "bin" / name;
    // The script prints to a ".tmp" file and then renames it. A rename within one folder is a
    // single step, so arguments_of cannot read a half-written list. A start with --tab=4 leaves
    // "--tab=4\n".
    testing::write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (dir_ / (name + ".tmp")).string() +
                                     "\"\nmv \"" + (dir_ / (name + ".tmp")).string() + "\" \"" +
                                     (dir_ / (name + ".argv")).string() + "\"\n");
    ::chmod(program.c_str(), 0755);
  }

  std::filesystem::path program(const std::string& name) const { return dir_ / "bin" / name; }

  // An empty folder first, so the programs are found beyond the first entry.
  std::string search_path() const { return (dir_ / "empty").string() + "::" + (dir_ / "bin").string(); }

  // What `name` was started with, once it has run; "not started" after a bounded wait.
  std::string arguments_of(const std::string& name, std::chrono::milliseconds wait = 5s) const {
    const auto file = dir_ / (name + ".argv");
    // The program may still be running when the call that started it has returned, so the file is
    // polled for every 10 ms. The steady clock keeps the limit right if the system time is
    // changed.
    for (auto end = std::chrono::steady_clock::now() + wait; std::chrono::steady_clock::now() < end;) {
      if (std::filesystem::exists(file)) return testing::read_file(file);
      std::this_thread::sleep_for(10ms);
    }
    return "not started";
  }

 private:
  TempDir dir_;
};

TEST(SystemSettings, each_address_opens_its_pane_or_answers_why_not) {
  struct Case {
    std::string_view path;
    std::vector<std::string> installed;
    std::string want_error;  // empty: success
    std::string started;     // the program expected to run, if any
    std::string arguments;
  };
  // The two texts separate a pane that could open if a program were installed from one that stays
  // refused even with both programs there.
  const std::string no_program = "Failed to open system settings: no sound settings program is installed";
  const std::string no_pane = "Failed to open system settings: this desktop has no such settings pane";
  // The first four cases fix the preference: gnome-control-center whenever it is installed,
  // otherwise pavucontrol with its own way of choosing the tab.
  for (const auto& c : std::vector<Case>{
           {kMicrophone, {"gnome-control-center", "pavucontrol"}, "", "gnome-control-center", "sound\n"},
           {kSoundInput, {"gnome-control-center", "pavucontrol"}, "", "gnome-control-center", "sound\n"},
           {kMicrophone, {"pavucontrol"}, "", "pavucontrol", "--tab=4\n"},
           {kSoundInput, {"pavucontrol"}, "", "pavucontrol", "--tab=4\n"},
           {kMicrophone, {}, no_program, "", ""},
           {kSoundInput, {}, no_program, "", ""},
           {kAccessibility, {"gnome-control-center", "pavucontrol"}, no_pane, "", ""},
           {kAutomation, {"gnome-control-center", "pavucontrol"}, no_pane, "", ""},
       }) {
    // A new folder for each case, so no argument file from an earlier case can pass for a start in
    // this one.
    FakePrograms programs;
    for (const auto& name : c.installed) programs.install(name);
    const auto answer = open_system_settings(c.path, programs.search_path());
    EXPECT_EQ(answer ? "" : answer.error(), c.want_error) << c.path;
    // Both programs are looked at in every case: the expected one must have run, and the other
    // must not.
    for (const std::string& name : {std::string("gnome-control-center"), std::string("pavucontrol")}) {
      const bool expected = name == c.started;
      // The 5 s is a limit that a successful start cuts short, but proving absence uses up its
      // whole wait. Twelve such checks at 300 ms add about 3.6 s to the test.
      EXPECT_EQ(programs.arguments_of(name, expected ? 5s : 300ms), expected ? c.arguments : "not started")
          << c.path << " " << name;
    }
  }
}

// The file exists under the preferred name but has no execute bit, so the search must go on to the
// fallback rather than stop at it with an error.
TEST(SystemSettings, a_program_that_is_not_executable_is_not_installed) {
  FakePrograms programs;
  programs.install("gnome-control-center");
  programs.install("pavucontrol");
  ::chmod(programs.program("gnome-control-center").c_str(), 0644);
  ASSERT_TRUE(open_system_settings(kMicrophone, programs.search_path()));
  // The fallback is awaited first, so a launch has already been seen when the absence of the other
  // is checked.
  EXPECT_EQ(programs.arguments_of("pavucontrol"), "--tab=4\n");
  EXPECT_EQ(programs.arguments_of("gnome-control-center", 300ms), "not started");
}

TEST(SystemSettings, any_other_address_is_refused_and_starts_nothing) {
  FakePrograms programs;
  programs.install("gnome-control-center");
  programs.install("pavucontrol");
  // Near misses show that the address must match exactly: an added blank at either end, another
  // pane, different letter case and nothing at all. The last one adds a NUL character, which a
  // comparison of C strings would overlook.
  for (const std::string& path :
       {std::string(kMicrophone) + " ", " " + std::string(kSoundInput),
        std::string("x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"),
        std::string("x-apple.systempreferences:com.apple.preference.security?privacy_microphone"),
        std::string(), std::string(kMicrophone) + std::string(1, '\0')}) {
    const auto answer = open_system_settings(path, programs.search_path());
    ASSERT_FALSE(answer) << path;
    EXPECT_EQ(answer.error(), "Unsupported system settings path") << path;
  }
  // One check after the loop is enough here, since the addresses share a folder and a start by any
  // of them would leave the same file.
  EXPECT_EQ(programs.arguments_of("gnome-control-center", 300ms), "not started");
  EXPECT_EQ(programs.arguments_of("pavucontrol", 0ms), "not started");
}

}  // namespace
}  // namespace zarn::system_settings
