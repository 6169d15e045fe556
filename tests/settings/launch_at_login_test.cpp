#include "settings/launch_at_login.hpp"

#include <gtest/gtest.h>

#include "support/temp_config.hpp"

namespace zarn::settings {
namespace {

class LaunchAtLoginEntry : public zarn::testing::TempConfigHome {
 protected:
  std::filesystem::path entry() const { return root_ / "autostart" / "Zarn.desktop"; }
};

TEST_F(LaunchAtLoginEntry, enable_writes_an_entry_started_hidden_and_disable_removes_it) {
  LaunchAtLogin login("/opt/Zarn Apps/zarn", {"--hidden"});
  EXPECT_EQ(login.is_enabled().value(), false);

  ASSERT_TRUE(login.enable());
  const auto text = read(entry());
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=\"/opt/Zarn Apps/zarn\" --hidden\n"), std::string::npos);
  EXPECT_NE(text.find("\nName=Zarn\n"), std::string::npos);
  EXPECT_EQ(login.is_enabled().value(), true);

  ASSERT_TRUE(login.disable());
  EXPECT_FALSE(std::filesystem::exists(entry()));
  EXPECT_EQ(login.is_enabled().value(), false);
  // Disabling twice is not an error.
  EXPECT_TRUE(login.disable());
}

TEST_F(LaunchAtLoginEntry, an_entry_switched_off_by_the_session_reads_as_off) {
  LaunchAtLogin login("/usr/bin/zarn", {"--hidden"});
  for (const char* off : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    write(entry(),
          std::string("[Desktop Entry]\nType=Application\nExec=/usr/bin/zarn --hidden\n") + off + "\n");
    EXPECT_EQ(login.is_enabled().value(), false) << off;
  }
}

TEST_F(LaunchAtLoginEntry, an_executable_path_with_reserved_characters_survives_the_exec_line) {
  // "%" would start a field code and a backslash an escape: both quoted, then the key file's own
  // escape doubles the backslash.
  LaunchAtLogin login("/opt/100%/a\\b/zarn", {"--hidden"});
  ASSERT_TRUE(login.enable());
  EXPECT_NE(read(entry()).find("\nExec=\"/opt/100%%/a\\\\\\\\b/zarn\" --hidden\n"), std::string::npos)
      << read(entry());
  // A control character cannot be carried; nothing is written.
  ASSERT_TRUE(login.disable());
  EXPECT_FALSE(LaunchAtLogin("/opt/a\nb", {}).enable());
  EXPECT_FALSE(std::filesystem::exists(entry()));
}

}  // namespace
}  // namespace zarn::settings
